"""Helpers for integration tests that run commands through quibex_command_driver.

    from quibex_driver import run_calls
    lines = run_calls(driver_path, [{"id": 1, "cmd": "list_files", "args": {"paths": [d]}}],
                      app_data=data_dir, resources=res_dir, dialogs=[["/picked/file.pdf"], None])

Each call is a dict (or a raw text line); the result is the list of output lines, each parsed
as JSON, in the order the driver wrote them (see command_driver.cpp for their shapes)."""

import json
import os
import subprocess
import tempfile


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
