#!/usr/bin/env python3
"""get_provision_status and optional_engine_status as the front end sees them, through the
headless command driver, on application-data folders prepared here."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from quibex_driver import run_calls  # noqa: E402

DRIVER = sys.argv[1] if len(sys.argv) > 1 else None
EMPTY_ENGINE = {"status": "", "error": None}


def answers(app_data, calls):
    lines = run_calls(DRIVER, [dict(call, id=i) for i, call in enumerate(calls)], app_data=app_data)
    by_id = {line["id"]: line for line in lines}
    return [by_id[i].get("reply", ("error", by_id[i].get("error"))) for i in range(len(calls))]


STATUS = {"cmd": "get_provision_status"}


def engine(name):
    return {"cmd": "optional_engine_status", "args": {"engine": name}}


class StatusCommands(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.tmp.name, "com.wexo.quibex")
        os.makedirs(self.data)
        self.state = os.path.join(self.data, ".provision-state.json")

    def tearDown(self):
        self.tmp.cleanup()

    def put(self, text):
        with open(self.state, "wb") as f:
            f.write(text)

    def test_a_fresh_folder_is_not_provisioned_and_stays_untouched(self):
        self.assertEqual(answers(self.data, [STATUS, engine("ocr"), engine("audio")]),
                         [{"state": "not_provisioned"}, EMPTY_ENGINE, EMPTY_ENGINE])
        self.assertEqual(os.listdir(self.data), [])

    def test_the_answer_comes_from_the_file_alone(self):
        # Ready without any environment on disk; engines as recorded, unknown names empty.
        self.put(b'{"status":"ready","version":"0.1.0","extra":[1],"optional":'
                 b'{"ocr":{"status":"failed","error":"Installation failed.\\n\\nDetail: x"},'
                 b'"audio":{"status":"installed"}}}')
        self.assertEqual(
            answers(self.data, [STATUS, engine("ocr"), engine("audio"), engine("OCR"),
                                engine("video")]),
            [{"state": "ready"},
             {"status": "failed", "error": "Installation failed.\n\nDetail: x"},
             {"status": "installed", "error": None}, EMPTY_ENGINE, EMPTY_ENGINE])

    def test_a_damaged_file_reads_as_none(self):
        for text in [b"", b"\xef\xbb\xbf{\"status\":\"ready\",\"version\":\"0.2.1\"}",
                     b'{"status":"ready"}', b'{"status":"ready ","version":"0.2.1"}',
                     b'{"status":"ready","version":"0.2.1","optional":null}']:
            self.put(text)
            self.assertEqual(answers(self.data, [STATUS, engine("ocr")]),
                             [{"state": "not_provisioned"}, EMPTY_ENGINE], text)

    def test_an_engine_name_that_is_not_text_is_refused(self):
        self.assertEqual(
            answers(self.data, [{"cmd": "optional_engine_status", "args": {"engine": 1}}]),
            [("error", "invalid args `engine` for command `optional_engine_status`: "
                       "invalid type: integer `1`, expected a string")])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=1)
