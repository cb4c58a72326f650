#!/usr/bin/env python3
"""Integration tests of the headless command driver: the answers a caller sees for unknown
commands and malformed calls, exactly as the front end would receive them."""

import json
import subprocess
import sys
import tempfile
import unittest

DRIVER = sys.argv[1] if len(sys.argv) > 1 else None


def run(lines, *extra, expect_code=0):
    with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as res:
        text = "".join((line if isinstance(line, str) else json.dumps(line)) + "\n" for line in lines)
        proc = subprocess.run([DRIVER, "--app-data", data, "--resources", res, *extra],
                              input=text.encode(), capture_output=True, timeout=60)
    assert proc.returncode == expect_code, (proc.returncode, proc.stderr.decode())
    out = proc.stdout.decode()
    # Every output line is one JSON object.
    return [json.loads(l) for l in out.splitlines()]


def error_of(cmd, **call):
    call["cmd"] = cmd
    lines = run([call])
    assert len(lines) == 1, lines
    return lines[0]


class UnknownCommands(unittest.TestCase):
    def test_not_found_with_the_name_as_sent(self):
        for name in ["nope", "Convert_file", "convert_file ", "plugin:dialog|open", ""]:
            self.assertEqual(error_of(name, id=1), {"id": 1, "cmd": name, "error": f"Command {name} not found"})


class MalformedCalls(unittest.TestCase):
    CASES = [
        ({"cmd": "start_provision", "args": {}},
         "invalid args `force` for command `start_provision`: command start_provision missing required key force"),
        ({"cmd": "start_provision", "args": {"force": "yes"}},
         "invalid args `force` for command `start_provision`: invalid type: string \"yes\", expected a boolean"),
        ({"cmd": "convert_file", "args": {"path": None}},
         "invalid args `path` for command `convert_file`: invalid type: null, expected a string"),
        ({"cmd": "convert_file", "args": ["a.pdf"]},
         "invalid args `path` for command `convert_file`: command convert_file missing required key path"),
        ({"cmd": "list_files", "args": {"paths": ["a", 1]}},
         "invalid args `paths` for command `list_files`: invalid type: integer `1`, expected a string"),
        ({"cmd": "save_markdown", "args": {"content": "", "suggestedName": "a.md", "sourcePath": 3}},
         "invalid args `sourcePath` for command `save_markdown`: invalid type: integer `3`, expected a string"),
        ({"cmd": "set_config", "args": {"config": True}},
         "invalid args `config` for command `set_config`: invalid type: boolean `true`, expected struct AppConfig"),
        ({"cmd": "start_batch", "args": {"files": [], "ragSettings": "x"}},
         "invalid args `ragSettings` for command `start_batch`: invalid type: string \"x\", expected struct RagSettings"),
        ({"cmd": "check_provider", "bytes": True},
         "invalid args `provider` for command `check_provider`: command check_provider expected a value for key provider but the IPC call used a bytes payload"),
        ({"cmd": "read_text_file", "argsText": "{\"path\":\"a\",}"},
         "invalid args `path` for command `read_text_file`: trailing comma at line 1 column 13"),
        ({"cmd": "read_text_file", "argsText": "\ufeff{\"path\":\"a\"}"},
         "invalid args `path` for command `read_text_file`: byte-order mark not allowed at line 1 column 1"),
    ]

    def test_rejection_texts(self):
        lines = run([dict(call, id=i) for i, (call, _) in enumerate(self.CASES)])
        self.assertEqual(len(lines), len(self.CASES))
        for i, (call, text) in enumerate(self.CASES):
            self.assertEqual(lines[i], {"id": i, "cmd": call["cmd"], "error": text})


class DriverItself(unittest.TestCase):
    def test_lines_that_are_not_calls(self):
        lines = run(["not json", {"args": {}}, "", {"cmd": "nope"}])
        self.assertEqual(lines[0], {"driver_error": "input line is not JSON: expected value at line 1 column 2"})
        self.assertEqual(lines[1], {"driver_error": "input line needs a text \"cmd\""})
        self.assertEqual(lines[2], {"cmd": "nope", "error": "Command nope not found"})

    def test_parallel_calls_are_each_answered(self):
        calls = [{"id": i, "cmd": "start_provision", "args": {}} for i in range(20)]
        lines = run(calls, "--parallel")
        self.assertEqual(sorted(l["id"] for l in lines), list(range(20)))

    def test_bad_dialog_script_is_refused(self):
        run([], "--dialogs", "[1]", expect_code=2)
        run([], "--dialogs", "[[\"/a\"], null, {\"error\": \"boom\"}]")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=1)
