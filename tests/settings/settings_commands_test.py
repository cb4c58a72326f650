#!/usr/bin/env python3
"""The settings commands through the headless command driver, compared byte for byte with what
the front end receives. Run by keyring_session.sh:
    settings_commands_test.py DRIVER keyring   a private, unlocked gnome-keyring
    settings_commands_test.py DRIVER none      no Secret Service on the bus"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

DRIVER = sys.argv[1]
MODE = sys.argv[2]

DEFAULT = {
    "locale": "zh-CN", "llm_mode": "off", "local_base_url": "http://127.0.0.1:11434",
    "api_type": "openai_compat", "api_base_url": "https://api.openai.com/v1", "api_key": "",
    "api_key_configured": False, "cleanup_model": "", "cleanup_seen": False,
    "conversion_model": "", "llm_conversion": False, "extract_images": True,
    "audio_model": "base", "output_rule": "next_to_source", "output_profile": "standard",
    "rag_chunk_size": 1200, "rag_chunk_overlap": 120, "rag_chunk_strategy": "balanced",
    "rag_include_manifest": True, "output_folder": "", "naming_template": "{stem}",
    "naming_case": "keep", "open_after_convert": False,
}
NO_SERVICE = "The name org.freedesktop.secrets was not provided by any .service files"


def reply_text(**changes):
    """The compact reply: 23 keys in declaration order, no white space."""
    record = dict(DEFAULT, **changes)
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False)


def file_text(**changes):
    """config.json: 22 keys (no api_key) sorted, two-space indent, no final line feed."""
    record = dict(DEFAULT, **changes)
    del record["api_key"]
    return json.dumps(record, indent=2, sort_keys=True, ensure_ascii=False)


class Driver:
    def __init__(self, data):
        self.data = data
        self.config = os.path.join(data, "config.json")

    def run(self, calls, *extra):
        text = "".join(json.dumps(c) + "\n" for c in calls)
        with tempfile.TemporaryDirectory() as resources:
            proc = subprocess.run([DRIVER, "--app-data", self.data, "--resources", resources, *extra],
                                  input=text.encode(), capture_output=True, timeout=90)
        assert proc.returncode == 0, proc.stderr.decode()
        return proc.stdout.decode().splitlines(), proc.stderr.decode()

    def call(self, cmd, args=None):
        """One call; gives (raw output line, standard error)."""
        call = {"id": 1, "cmd": cmd}
        if args is not None:
            call["args"] = args
        lines, err = self.run([call])
        assert len(lines) == 1, lines
        return lines[0], err

    def read_config(self):
        try:
            with open(self.config, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def write_config(self, text):
        os.makedirs(self.data, exist_ok=True)
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(text)


def replied(cmd, text):
    return '{"id":1,"cmd":"%s","reply":%s}' % (cmd, text)


def failed(cmd, error):
    return json.dumps({"id": 1, "cmd": cmd, "error": error}, separators=(",", ":"), ensure_ascii=False)


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = Driver(os.path.join(self.tmp.name, "com.wexo.quibex"))

    def tearDown(self):
        self.tmp.cleanup()


@unittest.skipUnless(MODE == "keyring", "needs the keyring")
class WithKeyring(Base):
    def tearDown(self):
        self.d.call("clear_api_key")
        super().tearDown()

    def test_first_run_answers_the_defaults_and_writes_nothing(self):
        line, err = self.d.call("get_config")
        self.assertEqual(line, replied("get_config", reply_text()))
        self.assertEqual(err, "")
        self.assertFalse(os.path.exists(self.d.data))

    def test_key_goes_to_the_keyring_only(self):
        line, err = self.d.call("set_config", {"config": {"api_key": "  sk-driver ", "locale": "en",
                                                          "unknown": {"x": 1}, "Locale": 5}})
        self.assertEqual(line, replied("set_config", reply_text(locale="en", api_key_configured=True)))
        self.assertEqual(self.d.read_config(), file_text(locale="en", api_key_configured=True))
        # Array form; the stored key stays and shows as configured although false was sent.
        line, _ = self.d.call("set_config", {"config": ["en", "api", "u", "anthropic", "b", "", False]})
        self.assertEqual(line, replied("set_config", reply_text(
            locale="en", llm_mode="api", local_base_url="u", api_type="anthropic", api_base_url="b",
            api_key_configured=True)))
        self.assertEqual(self.d.read_config(), file_text(
            locale="en", llm_mode="api", local_base_url="u", api_type="anthropic", api_base_url="b"))
        line, err2 = self.d.call("get_config")
        for text in (line, err, err2, self.d.read_config()):
            self.assertNotIn("sk-driver", text)

        line, _ = self.d.call("clear_api_key")
        self.assertEqual(line, replied("clear_api_key", reply_text(
            locale="en", llm_mode="api", local_base_url="u", api_type="anthropic", api_base_url="b")))
        # Nothing stored any more: clearing again succeeds.
        line, _ = self.d.call("clear_api_key")
        self.assertTrue(line.startswith('{"id":1,"cmd":"clear_api_key","reply":'), line)

    def test_malformed_settings_are_rejected_before_anything_is_saved(self):
        self.d.call("set_config", {"config": {"locale": "en"}})
        before = self.d.read_config()
        prefix = "invalid args `config` for command `set_config`: "
        cases = [
            ({"rag_chunk_size": -1}, "invalid value: integer `-1`, expected u32"),
            ({"rag_chunk_size": 1.5}, "invalid type: floating point `1.5`, expected u32"),
            ({"rag_chunk_size": 4294967296}, "invalid value: integer `4294967296`, expected u32"),
            ({"rag_chunk_size": "1200"}, 'invalid type: string "1200", expected u32'),
            ({"extract_images": "true"}, 'invalid type: string "true", expected a boolean'),
            ({"locale": None}, "invalid type: null, expected a string"),
            (["en"] * 24, "invalid length 24, expected fewer elements in array"),
            ("en", 'invalid type: string "en", expected struct AppConfig'),
            (None, "invalid type: null, expected struct AppConfig"),
        ]
        for config, error in cases:
            with self.subTest(config=config):
                line, _ = self.d.call("set_config", {"config": config})
                if isinstance(config, list):
                    # An array is read in order: its first element of the wrong kind fails first.
                    error = 'invalid type: string "en", expected a boolean'
                self.assertEqual(line, failed("set_config", prefix + error))
        line, _ = self.d.call("set_config", {})
        self.assertEqual(line, failed("set_config", prefix + "command set_config missing required key config"))
        self.assertEqual(self.d.read_config(), before)

        # A 24-element array of the right kinds fails on its length.
        full = ["en", "off", "u", "t", "b", "", False, "", False, "", False, True, "base",
                "r", "p", 1, 2, "s", True, "", "{stem}", "keep", False, 0]
        line, _ = self.d.call("set_config", {"config": full})
        self.assertEqual(line, failed("set_config", prefix + "invalid length 24, expected fewer elements in array"))
        # The limits themselves are accepted and saved as they are.
        line, _ = self.d.call("set_config", {"config": {"rag_chunk_size": 0, "rag_chunk_overlap": 4294967295}})
        self.assertEqual(line, replied("set_config", reply_text(rag_chunk_size=0, rag_chunk_overlap=4294967295)))

    def test_plain_key_from_an_old_file_is_migrated(self):
        self.d.write_config('{"api_key": " sk-old ", "naming_case": "slug"}')
        line, err = self.d.call("get_config")
        self.assertEqual(line, replied("get_config", reply_text(naming_case="slug", api_key_configured=True)))
        self.assertEqual(err, "")
        self.assertEqual(self.d.read_config(), file_text(naming_case="slug", api_key_configured=True))

    def test_simultaneous_saves_leave_a_whole_file(self):
        calls = [{"id": i, "cmd": "set_config",
                  "args": {"config": {"output_folder": "/out/%d" % i, "rag_chunk_size": i}}}
                 for i in range(40)]
        lines, err = self.d.run(calls, "--parallel")
        self.assertEqual(len(lines), 40)
        for line in lines:
            self.assertIn('"reply":', line)
        saved = json.loads(self.d.read_config())
        self.assertEqual(saved["output_folder"], "/out/%d" % saved["rag_chunk_size"])
        self.assertFalse(os.path.exists(self.d.config + ".tmp"))


class HostileInput(Base):
    def tearDown(self):
        self.d.call("clear_api_key")
        super().tearDown()

    def test_an_output_folder_holding_a_nul_is_refused_before_anything_is_stored(self):
        # Seen only up to the NUL, the batches' outputs would go to "nul" beside "elsewhere".
        hostile = os.path.join(self.tmp.name, "nul\u0000", "..", "elsewhere")
        line, _ = self.d.call("set_config", {"config": {"output_folder": hostile, "locale": "en",
                                                        "api_key": "sk-nul"}})
        self.assertEqual(line, failed("set_config",
                                      "Cannot use output folder: No such file or directory"))
        self.assertIsNone(self.d.read_config())
        line, _ = self.d.call("get_config")
        self.assertEqual(line, replied("get_config", reply_text()))  # no key stored either
        # The folder itself is fine.
        folder = os.path.join(self.tmp.name, "elsewhere")
        line, _ = self.d.call("set_config", {"config": {"output_folder": folder}})
        self.assertEqual(line, replied("set_config", reply_text(output_folder=folder)))


@unittest.skipUnless(MODE == "none", "needs a bus without a Secret Service")
class WithoutSecretService(Base):
    ACCESS = "Cannot access the system credential store: " + NO_SERVICE

    def test_load_reports_one_line_and_answers(self):
        line, err = self.d.call("get_config")
        self.assertEqual(line, replied("get_config", reply_text()))
        self.assertEqual(err, "Could not load the API key: %s\n" % self.ACCESS)

    def test_storing_and_clearing_fail_with_the_store_text(self):
        line, _ = self.d.call("set_config", {"config": {"api_key": "sk-x"}})
        self.assertEqual(line, failed("set_config", self.ACCESS))
        self.assertIsNone(self.d.read_config())
        line, _ = self.d.call("clear_api_key")
        self.assertEqual(line, failed("clear_api_key", self.ACCESS))
        # Without a key to store, the settings are saved.
        line, _ = self.d.call("set_config", {"config": {"api_key": " ", "api_key_configured": True}})
        self.assertEqual(line, replied("set_config", reply_text(api_key_configured=True)))

    def test_refused_migration_keeps_the_file_and_never_shows_the_key(self):
        old = '{"api_key": "sk-old"}'
        self.d.write_config(old)
        line, err = self.d.call("get_config")
        self.assertEqual(line, replied("get_config", reply_text(api_key_configured=True)))
        self.assertEqual(err, "Could not migrate the API key to the system credential store: %s\n" % self.ACCESS)
        self.assertEqual(self.d.read_config(), old)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
