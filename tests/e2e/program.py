"""Starts the program in its real window under WebKitWebDriver, with a private data folder."""

import os
import re
import tempfile

from webdriver import Driver

# The name of the folder under XDG_DATA_HOME that holds the program's data.
APP_ID = "com.wexo.quibex"

# The line the program logs for every call that reaches its command bridge.
CALL_LOG = re.compile(r"^\(quibex:\d+\): quibex-DEBUG: [0-9:.]+: call (\S+)$", re.M)


class Home:
    """A private home for the program: its data and configuration folders under `root`."""

    def __init__(self, root=None):
        self.root = root or tempfile.mkdtemp(prefix="quibex-home-")
        self.data = os.path.join(self.root, "data")
        self.config = os.path.join(self.root, "config")
        self.app_data = os.path.join(self.data, APP_ID)
        os.makedirs(self.data, exist_ok=True)
        os.makedirs(self.config, exist_ok=True)

    def env(self, **extra):
        """The process environment with this home's folders (and `extra`) in it."""
        return dict(os.environ, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=self.config, **extra)

    def adopt(self):
        """Makes this home the one of every program that the current process starts."""
        os.environ["XDG_DATA_HOME"] = self.data
        os.environ["XDG_CONFIG_HOME"] = self.config


def launch(program, log, env=None, args=("--automation",)):
    """Starts WebKitWebDriver and the program under it; returns the driver with its session.

    The program logs each call of its command bridge into `log` (see `program_calls`)."""
    env = dict(env if env is not None else os.environ, G_MESSAGES_DEBUG="quibex")
    driver = Driver(log=log, env=env)
    try:
        driver.start(program, list(args))
    except Exception:
        driver.quit()
        raise
    return driver


def program_calls(log_path, start=0):
    """The command names the program was asked for, in order, as logged from byte `start` on;
    the framework's own plug-in calls ("plugin:…") are left out."""
    with open(log_path, encoding="utf-8", errors="replace") as f:
        f.seek(start)
        calls = CALL_LOG.findall(f.read())
    return [c for c in calls if not c.startswith("plugin:")]
