#!/usr/bin/env python3
"""The sidecar's start at launch, through the headless command driver (--launch runs the
program's launch step before the first call and says which sidecar it left running) and the test
sidecar:
    launch_test.py DRIVER SIDECAR_SCRIPT
With set-up ready, the sidecar runs before the page's first health check, which then finds it
running; a start that fails at launch is reported by the health check as it is without one; with
set-up not ready nothing is started."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = sys.argv[1]
SIDECAR = sys.argv[2]

NOT_FOUND = "Python environment not found. Click Repair to reinstall."
READY = {"status": "ready", "version": "1.2.0",
         "optional": {"ocr": {"status": "", "error": None}, "audio": {"status": "", "error": None}}}


class Rig:
    """A data folder with a set-up state and an environment, and a resource folder holding the
    test sidecar."""

    def __init__(self, root, state=READY, interpreter=sys.executable):
        self.data = os.path.join(root, "data")
        self.resources = os.path.join(root, "res")
        self.starts = os.path.join(root, "starts.log")
        self.scenario = os.path.join(root, "scenario.json")
        self.script = os.path.join(self.resources, "resources", "sidecar", "main.py")
        os.makedirs(self.data)
        os.makedirs(os.path.dirname(self.script))
        shutil.copy(SIDECAR, self.script)
        if state is not None:
            with open(os.path.join(self.data, ".provision-state.json"), "w", encoding="utf-8") as f:
                f.write(state if isinstance(state, str) else json.dumps(state))
        self.interpreter = os.path.join(self.data, "venv", "bin", "python")
        os.makedirs(os.path.dirname(self.interpreter))
        if interpreter is not None:
            os.symlink(interpreter, self.interpreter)

    def run(self, calls, launch, scenario=None):
        """Runs the driver (with the launch step or without) on the calls, one after another;
        gives the output lines, parsed."""
        env = dict(os.environ, QUIBEX_TEST_SIDECAR_STARTS=self.starts)
        env.pop("QUIBEX_TEST_SIDECAR_SCENARIO", None)
        if scenario is not None:
            with open(self.scenario, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
            env["QUIBEX_TEST_SIDECAR_SCENARIO"] = self.scenario
        argv = [DRIVER, "--app-data", self.data, "--resources", self.resources]
        if launch:
            argv.append("--launch")
        text = "".join(json.dumps(c) + "\n" for c in calls)
        proc = subprocess.run(argv, input=text.encode(), capture_output=True, env=env, timeout=60)
        self.stderr = proc.stderr.decode()
        assert proc.returncode == 0, self.stderr
        return [json.loads(line) for line in proc.stdout.decode().splitlines()]

    def started_pids(self):
        """The sidecars that got as far as reading requests, in the order they started."""
        try:
            with open(self.starts, encoding="utf-8") as f:
                return [int(line) for line in f.read().split()]
        except FileNotFoundError:
            return []


def answer(lines, cmd):
    """The outcome of the one call of `cmd`: ("reply", value) or ("error", text)."""
    found = [line for line in lines if line.get("cmd") == cmd]
    assert len(found) == 1, lines
    line = found[0]
    return ("reply", line["reply"]) if "reply" in line else ("error", line["error"])


def launched(lines):
    """The sidecar the launch step left running: its process id, or None."""
    assert "launched" in lines[0], lines
    return lines[0]["launched"]["sidecar"]


class Launch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def rig(self, name, **kw):
        return Rig(os.path.join(self.tmp.name, name), **kw)

    def test_with_setup_ready_the_health_check_finds_the_sidecar_started_at_launch(self):
        rig = self.rig("ready")
        lines = rig.run([{"cmd": "run_health_check"}, {"cmd": "run_health_check"}], launch=True)
        # The launch step has started the sidecar before the first call was even read.
        pid = launched(lines)
        self.assertIsInstance(pid, int)
        kinds = [kind for kind, _ in (answer([l], "run_health_check") for l in lines[1:])]
        self.assertEqual(kinds, ["reply", "reply"], lines)
        # Both health checks were answered by that process: no other was started.
        self.assertEqual(rig.started_pids(), [pid])

    def test_without_the_launch_step_the_health_check_starts_the_sidecar(self):
        rig = self.rig("plain")
        lines = rig.run([{"cmd": "run_health_check"}], launch=False)
        self.assertEqual(answer(lines, "run_health_check")[0], "reply")
        self.assertEqual(len(rig.started_pids()), 1)

    def test_a_failed_start_at_launch_is_reported_by_the_health_check_as_without_one(self):
        crash = {"on_start": [{"stderr": "ImportError: no module named 'engine'"}, {"exit": 3}]}
        cases = [
            # (name, rig options, scenario, what the health check answers)
            ("no interpreter", {"interpreter": None}, None, ("error", NOT_FOUND)),
            ("a folder as interpreter", {"interpreter": None}, None,
             "Could not start background process: "),
            ("no script", {}, None, "Sidecar script missing at "),
            ("a sidecar that dies at once", {}, crash,
             "Sidecar exited unexpectedly. Recent output:\n"
             "ImportError: no module named 'engine'"),
        ]
        for name, options, scenario, expected in cases:
            with self.subTest(name):
                rig = self.rig(name, **options)
                if name == "a folder as interpreter":
                    os.makedirs(rig.interpreter)
                if name == "no script":
                    os.remove(rig.script)
                outcomes = {}
                for launch in (True, False):
                    lines = rig.run([{"cmd": "run_health_check"}], launch, scenario)
                    outcomes[launch] = answer(lines, "run_health_check")
                    self.assertEqual(rig.started_pids(), [])
                    if launch and name != "a sidecar that dies at once":
                        # Nothing could be started, so nothing is held.
                        self.assertIsNone(launched(lines))
                kind, text = outcomes[True]
                self.assertEqual(kind, "error")
                if isinstance(expected, tuple):
                    self.assertEqual(outcomes[True], expected)
                else:
                    self.assertTrue(text.startswith(expected), text)
                # Word for word what the health check says when nothing was started at launch.
                self.assertEqual(outcomes[True], outcomes[False])

    def test_with_setup_not_ready_nothing_is_started(self):
        states = [
            ("no state file", None),
            ("never set up", dict(READY, status="not_provisioned")),
            ("set-up under way", dict(READY, status="provisioning")),
            ("status in other case", dict(READY, status="Ready")),
            ("damaged state file", '{"status": "ready", "version": '),
            ("a folder as state file", "folder"),
        ]
        for name, state in states:
            with self.subTest(name):
                rig = self.rig(name, state=None if state == "folder" else state)
                if state == "folder":
                    os.makedirs(os.path.join(rig.data, ".provision-state.json"))
                lines = rig.run([{"cmd": "get_provision_status"}], launch=True)
                self.assertIsNone(launched(lines))
                self.assertEqual(answer(lines, "get_provision_status"),
                                 ("reply", {"state": "not_provisioned"}))
                self.assertEqual(rig.started_pids(), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
