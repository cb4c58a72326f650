#!/usr/bin/env python3
"""The file, folder and legal-documents commands as the front end sees them, through the headless
command driver, on trees built here: deep nesting, links to a folder and to a file, a name that
is not UTF-8, upper- and lower-case extensions, names without an extension."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

DRIVER = sys.argv[1] if len(sys.argv) > 1 else None
RESOURCES = sys.argv[2] if len(sys.argv) > 2 else None
DENIED = "Access denied: this file is outside the app's output directories."


def run(calls, app_data, resources=None, dialogs=None):
    args = [DRIVER, "--app-data", app_data, "--resources", resources or app_data]
    if dialogs is not None:
        args += ["--dialogs", json.dumps(dialogs)]
    text = "".join(json.dumps(c) + "\n" for c in calls)
    proc = subprocess.run(args, input=text.encode(), capture_output=True, timeout=60)
    assert proc.returncode == 0, (proc.returncode, proc.stderr.decode())
    return [json.loads(line) for line in proc.stdout.decode().splitlines()]


def answer(line):
    """A reply line's value, or ("error", text)."""
    return line["reply"] if "reply" in line else ("error", line["error"])


def write(path, content=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


class Tree(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)

    def tearDown(self):
        # rm walks by directory handles, so it also removes trees deeper than the path limit.
        subprocess.run(["rm", "-rf", self.root], check=False)
        self.tmp.cleanup()

    def p(self, *parts):
        return os.path.join(self.root, *parts)

    def call(self, cmd, args=None, **kw):
        lines = run([{"cmd": cmd, "args": args or {}}], self.data, **kw)
        replies = [l for l in lines if "cmd" in l]
        self.assertEqual(len(replies), 1, lines)
        return answer(replies[0]), lines


class ListingAndDescribing(Tree):
    def build(self):
        write(self.p("other", "c.pdf"), b"ccc")
        write(self.p("in", "Report.PDF"), b"12345")
        write(self.p("in", "lower.docx"))
        write(self.p("in", "Mixed.Md"))
        write(self.p("in", "README"))
        write(self.p("in", "LICENSE."))
        write(self.p("in", ".pdf"))
        write(self.p("in", "archive.tar.XLSX"))
        write(os.fsencode(self.p("in")) + b"/bad\xff.md")
        write(self.p("in", "sub", "song.MP3"))
        os.symlink(self.p("other"), self.p("in", "link-dir"))
        os.symlink(self.p("other", "c.pdf"), self.p("in", "link-file.pdf"))
        deep = self.p("in")
        for level in range(1, 36):
            deep = os.path.join(deep, f"d{level}")
            write(os.path.join(deep, f"at{level}.txt"))

    def test_folders_are_walked_32_levels_deep_without_links(self):
        self.build()
        inn = self.p("in")
        reply, _ = self.call("list_files", {"paths": [inn]})
        # bad\xff.md is left out: its name is not UTF-8.
        expected = {inn + "/Report.PDF", inn + "/lower.docx", inn + "/Mixed.Md",
                    inn + "/archive.tar.XLSX", inn + "/sub/song.MP3"}
        deep = inn
        for level in range(1, 33):
            deep += f"/d{level}"
            expected.add(deep + f"/at{level}.txt")
        self.assertEqual(sorted(reply), sorted(expected))
        self.assertEqual(len(reply), len(expected))

    def test_arguments_keep_their_order_links_given_directly_are_followed(self):
        self.build()
        inn = self.p("in")
        reply, _ = self.call("list_files", {"paths": [
            inn + "/link-file.pdf", inn + "/link-dir", inn + "/README", self.p("missing.pdf"),
            inn + "/Report.PDF", inn + "/sub/", inn + "/Report.PDF", inn + "/.pdf"]})
        self.assertEqual(reply, [inn + "/link-file.pdf", inn + "/link-dir/c.pdf",
                                 inn + "/Report.PDF", inn + "/sub/song.MP3", inn + "/Report.PDF"])

    def test_stat_describes_each_path_from_its_text(self):
        self.build()
        inn = self.p("in")
        paths = [inn + "/Report.PDF", inn + "/link-file.pdf", inn + "/README", inn + "/LICENSE.",
                 inn + "/.pdf", inn + "/bad\ufffd.md", self.p("nope", "x.Docx"), "/", inn + "/.."]
        reply, _ = self.call("stat_files", {"paths": paths})
        self.assertEqual(reply, [
            {"path": paths[0], "name": "Report.PDF", "ext": "PDF", "size": 5},
            {"path": paths[1], "name": "link-file.pdf", "ext": "PDF", "size": 3},
            {"path": paths[2], "name": "README", "ext": "", "size": 1},
            {"path": paths[3], "name": "LICENSE.", "ext": "", "size": 1},
            {"path": paths[4], "name": ".pdf", "ext": "", "size": 1},
            {"path": paths[5], "name": "bad\ufffd.md", "ext": "MD", "size": 0},
            {"path": paths[6], "name": "x.Docx", "ext": "DOCX", "size": 0},
            {"path": "/", "name": "/", "ext": "", "size": os.stat("/").st_size},
            {"path": paths[8], "name": paths[8], "ext": "", "size": os.stat(paths[8]).st_size},
        ])
        self.assertEqual(list(reply[0].keys()), ["path", "name", "ext", "size"])

    def test_a_file_where_a_folder_was_expected_fails_the_walk(self):
        write(self.p("in", "a.md"))
        reply, _ = self.call("list_files", {"paths": [self.p("in")]})
        self.assertEqual(len(reply), 1)
        # A folder that cannot be listed fails the whole call (here: a path too long to open).
        name = "z" * 250
        fd = os.open(self.p("in"), os.O_RDONLY)
        for _ in range(18):
            os.mkdir(name, dir_fd=fd)
            nxt = os.open(name, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nxt
        os.close(fd)
        reply, _ = self.call("list_files", {"paths": [self.p("in")]})
        self.assertEqual(reply, ("error", "Cannot read directory: File name too long"))


class ReadingBack(Tree):
    def test_access_is_judged_by_the_canonical_target(self):
        write(os.path.join(self.data, "note.md"), "\ufeff# Note\r\n".encode())
        write(os.path.join(self.data, "latin1.txt"), b"caf\xe9")
        os.makedirs(os.path.join(self.data, "folder"))
        write(self.p("data2", "sibling.md"), b"sibling")
        write(self.p("outside", "secret.md"), b"secret")
        os.symlink(self.p("outside"), os.path.join(self.data, "out-link"))
        os.symlink(self.data, self.p("outside", "in-link"))
        os.symlink(os.path.join(self.data, "note.md"), self.p("outside", "note-link.md"))
        note = "\ufeff# Note\r\n"
        cases = [
            (self.p("data", "note.md"), note),
            (self.p("outside", "..", "data", "note.md"), note),
            (self.p("outside", "in-link", "note.md"), note),
            (self.p("outside", "note-link.md"), note),
            (self.p("outside", "secret.md"), ("error", DENIED)),
            (self.p("data", "..", "outside", "secret.md"), ("error", DENIED)),
            (self.p("data", "out-link", "secret.md"), ("error", DENIED)),
            (self.p("data2", "sibling.md"), ("error", DENIED)),
            (self.p("data", "folder"), ("error", "Could not read file: Is a directory")),
            (self.p("outside", "missing.md"), ("error", "Could not read file: No such file or directory")),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(self.call("read_text_file", {"path": path})[0], expected)
        reply, _ = self.call("read_text_file", {"path": self.p("data", "latin1.txt")})
        self.assertEqual(reply[0], "error")
        self.assertTrue(reply[1].startswith("Could not read file: "), reply)

    def test_the_configured_output_folder_is_read_afresh(self):
        write(self.p("outputs", "done.md"), b"done")
        write(self.p("outputs-old", "old.md"), b"old")
        target = self.p("outputs", "done.md")
        self.assertEqual(self.call("read_text_file", {"path": target})[0], ("error", DENIED))
        config = os.path.join(self.data, "config.json")
        for folder, path, expected in [
            (self.p("outputs"), target, "done"),
            # Whole components only: "outputs" does not admit "outputs-old".
            (self.p("outputs"), self.p("outputs-old", "old.md"), ("error", DENIED)),
            # A configured folder that does not exist is skipped, not an error.
            (self.p("missing"), target, ("error", DENIED)),
        ]:
            with open(config, "w", encoding="utf-8") as f:
                json.dump({"output_folder": folder}, f)
            with self.subTest(folder=folder, path=path):
                self.assertEqual(self.call("read_text_file", {"path": path})[0], expected)


class PickersAndOpening(Tree):
    def test_pickers(self):
        calls = [{"cmd": "pick_file"}, {"cmd": "pick_file"}, {"cmd": "pick_folder"},
                 {"cmd": "pick_folder"}]
        lines = run(calls, self.data, dialogs=[["/home/u/a.pdf"], None, ["/home/u/out"],
                                                {"error": "gone"}])
        replies = [answer(l) for l in lines if "cmd" in l]
        self.assertEqual(replies, ["/home/u/a.pdf", None, "/home/u/out", ("error", "Dialog error: gone")])
        dialogs = [l["options"] for l in lines if "dialog" in l]
        self.assertEqual(dialogs[0]["title"], "Open File")
        self.assertEqual([f["name"] for f in dialogs[0]["filters"]], ["Supported files", "All files"])
        self.assertEqual(len(dialogs[0]["filters"][0]["extensions"]), 25)
        self.assertEqual(dialogs[2]["title"], "Choose output folder")

    def test_open_folder_opens_the_folder_of_a_file(self):
        write(self.p("out", "a.md"))
        lines = run([{"cmd": "open_folder", "args": {"path": self.p("out", "a.md")}},
                     {"cmd": "open_folder", "args": {"path": self.p("out")}}], self.data)
        uri = "file://" + os.path.realpath(self.p("out"))
        self.assertEqual([l["open"] for l in lines if "open" in l], [uri, uri])
        self.assertEqual([answer(l) for l in lines if "cmd" in l], [None, None])


class HostileInput(Tree):
    """What a careless or hostile page may hand the file commands: each call answers at once, and
    nothing but a regular file in an allowed area is read, nothing but a local folder opened."""

    def calls(self, calls):
        lines = run(calls, self.data)
        return [answer(l) for l in lines if "cmd" in l], [l["open"] for l in lines if "open" in l]

    def test_a_path_holding_a_nul_names_no_file(self):
        # Seen only up to the NUL, "in" would be walked again at every level of its sub-folder.
        write(self.p("in", "a.md"), b"12")
        write(self.p("in", "sub", "b.md"))
        write(os.path.join(self.data, "note.md"), b"note")
        inn = self.p("in")
        replies, opened = self.calls([
            {"cmd": "list_files", "args": {"paths": [inn + "\0", inn + "\0/sub", inn + "/a.md\0",
                                                     "/etc\0", inn + "/a.md"]}},
            {"cmd": "stat_files", "args": {"paths": [inn + "/a.md\0", inn + "/a.md"]}},
            {"cmd": "read_text_file", "args": {"path": os.path.join(self.data, "note.md\0")}},
            {"cmd": "read_text_file", "args": {"path": os.path.join(self.data, "note.md")}},
            {"cmd": "open_folder", "args": {"path": inn + "\0"}},
        ])
        self.assertEqual(replies, [
            [inn + "/a.md"],
            [{"path": inn + "/a.md\0", "name": "a.md\0", "ext": "MD\0", "size": 0},
             {"path": inn + "/a.md", "name": "a.md", "ext": "MD", "size": 2}],
            ("error", "Could not read file: No such file or directory"),
            "note",
            ("error", "Could not open folder: No such file or directory"),
        ])
        self.assertEqual(opened, [])

    def test_a_name_that_is_not_utf8_never_stands_for_another_file(self):
        # Shown to the page, bad\xff.md would read bad\ufffd.md, which is another file here.
        inn = self.p("in")
        raw = os.fsencode(inn)
        write(raw + b"/bad\xff.md", b"not me")
        write(raw + b"/sub\xff/inner.txt")
        write(self.p("in", "bad\ufffd.md"), b"real")
        write(self.p("in", "ok.txt"))
        folder_url = "file://" + inn.replace("%", "%25")
        lines = run([{"cmd": "list_files", "args": {"paths": [inn]}},
                     {"cmd": "pick_file"}, {"cmd": "pick_file"}, {"cmd": "pick_folder"}],
                    self.data, dialogs=[[folder_url + "/bad%FF.md"],
                                        [folder_url + "/bad%EF%BF%BD.md"],
                                        [folder_url + "/sub%FF"]])
        listed, bad, real, folder = [answer(l) for l in lines if "cmd" in l]
        self.assertEqual(sorted(listed), [inn + "/bad\ufffd.md", inn + "/ok.txt"])
        self.assertEqual((bad, real, folder), (None, inn + "/bad\ufffd.md", None))

    def test_read_back_takes_regular_files_only_and_unreadable_settings_are_defaults(self):
        os.mkfifo(os.path.join(self.data, "fifo"))
        huge = os.path.join(self.data, "huge.md")
        with open(huge, "wb") as f:
            f.truncate((256 << 20) + 1)  # sparse: no disk space taken
        write(os.path.join(self.data, "note.md"), b"note")
        # The settings file cannot be read: a folder stands in its place.
        os.makedirs(os.path.join(self.data, "config.json", "inside"))
        replies, _ = self.calls([
            {"cmd": "read_text_file", "args": {"path": os.path.join(self.data, "fifo")}},
            {"cmd": "read_text_file", "args": {"path": os.path.join(self.data, "fifo")}},
            {"cmd": "read_text_file", "args": {"path": huge}},
            {"cmd": "read_text_file", "args": {"path": os.path.join(self.data, "note.md")}},
            {"cmd": "get_config"},
        ])
        self.assertEqual(replies[:4], [
            ("error", "Could not read file: not a regular file"),
            ("error", "Could not read file: not a regular file"),
            ("error", "Could not read file: File too large"),
            "note",
        ])
        self.assertEqual(replies[4]["locale"], "zh-CN")

    def test_open_folder_opens_local_folders_only(self):
        odd = self.p("out #1 %20 caf\u00e9")
        write(os.path.join(odd, "a.md"))
        os.symlink(os.path.join(odd, "a.md"), self.p("link.md"))
        os.mkfifo(self.p("fifo"))
        refused = "Could not open folder: No such file or directory"
        cases = [
            (os.path.join(odd, "a.md"), None),
            (odd + "/", None),
            (self.p("link.md"), None),  # the link's own folder
            ("https://example.com/", ("error", refused)),
            ("smb://server/share", ("error", refused)),
            ("file:///etc", ("error", refused)),
            ("mailto:a@example.com", ("error", refused)),
            (self.p("missing"), ("error", refused)),
            (self.p("fifo"), ("error", "Could not open folder: Not a directory")),
        ]
        replies, opened = self.calls(
            [{"cmd": "open_folder", "args": {"path": path}} for path, _ in cases])
        self.assertEqual(replies, [expected for _, expected in cases])
        root = os.path.realpath(self.root)
        self.assertEqual(opened, ["file://" + root + "/out%20%231%20%2520%20caf%C3%A9",
                                  "file://" + root + "/out%20%231%20%2520%20caf%C3%A9",
                                  "file://" + root])

    def test_stat_gives_a_folder_the_size_its_metadata_reports(self):
        write(self.p("in", "a.md"))
        size = os.stat(self.p("in")).st_size
        if size == 0:
            self.skipTest("this file system reports no size for folders")
        replies, _ = self.calls([{"cmd": "stat_files", "args": {"paths": [self.p("in")]}}])
        self.assertEqual(replies, [[{"path": self.p("in"), "name": "in", "ext": "", "size": size}]])


class LegalDocuments(Tree):
    def test_the_installed_documents(self):
        reply, _ = self.call("get_legal_documents", resources=RESOURCES)
        self.assertEqual(list(reply.keys()), ["license", "notice", "privacy", "third_party", "services"])
        with open(os.path.join(RESOURCES, "licenses", "PRIVACY.md"), encoding="utf-8", newline="") as f:
            self.assertEqual(reply["privacy"], f.read())
        self.assertTrue(reply["license"].startswith("MIT License\n\nCopyright (c) 2026 Tolvendirk"))

    def test_the_first_missing_document_is_reported(self):
        res = self.p("res")
        for name in ["Quibex-OSS-LICENSE.txt", "PRIVACY.md", "THIRD-PARTY-LICENSES.md"]:
            write(os.path.join(res, "licenses", name), b"text")
        reply, _ = self.call("get_legal_documents", resources=res)
        self.assertEqual(reply, ("error", "Could not read NOTICE.txt: No such file or directory"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
