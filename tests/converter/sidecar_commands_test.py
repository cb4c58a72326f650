#!/usr/bin/env python3
"""The sidecar-backed commands (health check, capabilities, provider check, conversion with
progress and cancel, clean-up) through the headless command driver, against the scripted test
sidecar and a real credential store. Run by keyring_session.sh keyring:
    sidecar_commands_test.py DRIVER SIDECAR_SCRIPT [DEV_RESOURCES]
DEV_RESOURCES is the development profile's resource folder (the build's, holding the sidecar the
program ships there); without it the sidecar script is laid out in a resource folder here."""

import fcntl
import json
import os
import queue
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

DRIVER = sys.argv[1]
SIDECAR = sys.argv[2]
DEV_RESOURCES = sys.argv[3] if len(sys.argv) > 3 else None

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from quibex_driver import LiveDriver  # noqa: E402

NOT_FOUND = "Python environment not found. Click Repair to reinstall."
SILENT = "Sidecar went silent for 150 seconds. Restart the app."
EXITED = "Sidecar exited unexpectedly. Restart the app."


def compact(value):
    """JSON as the program writes a reply: no white space, keys in the order given."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def request_line(rid, method, params):
    """A request line as the sidecar must receive it: keys sorted at every level, UTF-8 as is."""
    return json.dumps({"v": 1, "id": rid, "method": method, "params": params},
                      separators=(",", ":"), ensure_ascii=False, sort_keys=True) + "\n"


def reply(result=None, **members):
    """A final-reply step of the test sidecar's scenario."""
    if result is not None:
        members["result"] = result
    return [{"reply": members}]


def settings(**changes):
    """A whole settings record for set_config."""
    return {"cmd": "set_config", "args": {"config": changes}}


class Rig:
    """A data folder, a resource folder with the sidecar script and the logs of one test."""

    def __init__(self, tmp, environment=True, resources=None):
        self.data = os.path.join(tmp, "data")
        self.log = os.path.join(tmp, "requests.log")
        self.starts = os.path.join(tmp, "starts.log")
        self.scenario = os.path.join(tmp, "scenario.json")
        os.makedirs(self.data)
        if resources is None:
            resources = os.path.join(tmp, "res")
            os.makedirs(os.path.join(resources, "resources", "sidecar"))
            shutil.copy(SIDECAR, self.script_in(resources))
        self.resources = resources
        if environment:
            self.interpreter_at(sys.executable)

    @staticmethod
    def script_in(resources):
        return os.path.join(resources, "resources", "sidecar", "main.py")

    @property
    def interpreter(self):
        return os.path.join(self.data, "venv", "bin", "python")

    def interpreter_at(self, target):
        os.makedirs(os.path.dirname(self.interpreter), exist_ok=True)
        os.symlink(target, self.interpreter)

    def argv(self, parallel=False, silence_ms=None):
        argv = [DRIVER, "--app-data", self.data, "--resources", self.resources]
        if parallel:
            argv.append("--parallel")
        if silence_ms is not None:
            argv += ["--silence-limit-ms", str(silence_ms)]
        return argv

    def env(self, scenario):
        env = dict(os.environ, QUIBEX_TEST_SIDECAR_LOG=self.log,
                   QUIBEX_TEST_SIDECAR_STARTS=self.starts)
        env.pop("QUIBEX_TEST_SIDECAR_SCENARIO", None)
        if scenario is not None:
            with open(self.scenario, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
            env["QUIBEX_TEST_SIDECAR_SCENARIO"] = self.scenario
        return env

    def run(self, calls, scenario=None, silence_ms=None):
        """Runs the calls one after another; gives (raw output lines, standard error)."""
        text = "".join(json.dumps(c) + "\n" for c in calls)
        proc = subprocess.run(self.argv(silence_ms=silence_ms), input=text.encode(),
                              capture_output=True, env=self.env(scenario), timeout=90)
        assert proc.returncode == 0, proc.stderr.decode()
        return proc.stdout.decode().splitlines(), proc.stderr.decode()

    def session(self, scenario=None, silence_ms=None):
        return Session(self.argv(parallel=True, silence_ms=silence_ms), self.env(scenario))

    def requests(self):
        """Every request line the sidecars of this test received, byte for byte."""
        try:
            with open(self.log, "rb") as f:
                return [line.decode() for line in f.read().splitlines(keepends=True)]
        except FileNotFoundError:
            return []

    def start_count(self):
        return len(self.started_pids())

    def started_pids(self):
        try:
            with open(self.starts, encoding="utf-8") as f:
                return [int(line) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def rescript(self, scenario):
        """Replaces the scenario that sidecars started from now on follow."""
        with open(self.scenario, "w", encoding="utf-8") as f:
            json.dump(scenario, f)


class Session(LiveDriver):
    """A driver fed one call at a time, for calls that must wait for something to happen."""

    def __init__(self, argv, env):
        super().__init__(argv, env)
        self.seen = []

    def send(self, call):
        self.write(call)

    def wait_for(self, predicate, timeout=30):
        """The next output line for which `predicate` holds (lines before it are kept)."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            self.seen.append(line)
            if predicate(json.loads(line)):
                return json.loads(line)

    def answer(self, call_id):
        return self.wait_for(lambda line: line.get("id") == call_id and "event" not in line)

    def close(self):
        self.seen.extend(self.finish(timeout=30))
        return self.seen


def outcome(line):
    """What a call gave: ("reply", raw reply text) or ("error", text)."""
    value = json.loads(line)
    if "error" in value:
        return ("error", value["error"])
    assert "reply" in value, line
    prefix = '{"id":%s,"cmd":"%s","reply":' % (json.dumps(value["id"]), value["cmd"])
    assert line.startswith(prefix) and line.endswith("}"), line
    return ("reply", line[len(prefix):-1])


def answers_of(lines):
    """The outcome of each call, by id; events and other lines are left out."""
    return {json.loads(l)["id"]: outcome(l) for l in lines if '"id"' in l and '"cmd"' in l}


def events_of(lines):
    return [l for l in lines if l.startswith('{"event"')]


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.rig = Rig(self.tmp.name)
        self.key_stored = False

    def tearDown(self):
        if self.key_stored:
            self.rig.run([{"cmd": "clear_api_key"}])
        self.tmp.cleanup()

    def store_settings(self, **config):
        """Saves settings (a key among them goes to the credential store)."""
        lines, _ = self.rig.run([settings(**config)])
        self.assertNotIn('"error"', lines[0])
        self.key_stored = self.key_stored or bool(config.get("api_key"))

    def write(self, name, text):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def shapes(self, cmd, args, cases, method):
        """Runs `cmd` once per case, the sidecar answering request n with case n's steps, and
        checks each outcome. Each case: (steps, expected outcome)."""
        scenario = {"by_id": {str(i + 1): steps for i, (steps, _) in enumerate(cases)}}
        calls = [{"id": i + 1, "cmd": cmd, "args": args} for i in range(len(cases))]
        lines, _ = self.rig.run(calls, scenario)
        got = answers_of(lines)
        for i, (steps, expected) in enumerate(cases):
            with self.subTest(case=i + 1, steps=steps):
                self.assertEqual(got[i + 1], expected)
        sent = self.rig.requests()
        self.assertEqual(len(sent), len(cases))
        self.assertTrue(all(json.loads(l)["method"] == method for l in sent), sent)
        return lines


class HealthCheck(Base):
    VALID = {"python_version": "3.12.1", "markitdown_version": "0.1.2", "extras": {"pdf": True}}

    def test_missing_environment_stops_the_health_check_before_any_start(self):
        rig = Rig(self.tmp.name + "/fresh", environment=False)
        lines, _ = rig.run([{"id": 1, "cmd": "run_health_check"},
                            {"id": 2, "cmd": "get_capabilities"},
                            {"id": 3, "cmd": "check_provider",
                             "args": {"provider": "local", "baseUrl": "", "key": ""}}])
        got = answers_of(lines)
        self.assertEqual(got[1], ("error", NOT_FOUND))
        # The other commands test no interpreter first: theirs is the start failure.
        for call_id in (2, 3):
            kind, text = got[call_id]
            self.assertEqual(kind, "error")
            self.assertTrue(text.startswith("Could not start background process: "), text)
        self.assertEqual(rig.start_count(), 0)

    def test_a_folder_at_the_interpreter_path_passes_the_check_and_fails_to_start(self):
        rig = Rig(self.tmp.name + "/folder", environment=False)
        os.makedirs(rig.interpreter)
        lines, _ = rig.run([{"id": 1, "cmd": "run_health_check"}])
        kind, text = answers_of(lines)[1]
        self.assertEqual(kind, "error")
        self.assertTrue(text.startswith("Could not start background process: "), text)

    def test_missing_script(self):
        rig = Rig(self.tmp.name + "/noscript")
        os.remove(rig.script_in(rig.resources))
        lines, _ = rig.run([{"id": 1, "cmd": "run_health_check"}])
        self.assertEqual(answers_of(lines)[1], (
            "error", "Sidecar script missing at %s. Re-install the app."
            % rig.script_in(rig.resources)))

    def test_report_from_the_running_sidecar(self):
        lines, err = self.rig.run([{"id": 1, "cmd": "run_health_check"},
                                   {"id": 2, "cmd": "run_health_check"}])
        version = "%d.%d.%d" % sys.version_info[:3]
        extras = {name: False for name in ("pdf", "docx", "pptx", "xlsx", "xls", "epub")}
        kind, text = answers_of(lines)[1]
        self.assertEqual(kind, "reply")
        self.assertTrue(text.startswith('{"python_version":"%s","markitdown_version":null,'
                                        '"extras":{' % version), text)
        self.assertEqual(json.loads(text)["extras"], extras)
        self.assertEqual(self.rig.requests(), [
            '{"id":"1","method":"health","params":{},"v":1}\n',
            '{"id":"2","method":"health","params":{},"v":1}\n'])
        self.assertEqual(len(self.rig.requests()[0]), 47)
        # One sidecar serves both; nothing is written to standard error.
        self.assertEqual(self.rig.start_count(), 1)
        self.assertEqual(err, "")

    def test_reply_shapes(self):
        v = self.VALID
        cases = [
            (reply(dict(v, more=[1]), ok=True),
             ("reply", compact(v))),
            ([{"progress": {"stage": "x"}}] + reply(["3.12.1", None, {}], ok=True),
             ("reply", '{"python_version":"3.12.1","markitdown_version":null,"extras":{}}')),
            (reply(ok=True, error={"detail": "ignored"}),
             ("error", "Health response missing 'result' field.")),
            ([{"reply": {"ok": True, "result": None}}],
             ("error", "Could not parse health report: invalid type: null, expected struct HealthReport")),
            (reply({"python_version": "3"}, ok=True),
             ("error", "Could not parse health report: missing field `extras`")),
            (reply({"python_version": "3", "extras": {"pdf": "yes"}}, ok=True),
             ("error", 'Could not parse health report: invalid type: string "yes", expected a boolean')),
            (reply(ok=False, error={"code": "E", "detail": ""}), ("error", "")),
            (reply(ok=False, error={"code": "E"}), ("error", "Health check failed.")),
            (reply(v, ok="true", error={"detail": "not ready"}), ("error", "not ready")),
            (reply(v, ok=1), ("error", "Health check failed.")),
            (reply(v), ("error", "Health check failed.")),
            (reply(ok=False, error="boom"), ("error", "Health check failed.")),
            (reply(ok=False, error={"detail": 5}), ("error", "Health check failed.")),
        ]
        lines = self.shapes("run_health_check", {}, cases, "health")
        self.assertEqual(events_of(lines), [])  # progress goes nowhere


class Capabilities(Base):
    ENGINE = {"status": "missing", "engine": "rapidocr", "size_hint": "40 MB", "note": ""}
    RUNTIME = {"python_version": "3.12.1", "sidecar_version": "0.2.1",
               "markitdown_version": "0.1.2", "venv_path": "/v"}
    FORMAT = {"key": "pdf", "label": "PDF", "extensions": ["pdf"], "status": "missing"}
    WRITTEN_FORMAT = {"key": "pdf", "label": "PDF", "extensions": ["pdf"], "module": None,
                      "module_version": None, "converter": None, "status": "missing",
                      "error": None, "note": None}

    def test_reply_shapes(self):
        report = {"runtime": self.RUNTIME, "formats": [self.FORMAT],
                  "optional": {"ocr": self.ENGINE, "audio": self.ENGINE}}
        written = compact({"runtime": self.RUNTIME, "formats": [self.WRITTEN_FORMAT],
                           "optional": {"ocr": self.ENGINE, "audio": self.ENGINE}})
        failed = ("error", "Capabilities check failed.")
        cases = [
            (reply(report, ok=True, extra=1), ("reply", written)),
            # The array form, with the runtime as an array of its four texts.
            (reply([list(self.RUNTIME.values()), [self.FORMAT], report["optional"]], ok=True),
             ("reply", written)),
            (reply(report, ok=False, error={"detail": "the sidecar's own words"}), failed),
            (reply(report, ok="true"), failed),
            (reply(report, ok=1), failed),
            (reply(report), failed),
            (reply(ok=True), ("error", "Capabilities response missing 'result'.")),
            ([{"reply": {"ok": True, "result": None}}],
             ("error", "Could not parse capabilities report: invalid type: null, expected struct CapabilitiesReport")),
            (reply(dict(report, formats=[{"key": "pdf", "label": "PDF", "extensions": []}]), ok=True),
             ("error", "Could not parse capabilities report: missing field `status`")),
        ]
        self.shapes("get_capabilities", {}, cases, "capabilities")

    def test_report_of_the_running_sidecar(self):
        lines, _ = self.rig.run([{"id": 1, "cmd": "get_capabilities"}])
        kind, text = answers_of(lines)[1]
        self.assertEqual(kind, "reply")
        report = json.loads(text)
        self.assertEqual(list(report), ["runtime", "formats", "optional"])
        self.assertIn("html", [f["key"] for f in report["formats"] if f["status"] == "available"])
        self.assertEqual(self.rig.requests(),
                         ['{"id":"1","method":"capabilities","params":{},"v":1}\n'])


class ProviderCheck(Base):
    QUIET = {"by_method": {"check-provider": reply({"reachable": False, "detail": "",
                                                    "usable": False})}}

    def check(self, provider, base_url, key, call_id=1):
        return {"id": call_id, "cmd": "check_provider",
                "args": {"provider": provider, "baseUrl": base_url, "key": key}}

    def sent_keys(self):
        return [json.loads(l)["params"]["key"] for l in self.rig.requests()]

    def test_reply_shapes(self):
        result = {"reachable": False, "detail": "d", "usable": False}
        cases = [
            (reply(result, ok=False, error={"detail": "x"}),
             ("reply", '{"reachable":false,"detail":"d","usable":false}')),
            (reply({"server": "ollama", "reachable": True, "detail": "", "models": [],
                    "usable": False}),
             ("reply", '{"server":"ollama","reachable":true,"detail":"","models":[],"usable":false}')),
            (reply(dict(result, server=None, models=None), ok=True),
             ("reply", '{"reachable":false,"detail":"d","usable":false}')),
            (reply(["s", True, "d", ["m1", "m2"], True], ok=True),
             ("reply", '{"server":"s","reachable":true,"detail":"d","models":["m1","m2"],"usable":true}')),
            (reply(ok=True), ("error", "Provider check response missing 'result'.")),
            (reply(ok=False, error={"code": "E", "detail": "unreachable"}),
             ("error", "Provider check response missing 'result'.")),
            ([{"reply": {"ok": True, "result": None}}],
             ("error", "Could not parse provider check result: invalid type: null, expected struct ProviderCheckResult")),
            (reply({"reachable": True, "detail": ""}, ok=True),
             ("error", "Could not parse provider check result: missing field `usable`")),
        ]
        self.shapes("check_provider", {"provider": "local", "baseUrl": "http://127.0.0.1:1",
                                       "key": ""}, cases, "check-provider")

    def test_request_line_and_stored_key_rules(self):
        stored_url = "https://h.example.test/v1"
        self.store_settings(api_key="sk-stored-key", api_base_url=stored_url)
        blank = " \t\r\n\u00a0\u3000"
        cases = [
            # (provider, baseUrl, key argument, key sent)
            ("local", "http://127.0.0.1:11434", "", ""),
            ("local", stored_url, "", ""),
            ("local", "", "sk-local", "sk-local"),
            ("Local", stored_url, "", "sk-stored-key"),
            ("api_openai_compat", stored_url, blank, "sk-stored-key"),
            ("api_openai_compat", " %s/ " % stored_url, "", "sk-stored-key"),
            ("api_anthropic", "https://a", "  sk-typed é ", "  sk-typed é "),
            # The stored key goes to the stored address only: not elsewhere, not over plain HTTP.
            ("api_openai_compat", "https://elsewhere.example.test/v1", "", ""),
            ("api_openai_compat", "http://h.example.test/v1", blank, ""),
            ("api_anthropic", "", "", ""),
            ("Local", "http://127.0.0.1:9", "", ""),
        ]
        lines, _ = self.rig.run([self.check(p, u, k, i + 1) for i, (p, u, k, _) in enumerate(cases)],
                                self.QUIET)
        self.assertEqual(set(o[0] for o in answers_of(lines).values()), {"reply"})
        self.assertEqual(self.rig.requests()[0], request_line("1", "check-provider", {
            "provider": "local", "base_url": "http://127.0.0.1:11434", "key": ""}))
        self.assertEqual(self.rig.requests()[6], request_line("7", "check-provider", {
            "provider": "api_anthropic", "base_url": "https://a", "key": "  sk-typed é "}))
        for (provider, base_url, _, key), line in zip(cases, self.rig.requests()):
            with self.subTest(provider=provider, base_url=base_url):
                params = json.loads(line)["params"]
                self.assertEqual((params["provider"], params["base_url"], params["key"]),
                                 (provider, base_url, key))
        self.assertEqual(len(self.rig.requests()), len(cases))

    def test_without_a_stored_key_the_empty_key_is_sent(self):
        lines, err = self.rig.run([self.check("api_openai_compat", "https://h", " ")], self.QUIET)
        self.assertEqual(answers_of(lines)[1][0], "reply")
        self.assertEqual(self.sent_keys(), [""])
        self.assertEqual(err, "")

    def test_a_local_check_loads_no_settings(self):
        # A plain key left in config.json moves to the credential store whenever the settings
        # are loaded: the local check leaves the file alone, the hosted one moves the key.
        config = os.path.join(self.rig.data, "config.json")
        with open(config, "w", encoding="utf-8") as f:
            f.write('{"api_key": "sk-from-file"}')
        self.key_stored = True
        self.rig.run([self.check("local", "", "")], self.QUIET)
        with open(config, encoding="utf-8") as f:
            self.assertEqual(f.read(), '{"api_key": "sk-from-file"}')
        # The file names no address: the key belongs to the default one.
        self.rig.run([self.check("api_openai_compat", "https://api.openai.com/v1", "")], self.QUIET)
        with open(config, encoding="utf-8") as f:
            self.assertNotIn("sk-from-file", f.read())
        self.assertEqual(self.sent_keys(), ["", "sk-from-file"])

    def test_bad_arguments_are_rejected_before_the_sidecar_starts(self):
        lines, _ = self.rig.run([
            {"id": 1, "cmd": "check_provider", "args": {"provider": "local", "baseUrl": ""}},
            {"id": 2, "cmd": "check_provider",
             "args": {"provider": "local", "baseUrl": "", "key": None}},
            {"id": 3, "cmd": "check_provider", "args": {"baseUrl": 1, "key": ""}},
        ])
        got = answers_of(lines)
        self.assertEqual(got[1], ("error", "invalid args `key` for command `check_provider`: "
                                           "command check_provider missing required key key"))
        self.assertEqual(got[2], ("error", "invalid args `key` for command `check_provider`: "
                                           "invalid type: null, expected a string"))
        self.assertEqual(got[3], ("error", "invalid args `provider` for command `check_provider`: "
                                           "command check_provider missing required key provider"))
        self.assertEqual(self.rig.start_count(), 0)


# The language-model settings of each mode, with a key stored, and what the two requests carry.
LOCAL_URL = "http://127.0.0.1:11434"
API_URL = "https://api.example.test/v1"
KEY = "sk-mode-test"
MODES = [
    # (settings, convert-one `llm` or None, cleanup `provider`)
    ({},
     None,
     {"api_type": "openai_compat", "base_url": "", "key": "", "mode": "off", "model": ""}),
    ({"llm_mode": "api", "llm_conversion": False, "conversion_model": "cm"},
     None,
     {"api_type": "openai_compat", "base_url": API_URL, "key": KEY, "mode": "api", "model": ""}),
    ({"llm_mode": "off", "llm_conversion": True, "cleanup_model": "m"},
     None,
     {"api_type": "openai_compat", "base_url": "", "key": "", "mode": "off", "model": "m"}),
    ({"llm_mode": "local", "llm_conversion": True, "api_type": "anthropic",
      "cleanup_model": "small", "conversion_model": "big"},
     {"api_type": "anthropic", "base_url": LOCAL_URL, "key": "", "mode": "local", "model": "big"},
     {"api_type": "anthropic", "base_url": LOCAL_URL, "key": "", "mode": "local",
      "model": "small"}),
    ({"llm_mode": "api", "llm_conversion": True, "api_type": "anthropic",
      "conversion_model": "claude-x", "audio_model": "large-v3"},
     {"api_type": "anthropic", "base_url": API_URL, "key": KEY, "mode": "api",
      "model": "claude-x"},
     {"api_type": "anthropic", "base_url": API_URL, "key": KEY, "mode": "api", "model": ""}),
    ({"llm_mode": "API", "llm_conversion": True, "conversion_model": "cm"},
     None,
     {"api_type": "openai_compat", "base_url": "", "key": "", "mode": "API", "model": ""}),
]


class RequestLinesPerMode(Base):
    def test_each_mode_sends_exactly_these_lines(self):
        source = os.path.join(self.tmp.name, "a.txt")
        markdown = 'Title "é"\n\\ 中文\ttab\n'
        rules = {"strip_cid": True, "dedup_lines": False, "Z": True}
        calls = []
        for config, _, _ in MODES:
            full = dict({"api_key": KEY, "api_base_url": API_URL, "local_base_url": LOCAL_URL},
                        **config)
            calls += [settings(**full),
                      {"cmd": "convert_file", "args": {"path": source}},
                      {"cmd": "cleanup_markdown", "args": {
                          "markdown": markdown, "sourceFormat": "", "method": "ai",
                          "rules": rules}}]
        self.key_stored = True
        scenario = {"by_method": {"convert-one": reply(ok=False, error=[
            "FILE_NOT_FOUND", "t", "d", "a", None])}}
        lines, err = self.rig.run(calls, scenario)
        self.assertFalse([l for l in lines if '"error":"' in l], lines)
        expected = []
        for i, (config, llm, provider) in enumerate(MODES):
            params = {"path": source, "audio_model": config.get("audio_model", "base")}
            if llm is not None:
                params["llm"] = llm
            expected.append(request_line(str(2 * i + 1), "convert-one", params))
            expected.append(request_line(str(2 * i + 2), "cleanup", {
                "markdown": markdown, "source_format": "", "method": "ai", "rules": rules,
                "provider": provider}))
        self.assertEqual(self.rig.requests(), expected)
        self.assertEqual(err, "")


class Conversion(Base):
    def test_progress_is_forwarded_unchanged_and_in_order_before_the_reply(self):
        path = self.write("notes.txt", "Hello\n")
        scenario = {"by_id": {"1": [
            {"progress": {"stage": "读取", "frac": 0.25, "pages": [1, 2], "z": {"b": 1, "a": None}}},
            {"send": {"id": "2", "type": "progress", "stage": "someone else's"}},
            {"progress": {"stage": "writing", "frac": 1}},
            {"default": True}]}}
        lines, _ = self.rig.run([{"id": 1, "cmd": "convert_file", "args": {"path": path}}],
                                scenario)
        self.assertEqual(lines[:5], [
            '{"event":"convert:progress","payload":{"frac":0.25,"id":"1","pages":[1,2],'
            '"stage":"读取","type":"progress","z":{"a":null,"b":1}}}',
            '{"event":"convert:progress","payload":{"frac":1,"id":"1","stage":"writing","type":"progress"}}',
            '{"event":"convert:progress","payload":{"frac":0.05,"id":"1","stage":"preflight","type":"progress"}}',
            '{"event":"convert:progress","payload":{"frac":0.3,"id":"1","stage":"extracting","type":"progress"}}',
            '{"event":"convert:progress","payload":{"frac":0.9,"id":"1","stage":"formatting","type":"progress"}}',
        ])
        self.assertEqual(lines[5:], [
            '{"id":1,"cmd":"convert_file","reply":{"ok":true,"result":{"markdown":"Hello\\n",'
            '"meta":{"detected_format":"txt","converter_path":"test-sidecar/txt"}},"error":null}}'])

    def test_reply_shapes(self):
        result = {"markdown": "# A", "meta": {"detected_format": "pdf", "converter_path": "p",
                                              "warnings": ["w"], "assets_folder": None}}
        error = {"code": "CONVERSION_FAILED", "title": "T", "detail": "D",
                 "suggested_action": "S", "diagnostics_key": "k"}
        written_result = '{"markdown":"# A","meta":{"detected_format":"pdf","converter_path":"p","warnings":["w"]}}'
        cases = [
            (reply(result, ok=True, error=error),
             ("reply", '{"ok":true,"result":%s,"error":null}' % written_result)),
            (reply(ok="true", error=error), ("reply", '{"ok":false,"result":null,"error":%s}' % compact(error))),
            (reply(ok=False, error=["CANCELLED", "t", "d", "a", None]),
             ("reply", '{"ok":false,"result":null,"error":{"code":"CANCELLED","title":"t","detail":"d","suggested_action":"a"}}')),
            (reply(result, ok=False), ("error", "Response missing 'error'")),
            (reply(result, ok=1), ("error", "Response missing 'error'")),
            (reply(ok=True, error=error), ("error", "Response missing 'result'")),
            ([{"reply": {"ok": True, "result": None}}],
             ("error", "Could not parse conversion result: invalid type: null, expected struct ConvertResult")),
            (reply({"markdown": "x", "meta": ["pdf", "p", []]}, ok=True),
             ("error", "Could not parse conversion result: invalid length 3, expected struct ConvertMeta with 4 elements")),
            (reply(ok=False, error={"code": "E", "detail": "d", "suggested_action": "s"}),
             ("error", "Could not parse error response: missing field `title`")),
            # A message whose type is not exactly "progress" is the final reply.
            ([{"progress": {"stage": "a"}}, {"send": {"id": "10", "type": "Progress"}}],
             ("error", "Response missing 'error'")),
        ]
        lines = self.shapes("convert_file", {"path": "missing/name.xyz"}, cases, "convert-one")
        self.assertEqual(len(events_of(lines)), 1)
        # The path is sent as given: not made absolute, not checked.
        self.assertEqual(json.loads(self.rig.requests()[0])["params"]["path"], "missing/name.xyz")

    def test_real_files_come_back_as_markdown(self):
        # In the development profile the build's own resource folder holds the sidecar.
        rig = Rig(self.tmp.name + "/dev", resources=DEV_RESOURCES) if DEV_RESOURCES else self.rig
        files = {
            "page.html": (
                '<!DOCTYPE html><html><head><title>Ignored</title><style>p{}</style></head><body>'
                '<h1>Quarterly notes</h1><p>Sales rose by <strong>12%</strong> &amp; costs fell; '
                'see <a href="https://example.test/r">the report</a>.</p><ul><li>North</li>'
                '<li>South</li></ul><table><tr><th>Region</th><th>Total</th></tr><tr><td>North'
                '</td><td>7</td></tr></table></body></html>',
                "html",
                "# Quarterly notes\n\nSales rose by **12%** & costs fell; see [the report]"
                "(https://example.test/r).\n\n- North\n- South\n\n| Region | Total |\n"
                "| --- | --- |\n| North | 7 |\n"),
            "table.csv": ('name,qty\n"a|b",2\nc,\n', "csv",
                          "| name | qty |\n| --- | --- |\n| a\\|b | 2 |\n| c |  |\n"),
            "data.json": ('{"b": [1, 2], "a": "é"}', "json",
                          '```json\n{\n  "b": [\n    1,\n    2\n  ],\n  "a": "é"\n}\n```\n'),
            "notes.txt": ("Plain text, kept as it is.\n\n  Indented é\n", "txt",
                          "Plain text, kept as it is.\n\n  Indented é\n"),
        }
        calls = [{"id": name, "cmd": "convert_file", "args": {"path": self.write(name, text)}}
                 for name, (text, _, _) in files.items()]
        lines, _ = rig.run(calls)
        got = answers_of(lines)
        for name, (_, fmt, markdown) in files.items():
            with self.subTest(name):
                self.assertEqual(got[name], ("reply", compact({
                    "ok": True,
                    "result": {"markdown": markdown,
                               "meta": {"detected_format": fmt,
                                        "converter_path": "test-sidecar/" + fmt}},
                    "error": None})))

    def test_what_is_not_a_regular_file_never_reaches_the_converter(self):
        # A converter reads its file first: a FIFO that nobody writes to would hold it for good.
        tmp = self.tmp.name
        fifo = os.path.join(tmp, "x.docx")
        os.mkfifo(fifo)
        folder = os.path.join(tmp, "folder.md")
        os.makedirs(folder)
        linked = os.path.join(tmp, "linked.txt")
        os.symlink(fifo, linked)
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(os.path.join(tmp, "s.pdf"))
        refused = [fifo, folder, folder + "/", linked, os.path.join(tmp, "s.pdf"), "/dev/null"]
        notes = self.write("notes.txt", "Hello\n")
        calls = [{"id": n, "cmd": "convert_file", "args": {"path": path}}
                 for n, path in enumerate(refused + [notes])]
        scenario = {"by_method": {"convert-one": [{"read_path": True}, {"default": True}]}}
        try:
            lines, _ = self.rig.run(calls, scenario, silence_ms=3000)
        finally:
            # Lets a reader that waits on the FIFO go (there is none when it was refused).
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        got = answers_of(lines)
        # The text a batch row gets for the same path in its pre-flight.
        for n, path in enumerate(refused):
            with self.subTest(path):
                name = os.path.basename(path.rstrip("/"))
                self.assertEqual(got[n], ("reply", compact({"ok": False, "result": None, "error": {
                    "code": "FILE_NOT_FOUND", "title": "File not found",
                    "detail": "'%s' does not exist." % name,
                    "suggested_action": "Check the file hasn't been moved or deleted."}})))
        self.assertEqual(json.loads(got[len(refused)][1])["result"]["markdown"], "Hello\n")
        self.assertEqual([json.loads(l)["params"]["path"] for l in self.rig.requests()], [notes])

    def test_cancel_stops_the_running_conversion(self):
        path = self.write("long.txt", "x")
        scenario = {"by_method": {"convert-one": [{"progress": {"stage": "converting"}},
                                                  {"wait_cancel": True}]}}
        s = self.rig.session(scenario)
        s.send({"id": 1, "cmd": "convert_file", "args": {"path": path}})
        s.wait_for(lambda line: line.get("event") == "convert:progress")
        s.send({"id": 2, "cmd": "cancel_conversion"})
        self.assertEqual(s.answer(2), {"id": 2, "cmd": "cancel_conversion", "reply": None})
        self.assertEqual(s.answer(1), {"id": 1, "cmd": "convert_file", "reply": {
            "ok": False, "result": None,
            "error": {"code": "CANCELLED", "title": "Cancelled",
                      "detail": "The conversion was cancelled.", "suggested_action": "None."}}})
        s.close()
        self.assertEqual(self.rig.requests()[1], '{"id":"cancel","method":"cancel","params":{},"v":1}\n')
        self.assertEqual(len(self.rig.requests()[1]), 52)

    def test_cancel_without_a_conversion(self):
        # No sidecar: nothing is written. A running idle sidecar still gets the line.
        lines, _ = self.rig.run([{"id": 1, "cmd": "cancel_conversion"}])
        self.assertEqual(lines, ['{"id":1,"cmd":"cancel_conversion","reply":null}'])
        self.assertEqual(self.rig.start_count(), 0)
        # The last health check's reply shows that the sidecar has read the lines before it.
        lines, _ = self.rig.run([{"id": 1, "cmd": "run_health_check"},
                                 {"id": 2, "cmd": "cancel_conversion"},
                                 {"id": 3, "cmd": "run_health_check"}])
        self.assertEqual(lines[1], '{"id":2,"cmd":"cancel_conversion","reply":null}')
        self.assertEqual(self.rig.requests()[1:],
                         ['{"id":"cancel","method":"cancel","params":{},"v":1}\n',
                          '{"id":"2","method":"health","params":{},"v":1}\n'])

    def test_a_sidecar_that_dies_mid_conversion_is_replaced_by_the_next_command(self):
        path = self.write("a.txt", "after\n")
        scenario = {"by_id": {"1": [
            {"progress": {"stage": "extracting"}},
            {"stderr": "Traceback (most recent call last):"},
            {"stderr": '  File "main.py", line 1, in <module>'},
            {"stderr": "   "},
            {"stderr": "MemoryError"},
            {"exit": 1}]}}
        s = self.rig.session(scenario)
        s.send({"id": 1, "cmd": "convert_file", "args": {"path": path}})
        self.assertEqual(s.answer(1)["error"],
                         "Sidecar exited unexpectedly. Recent output:\n"
                         "Traceback (most recent call last):\n"
                         '  File "main.py", line 1, in <module>\nMemoryError')
        # The progress message came first.
        self.assertIn('"stage":"extracting"', s.seen[0])
        time.sleep(0.2)  # the dead process is gone for good, not only its pipes
        s.send({"id": 2, "cmd": "convert_file", "args": {"path": path}})
        self.assertEqual(s.answer(2)["reply"]["result"]["markdown"], "after\n")
        s.close()
        self.assertEqual(self.rig.start_count(), 2)
        self.assertEqual([json.loads(l)["id"] for l in self.rig.requests()], ["1", "2"])

    def test_a_sidecar_that_answers_others_while_one_conversion_is_silent_is_kept_and_told(self):
        path = self.write("a.txt", "x")
        scenario = {"by_id": {"1": [{"progress": {"stage": "a"}}, {"hang": True}]}}
        s = self.rig.session(scenario, silence_ms=3000)
        s.send({"id": 1, "cmd": "convert_file", "args": {"path": path}})
        s.wait_for(lambda line: line.get("event") == "convert:progress")
        s.send({"id": 2, "cmd": "run_health_check"})  # answered while the conversion waits
        self.assertIn("reply", s.answer(2))
        self.assertEqual(s.answer(1)["error"], SILENT)
        s.send({"id": 3, "cmd": "run_health_check"})
        self.assertIn("reply", s.answer(3))  # the same sidecar serves on
        s.close()
        self.assertEqual(self.rig.start_count(), 1)
        self.assertIn('{"id":"cancel-timeout","method":"cancel","params":{"id":"1"},"v":1}\n',
                      self.rig.requests())

    def test_a_sidecar_that_writes_nothing_for_the_whole_limit_is_replaced(self):
        # The conversion's handler hangs and nothing else is asked: from outside, the sidecar is
        # as good as deadlocked. It costs the one conversion, not every later command.
        path = self.write("a.txt", "x")
        scenario = {"by_id": {"1": [{"progress": {"stage": "a"}}, {"hang": True}]}}
        lines, _ = self.rig.run([{"id": 1, "cmd": "convert_file", "args": {"path": path}},
                                 {"id": 2, "cmd": "run_health_check"}],
                                scenario, silence_ms=3000)
        got = answers_of(lines)
        self.assertEqual(got[1], ("error", SILENT))
        self.assertEqual(got[2][0], "reply", got[2])
        self.assertEqual(self.rig.start_count(), 2)
        # The killed sidecar is not told: nothing but the two requests was sent.
        self.assertEqual([json.loads(l)["method"] for l in self.rig.requests()],
                         ["convert-one", "health"])


class Cleanup(Base):
    ARGS = {"markdown": "a\n\n\n\nb (cid:7)\n", "sourceFormat": "pdf", "method": "rules",
            "rules": {"collapse_blanks": True, "strip_cid": True}}

    def test_rules_applied_by_the_sidecar(self):
        lines, _ = self.rig.run([{"id": 1, "cmd": "cleanup_markdown", "args": self.ARGS}])
        kind, text = answers_of(lines)[1]
        self.assertEqual(kind, "reply")
        self.assertTrue(text.startswith('{"markdown":"a\\n\\nb \\n","summary":{"rules":['), text)
        self.assertTrue(text.endswith('],"char_delta":-9,"line_delta":-2},"llm_applied":false,'
                                      '"llm_notice":null}'), text)

    def test_reply_shapes(self):
        result = {"markdown": "m", "summary": {"rules": [
            {"key": "k", "label": "L", "applied": True, "changes": 4294967295}],
            "char_delta": -12, "line_delta": 0}, "llm_applied": True, "llm_notice": "n"}
        failed = ("error", "Cleanup failed.")
        cases = [
            (reply(result, ok=True), ("reply", compact(result))),
            ([{"progress": {"stage": "x"}}] +
             reply(["m", [[["k", "L", False, 0]], 1, -1], False, None], ok=True),
             ("reply", '{"markdown":"m","summary":{"rules":[{"key":"k","label":"L",'
                       '"applied":false,"changes":0}],"char_delta":1,"line_delta":-1},'
                       '"llm_applied":false,"llm_notice":null}')),
            (reply(ok=True), ("error", "Cleanup response missing 'result'.")),
            ([{"reply": {"ok": True, "result": None}}],
             ("error", "Could not parse cleanup result: invalid type: null, expected struct CleanupResult")),
            (reply(dict(result, llm_applied="no"), ok=True),
             ("error", 'Could not parse cleanup result: invalid type: string "no", expected a boolean')),
            (reply(result, ok="true", error={"detail": "the model refused"}),
             ("error", "the model refused")),
            (reply(ok=False, error={"code": "CANCELLED", "detail": ""}), ("error", "")),
            (reply(ok=False, error={"detail": 3}), failed),
            (reply(ok=False, error="text"), failed),
            (reply(ok=False), failed),
            (reply(result), failed),
        ]
        lines = self.shapes("cleanup_markdown", self.ARGS, cases, "cleanup")
        self.assertEqual(events_of(lines), [])

    def test_bad_arguments_are_rejected_before_the_sidecar_starts(self):
        lines, _ = self.rig.run([
            {"id": 1, "cmd": "cleanup_markdown", "args": dict(self.ARGS, rules={"a": "true"})},
            {"id": 2, "cmd": "cleanup_markdown", "args": dict(self.ARGS, sourceFormat=None)},
            {"id": 3, "cmd": "cleanup_markdown", "args": dict(self.ARGS, rules=[])},
        ])
        got = answers_of(lines)
        self.assertEqual(got[1], ("error", 'invalid args `rules` for command `cleanup_markdown`: '
                                           'invalid type: string "true", expected a boolean'))
        self.assertEqual(got[2], ("error", "invalid args `sourceFormat` for command "
                                           "`cleanup_markdown`: invalid type: null, expected a string"))
        self.assertEqual(got[3][0], "error")
        self.assertTrue(got[3][1].startswith("invalid args `rules` for command `cleanup_markdown`"))
        self.assertEqual(self.rig.start_count(), 0)


def unread_input(pid):
    """How many bytes stand unread in the standard input of process `pid`, looked at through a
    second read end of the pipe that reads nothing."""
    fd = os.open("/proc/%d/fd/0" % pid, os.O_RDONLY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
    finally:
        os.close(fd)


def group_members(group):
    """The processes of process group `group` that have not ended (zombies are left out)."""
    members = set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        state, _, pgrp = stat[stat.rfind(")") + 2:].split()[:3]
        if state != "Z" and int(pgrp) == group:
            members.add(int(name))
    return members


class BrokenSidecar(Base):
    """A sidecar that misbehaves must cost one command, not every command until a restart."""

    def test_an_undecodable_output_line_fails_the_conversion_and_the_next_command_starts_anew(self):
        path = self.write("a.txt", "after\n")
        scenario = {"by_id": {"1": [{"raw_hex": "7b226964223a22ff227d0a"}, {"hang": True}]}}
        lines, _ = self.rig.run([{"id": 1, "cmd": "convert_file", "args": {"path": path}},
                                 {"id": 2, "cmd": "convert_file", "args": {"path": path}}],
                                scenario, silence_ms=5000)
        got = answers_of(lines)
        self.assertEqual(got[1], ("error", EXITED))
        self.assertEqual(got[2][0], "reply", got[2])
        self.assertEqual(json.loads(got[2][1])["result"]["markdown"], "after\n")
        self.assertEqual(self.rig.start_count(), 2)

    def test_a_sidecar_that_dies_while_its_helper_holds_its_output_fails_at_once_without_it(self):
        # A converter's helper program inherits its pipes and keeps them open after the converter
        # has died: the crash must still reach the page at once, and the helper must not live on.
        path = self.write("a.txt", "after\n")
        helpers = os.path.join(self.tmp.name, "helpers")
        crash_now = os.path.join(self.tmp.name, "crash-now")
        crash = "Fatal Python error: Segmentation fault"
        scenario = {"by_id": {"1": [
            {"start_child": {"seconds": 120, "pid_file": helpers}},
            {"progress": {"stage": "extracting"}},
            {"wait_for_path": crash_now},
            {"stderr": crash},
            {"exit": 139}]}}
        s = self.rig.session(scenario)  # the program's own silence limit
        try:
            s.send({"id": 1, "cmd": "convert_file", "args": {"path": path}})
            s.wait_for(lambda line: line.get("event") == "convert:progress")
            group = self.rig.started_pids()[0]
            with open(helpers, encoding="utf-8") as f:
                helper = int(f.read())
            # The sidecar leads a group of its own, and its helper is in it.
            self.assertEqual(group_members(group), {group, helper})
            open(crash_now, "w").close()
            failed = s.wait_for(lambda line: line.get("id") == 1, timeout=10)
            self.assertEqual(failed.get("error"),
                             "Sidecar exited unexpectedly. Recent output:\n" + crash)
            deadline = time.monotonic() + 10
            while group_members(group):  # a killed process takes a moment to end
                self.assertLess(time.monotonic(), deadline, "the old sidecar's group lives on")
                time.sleep(0.01)
            s.send({"id": 2, "cmd": "convert_file", "args": {"path": path}})
            self.assertEqual(s.answer(2)["reply"]["result"]["markdown"], "after\n")
        except BaseException:
            s.proc.kill()  # so that the test fails rather than hangs
            raise
        s.close()
        self.assertEqual(self.rig.start_count(), 2)

    def test_a_sidecar_that_stops_reading_its_input_costs_one_command(self):
        big = dict(Cleanup.ARGS, markdown="x" * (4 << 20))  # far more than the pipe holds
        s = self.rig.session({"on_start": [{"stop_reading": True}]}, silence_ms=1500)
        s.send({"id": 1, "cmd": "cleanup_markdown", "args": big})
        deadline = time.monotonic() + 30
        while not self.rig.started_pids() or unread_input(self.rig.started_pids()[0]) < 4096:
            self.assertLess(time.monotonic(), deadline, "the request line never reached the pipe")
            time.sleep(0.01)
        # The cleanup's line is stuck in the pipe now; the cancel must not wait behind it for ever.
        s.send({"id": 2, "cmd": "cancel_conversion"})
        answers = {}
        try:
            while len(answers) < 2:  # they come at about the same time, in either order
                line = s.wait_for(lambda line: line.get("id") in (1, 2))
                answers[line["id"]] = line.get("error")
        finally:
            if len(answers) < 2:
                s.proc.kill()  # the driver is stuck: end it, so the test fails rather than hangs
        self.assertEqual(answers, {
            1: SILENT, 2: "Could not write cancel request: Sidecar stopped reading its input"})
        self.rig.rescript({})
        s.send({"id": 3, "cmd": "run_health_check"})
        self.assertIn("reply", s.answer(3))
        s.close()
        self.assertEqual(self.rig.start_count(), 2)

    def test_a_stopped_sidecar_costs_one_command(self):
        path = self.write("a.txt", "after\n")
        s = self.rig.session(silence_ms=3000)  # the new sidecar's start-up counts against it
        s.send({"id": 1, "cmd": "run_health_check"})
        self.assertIn("reply", s.answer(1))
        frozen = self.rig.started_pids()[0]
        os.kill(frozen, signal.SIGSTOP)
        try:
            s.send({"id": 2, "cmd": "convert_file", "args": {"path": path}})
            self.assertEqual(s.answer(2).get("error"), SILENT)
            s.send({"id": 3, "cmd": "convert_file", "args": {"path": path}})
            converted = s.answer(3)
            self.assertNotIn("error", converted)
            self.assertEqual(converted["reply"]["result"]["markdown"], "after\n")
            s.send({"id": 4, "cmd": "get_capabilities"})
            self.assertNotIn("error", s.answer(4))
        except BaseException:
            # End the stopped sidecar and the driver, so that the test fails rather than hangs.
            s.proc.kill()
            try:
                os.kill(frozen, signal.SIGKILL)
            except ProcessLookupError:
                pass
            s.close()
            raise
        s.close()
        self.assertEqual(self.rig.start_count(), 2)

    def test_an_error_line_that_is_not_text_does_not_stop_the_error_output_being_read(self):
        # More error output after that line than the pipe holds, then the reply: a reader that
        # stopped at the line would leave the sidecar blocked on its next write.
        scenario = {"by_id": {"1": [{"stderr_raw_hex": "ff0a"},
                                    {"stderr_lines": {"prefix": "noise ", "count": 20000}},
                                    {"default": True}]}}
        lines, _ = self.rig.run([{"id": 1, "cmd": "cleanup_markdown", "args": Cleanup.ARGS},
                                 {"id": 2, "cmd": "get_capabilities"},
                                 {"id": 3, "cmd": "get_capabilities"}],
                                scenario, silence_ms=5000)
        got = answers_of(lines)
        self.assertEqual([got[i][0] for i in (1, 2, 3)], ["reply"] * 3,
                         {i: answer for i, answer in got.items() if answer[0] == "error"})
        self.assertEqual(json.loads(got[1][1])["markdown"], "a\n\nb \n")
        self.assertEqual(self.rig.start_count(), 1)

    def test_long_error_lines_reach_the_page_cut(self):
        # Forty-five error lines of half a megabyte each before the sidecar dies.
        path = self.write("a.txt", "x")
        scenario = {"by_id": {"1": [
            {"stderr_long_lines": {"prefix": "Value: ", "text": "é", "repeat": 250000,
                                   "lines": 45}},
            {"exit": 1}]}}
        lines, _ = self.rig.run([{"id": 1, "cmd": "convert_file", "args": {"path": path}}],
                                scenario)
        kind, text = answers_of(lines)[1]
        self.assertEqual(kind, "error")
        kept = text.split("\n")
        self.assertEqual(kept[0], "Sidecar exited unexpectedly. Recent output:")
        self.assertEqual(len(kept), 41)
        line = "Value: " + "é" * ((4096 - 7) // 2) + "…"
        self.assertEqual(set(kept[1:]), {line})
        self.assertLessEqual(len(line.encode()), 4096 + 3)


class KeyStaysInTheRequest(Base):
    SECRET = "sk-Quibex-secret-3f9c1e"

    def test_the_key_appears_only_in_the_request_lines(self):
        self.store_settings(api_key=self.SECRET, llm_mode="api", llm_conversion=True,
                            api_base_url="http://127.0.0.1:9/v1")
        path = os.path.join(self.tmp.name, "a.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("text\n")
        scenario = {"by_id": {
            "4": reply(ok=False, error={"code": "E", "title": "t", "detail": "bad key",
                                        "suggested_action": "s"}),
            "5": reply(ok=False, error={"detail": "the model refused"}),
            "6": [{"progress": {"stage": "a"}}, {"stderr": "fatal"}, {"exit": 3}],
        }}
        check = {"provider": "api_openai_compat", "baseUrl": "http://127.0.0.1:9/v1", "key": ""}
        cleanup = {"markdown": "m", "sourceFormat": "txt", "method": "ai", "rules": {}}
        lines, err = self.rig.run([
            {"id": 1, "cmd": "convert_file", "args": {"path": path}},
            {"id": 2, "cmd": "cleanup_markdown", "args": cleanup},
            {"id": 3, "cmd": "check_provider", "args": check},
            {"id": 4, "cmd": "convert_file", "args": {"path": path}},
            {"id": 5, "cmd": "cleanup_markdown", "args": cleanup},
            {"id": 6, "cmd": "convert_file", "args": {"path": path}},
            {"id": 7, "cmd": "get_config"},
        ], scenario)
        got = answers_of(lines)
        self.assertEqual(got[5], ("error", "the model refused"))
        self.assertTrue(got[6][1].startswith("Sidecar exited unexpectedly."), got[6])
        sent = self.rig.requests()
        self.assertEqual(len(sent), 6)
        self.assertEqual(sum(self.SECRET in line for line in sent), 6)
        for name, text in [("replies and events", "\n".join(lines)), ("standard error", err)]:
            self.assertNotIn(self.SECRET, text, name)
        with open(os.path.join(self.rig.data, "config.json"), encoding="utf-8") as f:
            self.assertNotIn(self.SECRET, f.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
