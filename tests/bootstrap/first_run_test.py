#!/usr/bin/env python3
"""The development profile's first run, through the headless command driver: a fresh
application-data folder is set up by start_provision from the built-in (fake) uv archive, reports
"ready", and the sidecar then answers from the environment that was made. A repair does it all
again from nothing.

    first_run_test.py <command driver> [<folder holding the build's resources/>]

Without a resources folder the test lays out its own: the test sidecar and empty lock files, as
the development profile places them beside the program."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from quibex_driver import run_calls  # noqa: E402

DRIVER = sys.argv[1] if len(sys.argv) > 1 else None
BUILD_RESOURCES = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
SIDECAR = os.path.join(HERE, "..", "sidecar", "main.py")

# The events of a run once uv is there. The lock files are empty, so the package step's two uv
# lines (a warning, an audit) are both unclassified.
AFTER_DOWNLOAD = [
    ("downloading_uv", "Setup tools ready.", 0.2),
    ("creating_env", "Setting up Python 3.12\u2026", 0.25),
    ("creating_env", "Setting up Python 3.12\u2026", 0.28),
    ("creating_env", "Creating the Python environment\u2026", 0.42),
    ("creating_env", "Setting up Python 3.12\u2026", 0.28),
    ("creating_env", "Python environment ready.", 0.45),
    ("installing_packages", "Installing packages \u2014 this takes about a minute\u2026", 0.5),
    ("installing_packages", "Installing packages\u2026", 0.62),
    ("installing_packages", "Installing packages\u2026", 0.62),
    ("installing_packages", "Packages installed.", 0.9),
    ("done", "Ready.", 1),
]


def sidecar_health(python, script):
    """One health request to the sidecar run by the environment's own interpreter."""
    request = json.dumps({"v": 1, "id": "h", "method": "health", "params": {}}) + "\n"
    proc = subprocess.run([python, script], input=request.encode(), capture_output=True,
                          timeout=60)
    replies = [json.loads(line) for line in proc.stdout.decode().splitlines() if line.strip()]
    return [r for r in replies if r.get("id") == "h"]


class FirstRun(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.tmp.name, "com.wexo.quibex")
        if BUILD_RESOURCES:
            self.resources = BUILD_RESOURCES
        else:
            self.resources = os.path.join(self.tmp.name, "app")
            sidecar = os.path.join(self.resources, "resources", "sidecar")
            os.makedirs(sidecar)
            shutil.copy(SIDECAR, os.path.join(sidecar, "main.py"))
            for name in ("requirements.lock", "requirements-ocr.lock", "requirements-audio.lock"):
                open(os.path.join(sidecar, name), "w").close()

    def tearDown(self):
        self.tmp.cleanup()

    def run_driver(self, calls):
        lines = run_calls(DRIVER, [dict(c, id=i) for i, c in enumerate(calls)],
                          app_data=self.data, resources=self.resources, timeout=300)
        replies = {line["id"]: line for line in lines if "id" in line}
        events = [line for line in lines if "event" in line]
        return [replies[i] for i in range(len(calls))], events

    def progress(self, events):
        self.assertTrue(all(e["event"] == "provision:progress" for e in events), events)
        return [(e["payload"]["step"], e["payload"]["message"], e["payload"]["pct"])
                for e in events]

    def test_a_fresh_folder_reaches_ready_and_the_sidecar_answers(self):
        replies, events = self.run_driver([
            {"cmd": "get_provision_status"},
            {"cmd": "start_provision", "args": {"force": False}},
            {"cmd": "get_provision_status"},
            {"cmd": "run_health_check"},
        ])
        self.assertEqual(replies[0]["reply"], {"state": "not_provisioned"})
        self.assertIn("reply", replies[1], replies[1])
        self.assertIsNone(replies[1]["reply"])
        self.assertEqual(replies[2]["reply"], {"state": "ready"})

        steps = self.progress(events)
        self.assertEqual(steps[0], ("downloading_uv", "Downloading setup tools\u2026", 0.05))
        # A local archive arrives at once: download events, if any, stay within their range.
        downloads = steps[1:len(steps) - len(AFTER_DOWNLOAD)]
        self.assertTrue(all(s[0] == "downloading_uv" and 0.05 <= s[2] <= 0.2 for s in downloads))
        self.assertEqual(steps[len(steps) - len(AFTER_DOWNLOAD):], AFTER_DOWNLOAD)

        with open(os.path.join(self.data, ".provision-state.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"status": "ready", "version": "0.2.1", "optional": {
                "ocr": {"status": "", "error": None}, "audio": {"status": "", "error": None}}})
        self.assertFalse(os.path.exists(os.path.join(self.data, "bin", "uv.tar.gz")))

        python = os.path.join(self.data, "venv", "bin", "python")
        script = os.path.join(self.resources, "resources", "sidecar", "main.py")
        health = sidecar_health(python, script)
        self.assertEqual(len(health), 1, health)
        self.assertTrue(health[0]["ok"], health)
        self.assertIn("python_version", health[0]["result"])

        health_check = replies[3]
        self.assertIn("reply", health_check, health_check)
        self.assertIn("python_version", health_check["reply"])

    def test_a_repair_sets_everything_up_again(self):
        first, _ = self.run_driver([{"cmd": "start_provision", "args": {"force": False}}])
        self.assertIsNone(first[0]["reply"])
        marker = os.path.join(self.data, "venv", "stale-package")
        open(marker, "w").close()

        replies, events = self.run_driver([
            {"cmd": "start_provision", "args": {"force": True}},
            {"cmd": "get_provision_status"},
        ])
        self.assertIsNone(replies[0]["reply"])
        self.assertEqual(replies[1]["reply"], {"state": "ready"})
        self.assertFalse(os.path.exists(marker))
        self.assertTrue(os.path.exists(os.path.join(self.data, "venv", "bin", "python")))
        self.assertEqual(self.progress(events)[-len(AFTER_DOWNLOAD):], AFTER_DOWNLOAD)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=1)
