#!/usr/bin/env python3
"""Batch conversion (start_batch, retry_failed, cancel_batch) through the headless command driver
against the scripted test sidecar:
    batch_commands_test.py DRIVER SIDECAR_SCRIPT
Run on a private session bus without a Secret Service (keyring_session.sh none): the batch
reads the settings once, the API key included."""

import json
import os
import queue
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

DRIVER = sys.argv[1]
SIDECAR = sys.argv[2]

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from quibex_driver import LiveDriver  # noqa: E402

RUNNING_ALREADY = "A batch conversion is already running."
WRITE_FAILED = {"code": "INTERNAL_ERROR", "title": "Could not write output file",
                "suggested_action": "Check write permissions in the output folder."}
FINAL = ("done", "failed", "cancelled")


class Session(LiveDriver):
    """A driver that takes calls while earlier ones run; output lines are read as they come."""

    def __init__(self, argv, env, **popen):
        super().__init__(argv, env, **popen)
        self.seen = []  # every output line read so far, parsed, in order
        self.raw = []   # the same lines as text
        self.next_id = 1

    def send(self, cmd, args=None):
        call_id = self.next_id
        self.next_id += 1
        self.write({"id": call_id, "cmd": cmd, "args": args or {}})
        return call_id

    def wait_for(self, predicate, timeout=60):
        """The first line, among those seen and those to come, for which `predicate` holds."""
        for line in self.seen:
            if predicate(line):
                return line
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out after %d lines (last: %s); stderr: %s" % (
                    len(self.seen), self.raw[-1:], "\n".join(self.stderr[-20:])))
            try:
                text = self.lines.get(timeout=min(left, 0.5))
            except queue.Empty:
                if self.ended() and self.lines.empty():
                    raise AssertionError("the driver ended (%s) after %d lines; stderr: %s" % (
                        self.proc.returncode, len(self.seen), "\n".join(self.stderr[-20:])))
                continue
            line = json.loads(text)
            self.raw.append(text)
            self.seen.append(line)
            if predicate(line):
                return line

    def call(self, cmd, args=None, timeout=60):
        call_id = self.send(cmd, args)
        return self.wait_for(lambda l: l.get("id") == call_id, timeout)

    def events(self, name):
        return [l["payload"] for l in self.seen if l.get("event") == name]

    def count_events(self, name):
        return len(self.events(name))

    def wait_done(self, count=1, timeout=120):
        """The payload of the `count`-th batch:done."""
        seen = []
        self.wait_for(lambda l: l.get("event") == "batch:done" and
                      (seen.append(l) or len(seen) == count), timeout)
        return seen[-1]["payload"]

    def close(self):
        for text in self.finish(timeout=60):
            self.raw.append(text)
            self.seen.append(json.loads(text))


def file_size_limit(limit):
    """A preexec_fn that limits every file the driver (and the sidecar it starts) writes."""
    def apply():
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
    return apply


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.data = os.path.join(root, "data")
        self.resources = os.path.join(root, "res")
        self.inputs = os.path.join(root, "in")
        self.out = os.path.join(root, "out")
        self.log = os.path.join(root, "requests.log")
        self.starts = os.path.join(root, "starts.log")
        self.active = os.path.join(root, "active.log")
        self.scenario_path = os.path.join(root, "scenario.json")
        os.makedirs(os.path.join(self.resources, "resources", "sidecar"))
        shutil.copy(SIDECAR, os.path.join(self.resources, "resources", "sidecar", "main.py"))
        os.makedirs(os.path.join(self.data, "venv", "bin"))
        os.symlink(sys.executable, os.path.join(self.data, "venv", "bin", "python"))
        os.makedirs(self.inputs)
        self.sessions = []

    def tearDown(self):
        for session in self.sessions:
            if session.proc.poll() is None:
                session.proc.kill()
                session.proc.wait()
        self.tmp.cleanup()

    def session(self, scenario=None, processors=None, memory_mib=None, **popen):
        argv = [DRIVER, "--app-data", self.data, "--resources", self.resources, "--parallel"]
        if processors is not None:
            argv += ["--processors", str(processors)]
        if memory_mib is not None:
            argv += ["--available-memory-mib", str(memory_mib)]
        env = dict(os.environ, QUIBEX_TEST_SIDECAR_LOG=self.log,
                   QUIBEX_TEST_SIDECAR_STARTS=self.starts, QUIBEX_TEST_SIDECAR_ACTIVE=self.active)
        env.pop("QUIBEX_TEST_SIDECAR_SCENARIO", None)
        if scenario is not None:
            with open(self.scenario_path, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
            env["QUIBEX_TEST_SIDECAR_SCENARIO"] = self.scenario_path
        s = Session(argv, env, **popen)
        self.sessions.append(s)
        return s

    def file(self, name, content="text\n"):
        path = os.path.join(self.inputs, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        return path

    def requests(self):
        try:
            with open(self.log, "rb") as f:
                return [json.loads(line) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def active_log(self):
        with open(self.active, encoding="utf-8") as f:
            return f.read().splitlines()

    def sidecar_pids(self):
        with open(self.starts, encoding="utf-8") as f:
            return [int(line) for line in f.read().split()]

    def start(self, s, files, cmd="start_batch", **args):
        """Starts a batch writing into self.out; gives the reply line."""
        args.setdefault("outputFolder", self.out)
        args.setdefault("outputRule", "fixed_folder")
        return s.call(cmd, dict(args, files=files))

    def outputs(self):
        if not os.path.isdir(self.out):
            return []
        return sorted(os.listdir(self.out))

    @staticmethod
    def item_events(s, item_id):
        return [e for e in s.events("batch:file-status") if e["id"] == item_id]

    @staticmethod
    def batch_id(reply):
        return reply["reply"]["items"][0]["id"].split("-")[0]

    @staticmethod
    def max_concurrency(lines):
        inside = peak = 0
        for line in lines:
            inside += 1 if line.startswith("+") else -1
            peak = max(peak, inside)
        return peak


class Preflight(Base):
    def test_failures_carry_their_texts_and_are_announced_in_order(self):
        big = os.path.join(self.inputs, "big.pdf")
        with open(big, "wb") as f:
            f.truncate(100 * 1024 * 1024 + 1)
        notes = self.file("notes")
        ok = self.file("ok.txt")
        missing = os.path.join(self.inputs, "missing.zzz")
        s = self.session()
        reply = self.start(s, [missing, notes, big, ok, ok])
        items = reply["reply"]["items"]
        b = self.batch_id(reply)
        self.assertEqual([i["id"] for i in items], ["%s-%d" % (b, n) for n in range(5)])
        self.assertEqual(items[0], {"id": b + "-0", "path": missing, "filename": "missing.zzz",
                                    "status": "failed", "error": {
                                        "code": "FILE_NOT_FOUND", "title": "File not found",
                                        "detail": "'missing.zzz' does not exist.",
                                        "suggested_action":
                                            "Check the file hasn't been moved or deleted."}})
        self.assertEqual(items[1]["error"], {
            "code": "UNSUPPORTED_FORMAT", "title": "Format not supported",
            "detail": "'.' files can't be converted.",
            "suggested_action":
                "Use PDF, DOCX, PPTX, XLSX, HTML, CSV, JSON, XML, EPUB, images, or audio."})
        self.assertEqual(items[2]["error"], {
            "code": "FILE_TOO_LARGE", "title": "File too large",
            "detail": "100.0 MB \u2014 limit is 100 MB.",
            "suggested_action": "Split the file into smaller parts."})
        # The same path twice gives two rows, both converted.
        self.assertEqual([i["status"] for i in items[3:]], ["pending", "pending"])

        done = s.wait_done()
        s.close()
        self.assertEqual((done["done"], done["failed"], done["cancelled"]), (2, 3, 0))
        failed_events = [e for e in s.events("batch:file-status") if e["status"] == "failed"]
        self.assertEqual(failed_events, [{"id": i["id"], "status": "failed", "error": i["error"]}
                                         for i in items[:3]])
        self.assertEqual(self.outputs(), ["ok.md", "ok_2.md"])
        # Rejected files never reach the sidecar.
        converted = [r["params"]["path"] for r in self.requests() if r["method"] == "convert-one"]
        self.assertEqual(converted, [ok, ok])

    def test_a_path_holding_a_nul_names_no_file(self):
        real = self.file("real.txt", "real\n")
        ok = self.file("ok.txt")
        # The system would see only the part before the NUL: real.txt, which exists.
        hostile = real + "\u0000/other.txt"
        s = self.session()
        reply = self.start(s, [hostile, ok])
        items = reply["reply"]["items"]
        self.assertEqual(items[0]["path"], hostile)
        error = items[0].get("error", {})
        self.assertEqual((items[0]["status"], error.get("code"), error.get("detail")),
                         ("failed", "FILE_NOT_FOUND", "'other.txt' does not exist."))
        self.assertEqual(items[1]["status"], "pending")
        done = s.wait_done()
        s.close()
        self.assertEqual((done["done"], done["failed"]), (1, 1))
        self.assertEqual(self.outputs(), ["ok.md"])
        converted = [r["params"]["path"] for r in self.requests() if r["method"] == "convert-one"]
        self.assertEqual(converted, [ok])


    def test_a_fifo_named_like_a_document_fails_its_row(self):
        # A converter opens its file and reads it first; nothing ever writes to the FIFO, so
        # that open would wait for good, and the batch with it, cancelled or not.
        fifo = os.path.join(self.inputs, "x.docx")
        os.mkfifo(fifo)
        ok = self.file("ok.txt")
        s = self.session({"by_method": {"convert-one": [{"read_path": True},
                                                        {"default": True}]}})
        try:
            reply = self.start(s, [fifo, ok])
            first = reply["reply"]["items"][0]
            b = self.batch_id(reply)
            s.wait_for(lambda l: l.get("event") == "batch:file-status" and
                       l["payload"]["id"] == b + "-1" and l["payload"]["status"] in FINAL)
            self.assertEqual(s.call("cancel_batch")["reply"], None)
            done = s.wait_done(timeout=15)
        finally:
            # Lets a reader that is waiting on the FIFO go (there is none when the row failed).
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        s.close()
        self.assertEqual((first["status"], first["error"]), ("failed", {
            "code": "FILE_NOT_FOUND", "title": "File not found",
            "detail": "'x.docx' does not exist.",
            "suggested_action": "Check the file hasn't been moved or deleted."}))
        self.assertEqual((done["done"], done["failed"], done["cancelled"]), (1, 1, 0))
        self.assertEqual(done["items"][0], first)
        self.assertEqual(self.outputs(), ["ok.md"])
        converted = [r["params"]["path"] for r in self.requests() if r["method"] == "convert-one"]
        self.assertEqual(converted, [ok])

    def test_a_name_that_is_not_utf8_never_stands_for_another_file(self):
        # Shown to the page, bad\xff.txt would read bad\ufffd.txt: the page would then ask for
        # that other file, which sits beside it, twice.
        raw = os.fsencode(self.inputs)
        with open(raw + b"/bad\xff.txt", "wb") as f:
            f.write(b"not this one\n")
        self.file("bad\ufffd.txt", "the real one\n")
        s = self.session()
        listed = s.call("list_files", {"paths": [self.inputs]})["reply"]
        self.assertEqual(listed, [os.path.join(self.inputs, "bad\ufffd.txt")])
        reply = self.start(s, listed)
        done = s.wait_done()
        s.close()
        self.assertEqual([i["status"] for i in reply["reply"]["items"] + done["items"]],
                         ["pending", "done"])
        self.assertEqual(self.outputs(), ["bad\ufffd.md"])
        with open(os.path.join(self.out, "bad\ufffd.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "the real one\n")

    def test_an_output_folder_holding_a_nul_is_refused(self):
        # Seen only up to the NUL, the folder would be "nul" beside "elsewhere".
        a = self.file("a.txt")
        hostile = os.path.join(self.tmp.name, "nul\u0000", "..", "elsewhere")
        refused = dict(WRITE_FAILED, detail="Cannot create output folder: No such file or directory")
        s = self.session()
        # From the settings (stored by hand or by an earlier version), and as the argument.
        with open(os.path.join(self.data, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"output_folder": hostile, "output_rule": "fixed_folder"}, f)
        self.start(s, [a], outputFolder=None, outputRule=None)
        first = s.wait_done()
        self.start(s, [a, a], cmd="retry_failed", outputFolder=hostile, outputRule="mirror_tree")
        second = s.wait_done(count=2)
        s.close()
        for done, count in ((first, 1), (second, 2)):
            self.assertEqual((done["done"], done["failed"]), (0, count))
            for item in done["items"]:
                self.assertEqual(item["error"], refused)
                self.assertNotIn("output_path", item)
        for name in ("nul", "elsewhere"):
            self.assertFalse(os.path.lexists(os.path.join(self.tmp.name, name)), name)
        self.assertEqual(os.listdir(self.inputs), ["a.txt"])


class Runner(Base):
    def test_events_follow_each_row_and_batch_done_comes_last(self):
        progress = {"by_method": {"convert-one": [
            {"progress": {"stage": "a", "frac": 0.5}}, {"progress": {"stage": "b"}},
            {"progress": {"frac": 1}}, {"progress": {"frac": "x"}},
            {"reply": {"ok": True, "result": {"markdown": "# Title\n", "meta": {
                "warnings": ["w1", 7, "w2"]}}}}]}}
        files = [self.file("a.txt"), self.file("b.txt")]
        s = self.session(progress)
        reply = self.start(s, files, outputProfile="obsidian")
        b = self.batch_id(reply)
        done = s.wait_done()
        s.close()
        for n, path in enumerate(files):
            item_id = "%s-%d" % (b, n)
            events = self.item_events(s, item_id)
            out = os.path.join(self.out, "ab"[n] + ".md")
            self.assertEqual(events, [
                {"id": item_id, "status": "running"},
                {"id": item_id, "status": "running", "frac": 0.5},
                {"id": item_id, "status": "running"},
                {"id": item_id, "status": "running", "frac": 1.0},
                {"id": item_id, "status": "running"},
                {"id": item_id, "status": "done", "frac": 1.0, "output_path": out,
                 "warnings": ["w1", "w2"]}])
            self.assertEqual(done["items"][n], {
                "id": item_id, "path": path, "filename": os.path.basename(path),
                "status": "done", "output_path": out, "warnings": ["w1", "w2"]})
            with open(out, encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.startswith("---\n"), text)
            self.assertTrue(text.endswith("# Title\n"), text)
        self.assertEqual(s.seen[-1]["event"], "batch:done")
        self.assertEqual(done, dict(done, done=2, failed=0, cancelled=0, cleanup_applied=False,
                                    cleanup_changes=0))
        ids = sorted(r["id"] for r in self.requests() if r["method"] == "convert-one")
        self.assertEqual(ids, ["batch-%s-0" % b, "batch-%s-1" % b])

    def test_never_more_files_converting_than_the_worker_limit(self):
        slow = {"by_method": {"convert-one": [{"sleep": 0.15}, {"default": True}]}}
        files = [self.file("f%d.txt" % n) for n in range(8)]
        # 4 processors: 2 workers.
        s = self.session(slow, processors=4)
        self.start(s, files)
        s.wait_done()
        s.close()
        self.assertEqual(self.max_concurrency(self.active_log()), 2)
        # In the program's own events too: between a row's "running" and its final status.
        open_rows, peak = set(), 0
        for e in s.events("batch:file-status"):
            if e["status"] == "running":
                open_rows.add(e["id"])
            else:
                open_rows.discard(e["id"])
            peak = max(peak, len(open_rows))
        self.assertEqual(peak, 2)

        # Little free memory lowers the count: one file at a time, in list order.
        os.remove(self.active)
        s = self.session(slow, processors=16, memory_mib=2000)
        reply = self.start(s, files)
        s.wait_done()
        s.close()
        b = self.batch_id(reply)
        expected = []
        for n in range(8):
            expected += ["+batch-%s-%d" % (b, n), "-batch-%s-%d" % (b, n)]
        self.assertEqual(self.active_log(), expected)

    def test_cancel_mid_batch_leaves_the_rest_cancelled(self):
        waiting = {"by_method": {"convert-one": [{"progress": {"frac": 0.1}},
                                                 {"wait_cancel": True}]}}
        files = [self.file("f%d.txt" % n) for n in range(6)]
        s = self.session(waiting, processors=4)
        reply = self.start(s, files)
        b = self.batch_id(reply)
        # Both workers' conversions have reached the sidecar.
        for n in range(2):
            s.wait_for(lambda l, n=n: l.get("event") == "batch:file-status" and
                       l["payload"] == {"id": "%s-%d" % (b, n), "status": "running",
                                        "frac": 0.1})
        self.assertEqual(s.call("cancel_batch")["reply"], None)
        done = s.wait_done()
        s.close()
        self.assertEqual((done["done"], done["failed"], done["cancelled"]), (0, 0, 6))
        self.assertEqual([i["status"] for i in done["items"]], ["cancelled"] * 6)
        for n in range(2, 6):
            self.assertEqual(self.item_events(s, "%s-%d" % (b, n)),
                             [{"id": "%s-%d" % (b, n), "status": "cancelled"}])
        self.assertEqual(self.outputs(), [])
        self.assertIn("cancel", [r["id"] for r in self.requests()])
        converted = [r for r in self.requests() if r["method"] == "convert-one"]
        self.assertEqual(len(converted), 2)

    def test_a_second_start_is_refused_while_one_runs(self):
        slow = {"by_method": {"convert-one": [{"sleep": 0.5}, {"default": True}]}}
        files = [self.file("a.txt"), self.file("b.txt")]
        s = self.session(slow)
        # A cancel with no batch running is answered and forgotten by the next start.
        self.assertEqual(s.call("cancel_batch")["reply"], None)
        first = self.start(s, files)
        self.assertIn("reply", first)
        for cmd in ("start_batch", "retry_failed"):
            self.assertEqual(self.start(s, files, cmd=cmd)["error"], RUNNING_ALREADY)
        done = s.wait_done()
        self.assertEqual(done["done"], 2)  # the running batch was left alone
        # Accepted again as soon as batch:done has arrived.
        again = self.start(s, files)
        self.assertIn("reply", again)
        self.assertGreater(int(self.batch_id(again)), int(self.batch_id(first)))
        self.assertEqual(s.wait_done(count=2)["done"], 2)
        s.close()
        self.assertEqual(s.count_events("batch:done"), 2)

    def test_a_lost_sidecar_fails_the_row_in_flight_and_the_rows_that_cannot_restart_it(self):
        # The first conversion takes the interpreter away and ends the sidecar with it.
        python = os.path.join(self.data, "venv", "bin", "python")
        crash = {"by_method": {"convert-one": [{"unlink": python}, {"stderr": "fatal"},
                                               {"exit": 1}]}}
        files = [self.file("a.txt"), self.file("b.txt")]
        s = self.session(crash, processors=4, memory_mib=2000)  # one file at a time
        reply = self.start(s, files)
        done = s.wait_done()
        s.close()
        b = self.batch_id(reply)
        self.assertEqual((done["done"], done["failed"], done["cancelled"]), (0, 2, 0))
        lost, unavailable = (i["error"] for i in done["items"])
        self.assertEqual(lost, {"code": "INTERNAL_ERROR", "title": "Conversion failed",
                                "detail": "Sidecar exited unexpectedly. Recent output:\nfatal",
                                "suggested_action": "Restart the app."})
        self.assertEqual((unavailable["code"], unavailable["title"],
                          unavailable["suggested_action"]),
                         ("INTERNAL_ERROR", "Sidecar unavailable", "Restart the app."))
        self.assertTrue(unavailable["detail"].startswith("Could not start background process: "),
                        unavailable["detail"])
        self.assertEqual(self.item_events(s, b + "-1"), [
            {"id": b + "-1", "status": "running"},
            {"id": b + "-1", "status": "failed", "error": unavailable}])
        # Only the first row's conversion ever reached a sidecar.
        self.assertEqual([r["id"] for r in self.requests()], ["batch-%s-0" % b])

    def test_start_fails_without_a_sidecar(self):
        os.remove(os.path.join(self.resources, "resources", "sidecar", "main.py"))
        s = self.session()
        reply = self.start(s, [self.file("a.txt")])
        s.close()
        script = os.path.join(self.resources, "resources", "sidecar", "main.py")
        self.assertEqual(reply["error"], "Sidecar script missing at %s. Re-install the app." %
                         script)
        self.assertEqual(s.count_events("batch:done"), 0)

    def test_retry_of_failed_items_is_a_new_batch(self):
        bad = self.file("bad.json", "{not json")
        good = self.file("good.txt")
        s = self.session()
        first = self.start(s, [bad, good])
        done = s.wait_done()
        self.assertEqual([i["status"] for i in done["items"]], ["failed", "done"])
        self.assertEqual(done["items"][0]["error"]["code"], "CONVERSION_FAILED")
        self.assertNotIn("warnings", done["items"][0])

        self.file("bad.json", '{"fixed": true}')
        failed = [i["path"] for i in done["items"] if i["status"] == "failed"]
        retry = self.start(s, failed, cmd="retry_failed")
        b1, b2 = self.batch_id(first), self.batch_id(retry)
        self.assertGreater(int(b2), int(b1))
        self.assertEqual(retry["reply"]["items"],
                         [{"id": b2 + "-0", "path": bad, "filename": "bad.json",
                           "status": "pending"}])
        again = s.wait_done(count=2)
        s.close()
        self.assertEqual([i["status"] for i in again["items"]], ["done"])
        self.assertEqual(self.outputs(), ["bad.md", "good.md"])


class Cleanup(Base):
    def test_changes_are_counted_over_the_batch(self):
        a = self.file("a.md", "x\nx\nx\ny\n")
        b = self.file("b.MD", "p\np\n")
        s = self.session()
        self.start(s, [a, b], cleanup={"method": "rules", "rules": {"dedup_lines": True}})
        done = s.wait_done()
        self.assertEqual((done["cleanup_applied"], done["cleanup_changes"]), (True, 3))
        with open(os.path.join(self.out, "a.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "x\ny\n")
        cleanups = [r for r in self.requests() if r["method"] == "cleanup"]
        self.assertEqual(len(cleanups), 2)
        self.assertEqual(len({r["id"] for r in cleanups}), 2)
        for r in cleanups:
            self.assertRegex(r["id"], r"^cleanup-\d+$")
            self.assertEqual(r["params"]["rules"], {"dedup_lines": True})
            self.assertEqual(r["params"]["method"], "rules")
            self.assertIn("mode", r["params"]["provider"])
        self.assertEqual(sorted(r["params"]["source_format"] for r in cleanups), ["md", "md"])

        # "none" sends nothing and reports no clean-up.
        shutil.rmtree(self.out)
        self.start(s, [a], cleanup={"method": "none"})
        done = s.wait_done(count=2)
        s.close()
        self.assertEqual((done["cleanup_applied"], done["cleanup_changes"]), (False, 0))
        self.assertEqual(len([r for r in self.requests() if r["method"] == "cleanup"]), 2)

    def test_a_failed_cleanup_keeps_the_text(self):
        refuse = {"by_method": {"cleanup": [{"reply": {"ok": False, "error": {
            "code": "CANCELLED", "title": "t", "detail": "d", "suggested_action": "a"}}}]}}
        a = self.file("a.md", "x\nx\n")
        s = self.session(refuse)
        self.start(s, [a], cleanup={"method": "rules", "rules": {"dedup_lines": True}})
        done = s.wait_done()
        s.close()
        self.assertEqual(done["items"][0]["status"], "done")
        self.assertEqual((done["cleanup_applied"], done["cleanup_changes"]), (True, 0))
        with open(os.path.join(self.out, "a.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "x\nx\n")


class Outputs(Base):
    CONVERTED = "# Report\n\n<!-- quibex:embedded-image -->\n![a](data:image/png;base64,AAAA)\n\nBody\n"
    PICTURE = bytes((i * 7 + i // 251) % 256 for i in range(6000))

    def docx(self, name="Report.docx"):
        path = os.path.join(self.inputs, name)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("[Content_Types].xml", "<Types/>")
            z.writestr("word/document.xml", "<w:document/>")
            z.writestr("word/media/image1.png", self.PICTURE)
        return path

    def scenario(self):
        return {"by_method": {"convert-one": [{"reply": {"ok": True, "result": {
            "markdown": self.CONVERTED, "meta": {"warnings": ["w"]}}}}]}}

    def read(self, *parts):
        with open(os.path.join(*parts), "rb") as f:
            return f.read()

    def test_pictures_go_beside_the_note_before_clean_up_and_front_matter(self):
        source = self.docx()
        s = self.session(self.scenario())
        self.start(s, [source], outputProfile="obsidian",
                   cleanup={"method": "rules", "rules": {"dedup_lines": True}})
        done = s.wait_done()
        s.close()
        self.assertEqual(done["items"][0]["status"], "done")
        section = ("\n\n---\n\n## Extracted Images\n\n"
                   "![image1.png](Report_assets/image1.png)")
        # Clean-up got the text with the pictures' section and without the inline image.
        cleanup = [r for r in self.requests() if r["method"] == "cleanup"]
        self.assertEqual(cleanup[0]["params"]["markdown"], "# Report\n\n\nBody\n" + section)
        self.assertEqual(cleanup[0]["params"]["source_format"], "docx")
        note = self.read(self.out, "Report.md").decode()
        self.assertTrue(note.startswith("---\n"), note)  # front matter comes last
        self.assertTrue(note.endswith("# Report\n\n\nBody\n" + section), note)
        self.assertEqual(self.outputs(), ["Report.md", "Report_assets"])
        self.assertEqual(self.read(self.out, "Report_assets", "image1.png"), self.PICTURE)

        # With extraction off nothing is copied and the text keeps its inline image.
        shutil.rmtree(self.out)
        s = self.session(self.scenario())
        self.start(s, [source], extractImages=False)
        s.wait_done()
        s.close()
        self.assertEqual(self.outputs(), ["Report.md"])
        self.assertEqual(self.read(self.out, "Report.md").decode(), self.CONVERTED)

    def test_a_knowledge_package_per_file_with_its_pictures_inside(self):
        source = self.docx()
        s = self.session(self.scenario())
        reply = self.start(s, [source, source], outputProfile="rag",
                           ragSettings={"chunkSize": 10, "chunkOverlap": 900,
                                        "chunkStrategy": "balanced", "includeManifest": True})
        done = s.wait_done()
        b = self.batch_id(reply)
        # No images folder beside the packages: the pictures are inside them.
        self.assertEqual(self.outputs(), ["Report.knowledge", "Report_2.knowledge"])
        pkg = os.path.join(self.out, "Report.knowledge")
        first = next(i for i in done["items"] if i["id"] == b + "-0")
        package = pkg if first["output_path"].startswith(pkg + os.sep) else pkg.replace(
            "Report.knowledge", "Report_2.knowledge")
        self.assertEqual(first["output_path"], os.path.join(package, "documents", "Report.md"))
        self.assertEqual(first["warnings"], ["w"])
        self.assertEqual(self.read(package, "assets", "image1.png"), self.PICTURE)
        document = self.read(package, "documents", "Report.md").decode()
        self.assertIn("## Extracted Images", document)
        chunks = self.read(package, "chunks", "chunks.jsonl").decode()
        self.assertIn("Body", chunks)
        self.assertNotIn("Extracted Images", chunks)
        manifest = json.loads(self.read(package, "manifest.json"))
        self.assertEqual(manifest["package"]["extracted_assets"], 1)
        chunking = manifest["chunking"]
        self.assertEqual((chunking["target_characters"], chunking["overlap_characters"]),
                         (400, 200))  # the recipe was normalised
        # Every file of the package was recorded as written, so it reads back; the source was not.
        for name in ("manifest.json", "README.md", "quality-report.md"):
            self.assertIn("reply", s.call("read_text_file", {"path": os.path.join(package, name)}))
        self.assertIn("reply", s.call("read_text_file", {"path": first["output_path"]}))
        self.assertEqual(s.call("read_text_file", {"path": source})["error"],
                         "Access denied: this file is outside the app's output directories.")

        # Without extraction a package has no pictures and no section.
        shutil.rmtree(self.out)
        self.start(s, [source], outputProfile="rag", extractImages=False)
        s.wait_done(count=2)
        s.close()
        package = os.path.join(self.out, "Report.knowledge")
        self.assertFalse(os.path.exists(os.path.join(package, "assets", "image1.png")))
        self.assertNotIn("Extracted Images", self.read(package, "documents", "Report.md").decode())



def picture(size, seed):
    return bytes((seed + i * 7 + i // 251) % 256 for i in range(size))


def write_zip(path, entries):
    """A DOCX-like archive; each entry is (name, bytes) or (name, chunk, repeats), the latter
    written piece by piece so that a large entry is never held whole."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("word/document.xml", "<w:document/>")
        for entry in entries:
            if len(entry) == 2:
                z.writestr(entry[0], entry[1])
                continue
            name, chunk, repeats = entry
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=True) as f:
                for _ in range(repeats):
                    f.write(chunk)
    return path


class Pictures(Base):
    CONVERTED, PICTURE = Outputs.CONVERTED, Outputs.PICTURE
    docx, scenario, read = Outputs.docx, Outputs.scenario, Outputs.read

    def links(self, markdown):
        """The extracted pictures' links of a Markdown text, as (name, target) pairs."""
        section = markdown.split("## Extracted Images\n\n", 1)
        if len(section) < 2:
            return []
        pairs = []
        for link in section[1].split("\n\n"):
            name, target = link[2:-1].split("](")
            pairs.append((name, target))
        return pairs

    def test_pictures_are_never_written_through_links(self):
        # A downloaded folder holding Report.docx and a link where its first picture goes, and a
        # second folder whose whole pictures folder is a link.
        victim = os.path.join(self.tmp.name, "victim")  # stands for ~/.bashrc
        with open(victim, "wb") as f:
            f.write(b"keep me\n")
        elsewhere = os.path.join(self.tmp.name, "elsewhere")
        os.makedirs(elsewhere)
        report = self.docx()
        assets = os.path.join(self.inputs, "Report_assets")
        os.makedirs(assets)
        os.symlink(os.path.join("..", "..", "victim"), os.path.join(assets, "image1.png"))
        os.makedirs(os.path.join(self.inputs, "sub"))
        notes = self.docx(os.path.join("sub", "Notes.docx"))
        linked = os.path.join(self.inputs, "sub", "Notes_assets")
        os.symlink(elsewhere, linked)

        s = self.session(self.scenario())
        self.start(s, [report, notes], outputRule="next_to_source")
        done = s.wait_done()
        s.close()
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"keep me\n")
        self.assertEqual(os.listdir(elsewhere), [])
        first, second = done["items"]
        # The link stays as it was; the picture took a free name and the link follows it.
        self.assertEqual((first["status"], first["warnings"]), ("done", ["w"]))
        self.assertEqual(sorted(os.listdir(assets)), ["image1.png", "image1_2.png"])
        self.assertTrue(os.path.islink(os.path.join(assets, "image1.png")))
        self.assertEqual(self.read(assets, "image1_2.png"), self.PICTURE)
        self.assertEqual(self.links(self.read(first["output_path"]).decode()),
                         [("image1_2.png", "Report_assets/image1_2.png")])
        # A linked pictures folder: the Markdown without pictures, and a warning saying why.
        self.assertEqual(second["status"], "done")
        self.assertEqual(second["warnings"], [
            "w", "Pictures were not copied: the pictures folder %s is a symbolic link." % linked])
        self.assertEqual(self.read(second["output_path"]).decode(), self.CONVERTED)
        self.assertEqual(self.item_events(s, second["id"])[-1]["warnings"], second["warnings"])

    def test_outputs_never_take_each_others_pictures(self):
        one, two = picture(6000, 1), picture(7000, 2)
        docx = write_zip(os.path.join(self.inputs, "Report.docx"),
                         [("word/media/image1.png", one)])
        pptx = write_zip(os.path.join(self.inputs, "Report.pptx"),
                         [("ppt/media/image1.png", two)])
        assets = os.path.join(self.out, "Report_assets")
        # A second batch into the same folder finds the pictures it would copy already there.
        for round_ in range(2):
            s = self.session(self.scenario())
            self.start(s, [docx, pptx])
            done = s.wait_done()
            s.close()
            for item, expected in zip(done["items"], (one, two)):
                with self.subTest(round=round_, source=item["filename"]):
                    self.assertEqual(item["status"], "done")
                    [(name, target)] = self.links(self.read(item["output_path"]).decode())
                    self.assertEqual(target, "Report_assets/" + name)
                    self.assertEqual(self.read(self.out, target), expected)
            self.assertEqual(sorted(os.listdir(assets)), ["image1.png", "image1_2.png"])
        self.assertEqual(len([n for n in self.outputs() if n.endswith(".md")]), 4)

    def test_a_decompression_bomb_stops_at_the_cap(self):
        # Two entries of 80 MiB of zeros (a few hundred KB packed) and one real picture.
        source = write_zip(os.path.join(self.inputs, "Report.docx"), [
            ("word/media/image1.png", bytes(1 << 20), 80),
            ("word/media/image2.png", b"\x01" * (1 << 20), 80),
            ("word/media/image3.png", self.PICTURE)])
        self.assertLess(os.path.getsize(source), 2 << 20)
        s = self.session(self.scenario())
        self.start(s, [source])
        done = s.wait_done()
        s.close()
        item = done["items"][0]
        self.assertEqual(item["status"], "done")
        self.assertEqual(item["warnings"], ["w", "Skipped 2 pictures larger than 64 MiB each."])
        self.assertEqual(os.listdir(os.path.join(self.out, "Report_assets")), ["image3.png"])
        self.assertEqual(self.links(self.read(item["output_path"]).decode()),
                         [("image3.png", "Report_assets/image3.png")])

        # A knowledge package copies its pictures into assets/ under the same caps.
        shutil.rmtree(self.out)
        s = self.session(self.scenario())
        self.start(s, [source], outputProfile="rag")
        item = s.wait_done()["items"][0]
        s.close()
        self.assertEqual(item["warnings"], ["w", "Skipped 2 pictures larger than 64 MiB each."])
        package = os.path.join(self.out, "Report.knowledge")
        self.assertEqual(os.listdir(os.path.join(package, "assets")), ["image3.png"])
        self.assertTrue(self.read(item["output_path"]).decode().endswith(
            "![image3.png](../assets/image3.png)"))

    def test_a_picture_that_cannot_be_written_is_told_about_and_loses_nothing(self):
        # A name over the file system's 255 bytes, and a picture cut off at the file-size limit,
        # each beside one that copies fine.
        fine = picture(6000, 9)
        long_name = write_zip(os.path.join(self.inputs, "Long.docx"), [
            ("word/media/" + "n" * 300 + ".png", picture(6000, 1)),
            ("word/media/ok.png", fine)])
        big = write_zip(os.path.join(self.inputs, "Big.docx"), [
            ("word/media/big.png", picture(100 * 1024, 2)),
            ("word/media/ok.png", fine)])
        too_long = "Skipped 1 picture that could not be written: File name too long."
        too_large = "Skipped 1 picture that could not be written: File too large."
        s = self.session(self.scenario(), preexec_fn=file_size_limit(64 * 1024))
        self.start(s, [long_name, big])
        done = s.wait_done()
        self.start(s, [long_name], outputProfile="rag")
        package = s.wait_done(count=2)["items"][0]
        s.close()
        section = "\n\n---\n\n## Extracted Images\n\n![ok.png](%s/ok.png)"
        for item, stem, warning in zip(done["items"], ("Long", "Big"), (too_long, too_large)):
            with self.subTest(stem):
                self.assertEqual((item["status"], item["warnings"]), ("done", ["w", warning]))
                self.assertEqual(self.item_events(s, item["id"])[-1]["warnings"], item["warnings"])
                # The inline image stays beside the link to the picture that was copied.
                self.assertEqual(self.read(item["output_path"]).decode(),
                                 self.CONVERTED + section % (stem + "_assets"))
                self.assertEqual(os.listdir(os.path.join(self.out, stem + "_assets")), ["ok.png"])
        self.assertEqual((package["status"], package["warnings"]), ("done", ["w", too_long]))
        self.assertTrue(self.read(package["output_path"]).decode().endswith(
            self.CONVERTED + section % "../assets"))
        self.assertEqual(os.listdir(os.path.join(self.out, "Long.knowledge", "assets")),
                         ["ok.png"])

    def test_a_row_whose_output_is_not_written_leaves_none_of_its_pictures_behind(self):
        # Four pictures are copied, then the note's write stops at the file-size limit (as a
        # full disk would stop it).
        pictures = [picture(6000, n) for n in range(4)]
        source = write_zip(os.path.join(self.inputs, "Report.docx"), [
            ("word/media/image%d.png" % n, data) for n, data in enumerate(pictures)])
        too_long = {"by_method": {"convert-one": [{"reply": {"ok": True, "result": {
            "markdown": "x" * (100 * 1024)}}}]}}
        failed = dict(WRITE_FAILED, detail="Write failed: File too large")
        assets = os.path.join(self.out, "Report_assets")
        victim = os.path.join(self.tmp.name, "victim")
        with open(victim, "wb") as f:
            f.write(b"keep me\n")
        s = self.session(too_long, preexec_fn=file_size_limit(64 * 1024))
        self.start(s, [source])
        first = s.wait_done()["items"][0]
        # The folder this row made goes with its pictures.
        self.assertEqual((first["status"], first["error"]), ("failed", failed))
        self.assertEqual(self.outputs(), [])

        # A folder that was there keeps what it held: a picture of the same bytes that the row
        # used as it was, another file, and a link where a picture would go (the picture took
        # the next name, and only that file goes).
        os.makedirs(assets)
        with open(os.path.join(assets, "image0.png"), "wb") as f:
            f.write(pictures[0])
        with open(os.path.join(assets, "notes.txt"), "wb") as f:
            f.write(b"mine\n")
        os.symlink(victim, os.path.join(assets, "image1.png"))
        self.start(s, [source], cmd="retry_failed")
        second = s.wait_done(count=2)["items"][0]
        s.close()
        self.assertEqual((second["status"], second["error"]), ("failed", failed))
        self.assertEqual(self.outputs(), ["Report_assets"])
        self.assertEqual(sorted(os.listdir(assets)), ["image0.png", "image1.png", "notes.txt"])
        self.assertEqual(self.read(assets, "image0.png"), pictures[0])
        self.assertEqual(os.readlink(os.path.join(assets, "image1.png")), victim)
        self.assertEqual(self.read(victim), b"keep me\n")

    def test_a_cancel_stops_the_picture_copy(self):
        # The sidecar answers the conversion only after the cancel has reached it: the row then
        # ends done (the conversion succeeded), but no picture is copied any more.
        late = {"by_method": {"convert-one": [
            {"progress": {"frac": 0.1}}, {"wait_for_request": "cancel"},
            {"reply": {"ok": True, "result": {"markdown": self.CONVERTED,
                                              "meta": {"warnings": ["w"]}}}}]}}
        source = write_zip(os.path.join(self.inputs, "Report.docx"),
                           [("word/media/image%d.png" % n, picture(6000, n)) for n in range(5)])
        s = self.session(late)
        reply = self.start(s, [source])
        b = self.batch_id(reply)
        s.wait_for(lambda l: l.get("event") == "batch:file-status" and
                   l["payload"] == {"id": b + "-0", "status": "running", "frac": 0.1})
        self.assertEqual(s.call("cancel_batch")["reply"], None)
        done = s.wait_done()
        s.close()
        item = done["items"][0]
        self.assertEqual(item["status"], "done")
        self.assertEqual(item["warnings"],
                         ["w", "Copying the pictures stopped: the batch was cancelled."])
        self.assertEqual(self.outputs(), ["Report.md"])
        self.assertEqual(self.read(item["output_path"]).decode(), self.CONVERTED)

    def test_a_fifo_named_like_a_document_does_not_hold_the_batch(self):
        # The file passes the pre-flight and is swapped for a FIFO while the sidecar converts it.
        fifo = self.docx("x.docx")
        swapped = os.path.join(self.tmp.name, "swapped")
        held = {"by_method": {"convert-one": [{"wait_for_path": swapped}] +
                              self.scenario()["by_method"]["convert-one"]}}
        s = self.session(held)
        reply = self.start(s, [fifo, self.docx()])
        self.assertEqual([i["status"] for i in reply["reply"]["items"]], ["pending", "pending"])
        os.remove(fifo)
        os.mkfifo(fifo)
        with open(swapped, "w", encoding="utf-8"):
            pass
        # Nothing ever writes to the FIFO: a blocking open would hold its row for good.
        done = s.wait_done(timeout=30)
        s.close()
        self.assertEqual([i["status"] for i in done["items"]], ["done", "done"])
        self.assertEqual(self.read(self.out, "x.md").decode(), self.CONVERTED)
        self.assertEqual(self.outputs(), ["Report.md", "Report_assets", "x.md"])


class Placement(Base):
    CONVERTED, PICTURE = Outputs.CONVERTED, Outputs.PICTURE
    docx, read = Outputs.docx, Outputs.read

    def write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def tree(self, folder):
        out = []
        for base, dirs, files in os.walk(folder):
            out += [os.path.relpath(os.path.join(base, n), folder) for n in dirs + files]
        return sorted(out)

    def test_mirrored_outputs_stay_in_the_output_folder(self):
        root = self.tmp.name
        one = self.file("one.txt", "one\n")
        three = self.write(os.path.join(self.inputs, "sub", "three.txt"), "three\n")
        self.write(os.path.join(root, "victim", "two.txt"), "two\n")
        cases = [
            # A source reached through "..": the root holds both folders it names.
            ([one, os.path.join(self.inputs, "..", "victim", "two.txt")],
             {"in/one.md": "one\n", "victim/two.md": "two\n"}),
            # A relative path (from the driver's working folder) beside an absolute one.
            ([os.path.join("in", "sub", "three.txt"), one],
             {"sub/three.md": "three\n", "one.md": "one\n"}),
            ([three, os.path.join("in", "one.txt")],
             {"sub/three.md": "three\n", "one.md": "one\n"}),
        ]
        s = self.session(cwd=root)
        for n, (files, expected) in enumerate(cases):
            with self.subTest(files=files):
                out = os.path.join(root, "out%d" % n)
                self.start(s, files, outputRule="mirror_tree", outputFolder=out)
                done = s.wait_done(count=n + 1)
                self.assertEqual([i["status"] for i in done["items"]], ["done", "done"])
                self.assertEqual(sorted(i["output_path"] for i in done["items"]),
                                 sorted(os.path.join(out, name) for name in expected))
                for name, text in expected.items():
                    with open(os.path.join(out, name), encoding="utf-8") as f:
                        self.assertEqual(f.read(), text)
        s.close()
        # Nothing was written beside a source or anywhere else outside the output folders.
        self.assertEqual(self.tree(self.inputs), ["one.txt", "sub", "sub/three.txt"])
        self.assertEqual(self.tree(os.path.join(root, "victim")), ["two.txt"])

    def test_an_output_folder_swapped_for_a_link_mid_batch_is_not_followed(self):
        # The first file is held at the sidecar until the output folder has been moved away and
        # a link to another folder put in its place: every output of the batch, its pictures and
        # packages too, still lands in the folder the batch opened, reported under its path.
        os.makedirs(os.path.join(self.inputs, "x"))
        os.makedirs(os.path.join(self.inputs, "y"))
        report = self.docx(os.path.join("x", "Report.docx"))
        notes = self.docx(os.path.join("y", "Notes.docx"))
        cases = [
            ("fixed_folder", "standard", ["Notes.md", "Notes_assets", "Report.md",
                                          "Report_assets"]),
            ("fixed_folder", "rag", ["Notes.knowledge", "Report.knowledge"]),
            ("mirror_tree", "standard", ["x", "y"]),
        ]
        for n, (rule, profile, top) in enumerate(cases):
            with self.subTest(rule=rule, profile=profile):
                out = os.path.join(self.tmp.name, "out%d" % n)
                moved = out + "-moved"
                elsewhere = os.path.join(self.tmp.name, "elsewhere%d" % n)
                swapped = os.path.join(self.tmp.name, "swapped%d" % n)
                os.makedirs(out)
                os.makedirs(elsewhere)
                held = {"by_method": {"convert-one": [
                    {"progress": {"frac": 0.1}}, {"wait_for_path": swapped},
                    {"reply": {"ok": True, "result": {"markdown": self.CONVERTED}}}]}}
                # Little free memory: one file at a time, in list order.
                s = self.session(held, processors=16, memory_mib=2000)
                reply = self.start(s, [report, notes], outputFolder=out, outputRule=rule,
                                   outputProfile=profile)
                b = self.batch_id(reply)
                s.wait_for(lambda l, b=b: l.get("event") == "batch:file-status" and
                           l["payload"] == {"id": b + "-0", "status": "running", "frac": 0.1})
                os.rename(out, moved)
                os.symlink(elsewhere, out)
                with open(swapped, "w", encoding="utf-8"):
                    pass
                done = s.wait_done()
                s.close()
                self.assertEqual([i["status"] for i in done["items"]], ["done", "done"])
                self.assertEqual(self.tree(elsewhere), [])
                self.assertEqual(sorted(os.listdir(moved)), top)
                for item in done["items"]:
                    self.assertTrue(item["output_path"].startswith(out + os.sep), item)
                    landed = os.path.join(moved, os.path.relpath(item["output_path"], out))
                    text = self.read(landed).decode()
                    self.assertIn("## Extracted Images", text)
                    link = text.rsplit("](", 1)[1].rstrip(")")
                    self.assertEqual(self.read(os.path.dirname(landed), link), self.PICTURE)

    def test_an_output_path_that_is_not_text_fails_its_row_before_anything_is_written(self):
        # A source reached through a link whose target's name is not UTF-8: mirrored, its output
        # would lie under out/real\xff/sub, a path the page could only show as another one.
        real = os.fsencode(self.tmp.name) + b"/real\xff"
        os.makedirs(real + b"/sub")
        with open(real + b"/sub/Report.docx", "wb") as f:
            with zipfile.ZipFile(f, "w") as z:
                z.writestr("word/media/image1.png", self.PICTURE)
        os.symlink(real, os.fsencode(os.path.join(self.inputs, "linked")))
        source = os.path.join(self.inputs, "linked", "sub", "Report.docx")
        ok = self.file("ok.txt")
        refused = {"code": "INTERNAL_ERROR", "title": "Could not write output file",
                   "detail": "Cannot create output folder: a folder name on its path is not "
                             "valid UTF-8 text (such as the target of a linked folder), so the "
                             "output could not be shown or opened.",
                   "suggested_action": "Rename that folder, or choose another output rule."}
        s = self.session({"by_method": {"convert-one": [
            {"reply": {"ok": True, "result": {"markdown": self.CONVERTED}}}]}})
        for n, profile in enumerate(("standard", "rag")):
            with self.subTest(profile):
                reply = self.start(s, [source, ok], outputRule="mirror_tree",
                                   outputProfile=profile)
                done = s.wait_done(count=n + 1)
                b = self.batch_id(reply)
                bad, good = done["items"]
                self.assertEqual((bad["status"], bad.get("error")), ("failed", refused))
                self.assertNotIn("output_path", bad)
                self.assertEqual(self.item_events(s, b + "-0")[-1],
                                 {"id": b + "-0", "status": "failed", "error": refused})
                self.assertEqual(good["status"], "done")
                self.assertTrue(good["output_path"].startswith(os.path.join(self.out, "in", "ok")))
        s.close()
        # Nothing was made for the refused rows, pictures included.
        self.assertEqual(os.listdir(self.out), ["in"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.out, "in"))),
                         ["ok.knowledge", "ok.md"])

    def test_a_write_cut_off_at_the_file_size_limit_leaves_no_output(self):
        text = "".join("line %d of a long converted text\n" % n for n in range(8000))
        big = self.file("big.txt", text)
        small = self.file("small.txt", "short\n")
        # The driver's writes stop at 64 KiB, well inside the big file's text.
        s = self.session(preexec_fn=file_size_limit(64 * 1024))
        self.start(s, [big, small])
        done = s.wait_done()
        s.close()
        self.assertEqual(s.proc.returncode, 0)  # the limit failed a write, it ended nothing
        cut, whole = done["items"]
        self.assertEqual((cut["status"], cut["error"]),
                         ("failed", dict(WRITE_FAILED, detail="Write failed: File too large")))
        self.assertEqual(whole["status"], "done")
        # No part of big.md under its name, and no temporary file either.
        self.assertEqual(self.outputs(), ["small.md"])

        # Without the limit the retry takes the name itself, not big_2.md.
        s = self.session()
        self.start(s, [big], cmd="retry_failed")
        done = s.wait_done()
        s.close()
        self.assertEqual(done["items"][0]["output_path"], os.path.join(self.out, "big.md"))
        self.assertEqual(self.outputs(), ["big.md", "small.md"])
        with open(os.path.join(self.out, "big.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), text)


class Stress(Base):
    def test_a_thousand_files_with_the_sidecar_killed_three_times(self):
        count = 1000
        files = []
        for n in range(count):
            files.append(self.file("f%04d.txt" % n, "file %d\n" % n))
        s = self.session(processors=8)
        started = time.monotonic()
        reply = self.start(s, files)
        b = self.batch_id(reply)
        kills = 0
        for threshold in (150, 450, 750):
            s.wait_for(lambda l: l.get("event") == "batch:file-status" and
                       l["payload"]["status"] in FINAL and
                       int(l["payload"]["id"].split("-")[1]) >= threshold, timeout=120)
            os.kill(self.sidecar_pids()[-1], signal.SIGKILL)
            kills += 1
        done = s.wait_done(timeout=180)
        # The slot is free again: another batch starts and ends.
        self.assertIn("reply", self.start(s, [files[0]], outputFolder=self.out + "-after"))
        s.wait_done(count=2)
        s.close()
        print("stress batch: %.1f s" % (time.monotonic() - started), file=sys.stderr)

        self.assertEqual(s.count_events("batch:done"), 2)
        self.assertEqual(kills, 3)
        self.assertGreaterEqual(len(self.sidecar_pids()), 4)
        statuses = [i["status"] for i in done["items"]]
        self.assertTrue(all(st in ("done", "failed") for st in statuses), set(statuses))
        self.assertEqual(done["done"] + done["failed"], count)
        self.assertGreater(done["failed"], 0)  # conversions in flight died with the sidecar
        self.assertGreater(done["done"], count // 2)
        for item in done["items"]:
            if item["status"] == "failed":
                self.assertEqual(item["error"]["code"], "INTERNAL_ERROR")
                self.assertNotIn("output_path", item)
        # Exactly the outputs of the rows that are done, each whole.
        written = {i["output_path"]: int(i["id"].split("-")[1])
                   for i in done["items"] if i["status"] == "done"}
        self.assertEqual(sorted(os.path.join(self.out, n) for n in self.outputs()),
                         sorted(written))
        for path, n in written.items():
            with open(path, encoding="utf-8") as f:
                self.assertEqual(f.read(), "file %d\n" % n)
        # Every row announced its end exactly once.
        finals = [e["id"] for e in s.events("batch:file-status")
                  if e["status"] in FINAL and e["id"].startswith(b + "-")]
        self.assertEqual(sorted(finals), sorted(i["id"] for i in done["items"]))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
