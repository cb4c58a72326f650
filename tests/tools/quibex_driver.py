"""Helpers for integration tests that run commands through quibex_command_driver.

    from quibex_driver import run_calls
    lines = run_calls(driver_path, [{"id": 1, "cmd": "list_files", "args": {"paths": [d]}}],
                      app_data=data_dir, resources=res_dir, dialogs=[["/picked/file.pdf"], None])

Each call is a dict (or a raw text line); the result is the list of output lines, each parsed
as JSON, in the order the driver wrote them (see command_driver.cpp for their shapes)."""

import json
import os
import queue
import subprocess
import tempfile
import threading


def run_calls(driver, calls, app_data=None, resources=None, dialogs=None, parallel=False,
              env=None, timeout=120, expect_code=0):
    with tempfile.TemporaryDirectory() as tmp:
        app_data = app_data or os.path.join(tmp, "data")
        resources = resources or os.path.join(tmp, "resources")
        os.makedirs(app_data, exist_ok=True)
        os.makedirs(resources, exist_ok=True)
        argv = [driver, "--app-data", app_data, "--resources", resources]
        if dialogs is not None:
            argv += ["--dialogs", json.dumps(dialogs)]
        if parallel:
            argv.append("--parallel")
        text = "".join((c if isinstance(c, str) else json.dumps(c)) + "\n" for c in calls)
        proc = subprocess.run(argv, input=text.encode(), capture_output=True, timeout=timeout,
                              env=env)
    if proc.returncode != expect_code:
        raise AssertionError(f"driver exited {proc.returncode}: {proc.stderr.decode()}")
    return [json.loads(line) for line in proc.stdout.decode().splitlines()]


def replies_by_id(lines):
    """The reply or error line of each call that carried an id."""
    return {line["id"]: line for line in lines if "id" in line}


class LiveDriver:
    """A driver that takes calls while earlier ones run. Its output lines (text) arrive in
    `lines` as they are written; its error output is kept in `stderr`. `cwd` and `preexec_fn`
    (run in the child before the driver starts, e.g. to set a resource limit) go to Popen."""

    def __init__(self, argv, env, cwd=None, preexec_fn=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, cwd=cwd,
                                     preexec_fn=preexec_fn)
        self.lines = queue.Queue()
        self.stderr = []
        self.pumps = [
            threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put)),
            threading.Thread(target=self._pump, args=(self.proc.stderr, self.stderr.append))]
        for pump in self.pumps:
            pump.start()

    @staticmethod
    def _pump(stream, put):
        for line in stream:
            put(line.decode().rstrip("\n"))

    def ended(self):
        """Whether the driver has exited and every line it wrote has been queued."""
        return self.proc.poll() is not None and not any(p.is_alive() for p in self.pumps)

    def write(self, call):
        self.proc.stdin.write((json.dumps(call) + "\n").encode())
        self.proc.stdin.flush()

    def finish(self, timeout):
        """Ends the input, waits for the driver to exit; the output lines not taken yet."""
        self.proc.stdin.close()
        self.proc.wait(timeout=timeout)
        for pump in self.pumps:
            pump.join(timeout=timeout)
        self.proc.stdout.close()
        self.proc.stderr.close()
        rest = []
        while not self.lines.empty():
            rest.append(self.lines.get())
        return rest
