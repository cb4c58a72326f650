#!/usr/bin/env python3
"""save_markdown as the front end uses it, through the headless command driver with scripted
dialog answers: a Markdown file (with the pictures of a DOCX made here copied beside it) and a
knowledge package folder, then read_text_file of what was written. Run on a bus without a
credential store (keyring_session.sh none):
    save_markdown_test.py DRIVER"""

import io
import json
import os
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

DRIVER = sys.argv[1]
DENIED = "Access denied: this file is outside the app's output directories."
MISSING = "Knowledge package manifest is missing."


def picture(size, seed):
    return bytes((seed + i * 7 + i // 251) % 256 for i in range(size))


def make_docx(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("word/document.xml", "<w:document/>")
        for name, data in entries:
            z.writestr(name, data)


class Saving(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.data = self.p("data")
        os.makedirs(self.data)
        os.makedirs(self.p("out"))
        self.first = picture(20 * 1024, 1)
        self.second = picture(9000, 2)
        self.docx = self.p("in", "Report.docx")
        os.makedirs(self.p("in"))
        make_docx(self.docx, [("word/media/image1.png", self.first),
                              ("word/media/image2.png", self.second),
                              ("word/media/image3.png", self.first),  # same bytes: once
                              ("word/media/tiny.png", picture(100, 3))])

    def tearDown(self):
        self.tmp.cleanup()

    def p(self, *parts):
        return os.path.join(self.root, *parts)

    def run_driver(self, calls, dialogs, preexec_fn=None, driver=DRIVER):
        args = [driver, "--app-data", self.data, "--resources", self.data,
                "--dialogs", json.dumps(dialogs)]
        text = "".join(json.dumps(c) + "\n" for c in calls)
        proc = subprocess.run(args, input=text.encode(), capture_output=True, timeout=60,
                              preexec_fn=preexec_fn, cwd=self.root)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        return [json.loads(line) for line in proc.stdout.decode().splitlines()]

    def answers(self, calls, dialogs, preexec_fn=None, driver=DRIVER):
        """Each call's reply value, or ("error", text); and the dialogs shown."""
        lines = self.run_driver(calls, dialogs, preexec_fn, driver)
        replies = [l["reply"] if "reply" in l else ("error", l["error"])
                   for l in lines if "cmd" in l]
        shown = [l for l in lines if "dialog" in l]
        return replies, shown

    def tree(self, folder):
        out = []
        for base, dirs, files in os.walk(folder):
            for name in dirs + files:
                out.append(os.path.relpath(os.path.join(base, name), folder))
        return sorted(out)

    def read(self, *parts):
        with open(self.p(*parts), "rb") as f:
            return f.read()


def save(content, name, **extra):
    return {"cmd": "save_markdown", "args": dict(content=content, suggestedName=name, **extra)}


def read_back(path):
    return {"cmd": "read_text_file", "args": {"path": path}}


class MarkdownFile(Saving):
    def test_pictures_go_beside_the_file_and_the_file_reads_back(self):
        content = ("# Report\r\n\r\n<!-- quibex:embedded-image -->\r\n"
                   "  ![](data:image/png;base64,AAAA)  \r\nText ![x](data:image/png;base64,B)\r\n")
        target = self.p("out", "notes.md")
        replies, shown = self.answers(
            [save(content, "Report.md", sourcePath=self.docx, extractImages=True),
             read_back(target),
             read_back(self.p("out", "Report_assets", "image1.png"))],
            [[target]])
        expected = ("# Report\n\nText ![x](data:image/png;base64,B)\n"
                    "\n\n---\n\n## Extracted Images\n\n"
                    "![image1.png](Report_assets/image1.png)\n\n"
                    "![image2.png](Report_assets/image2.png)")
        self.assertEqual(replies, [True, expected, ("error", DENIED)])
        self.assertEqual(self.read("out", "notes.md").decode(), expected)
        self.assertEqual(self.tree(self.p("out")),
                         ["Report_assets", "Report_assets/image1.png", "Report_assets/image2.png",
                          "notes.md"])
        self.assertEqual(self.read("out", "Report_assets", "image2.png"), self.second)
        self.assertEqual(shown, [{"dialog": "save", "options": {
            "title": "Save as Markdown", "filters": [{"name": "Markdown", "extensions": ["md"]}],
            "default_folder": None, "default_name": "Report.md"}}])

    def test_the_text_is_saved_as_sent_when_no_picture_is_copied(self):
        content = "# T\n\n![i](data:image/png;base64,AA)\n"
        pdf = self.p("in", "scan.pdf")
        with open(pdf, "wb") as f:
            f.write(b"%PDF-1.7")
        # The extract_images setting decides when the call leaves it open.
        with open(os.path.join(self.data, "config.json"), "w") as f:
            json.dump({"extract_images": False}, f)
        cases = [
            ("setting off", dict(sourcePath=self.docx)),
            ("no source", dict(extractImages=True)),
            ("null source", dict(extractImages=True, sourcePath=None)),
            ("pdf source", dict(extractImages=True, sourcePath=pdf)),
            ("obsidian", dict(extractImages=False, sourcePath=self.docx, outputProfile="obsidian")),
            ("upper-case RAG", dict(extractImages=False, outputProfile="RAG")),
        ]
        for label, extra in cases:
            with self.subTest(label):
                target = self.p("out", label + ".md")
                replies, _ = self.answers([save(content, "x.md", **extra), read_back(target)],
                                          [[target]])
                self.assertEqual(replies, [True, content])
        self.assertFalse(os.path.exists(self.p("out", "Report_assets")))

    def test_an_existing_file_is_replaced_whole(self):
        target = self.p("out", "old.md")
        with open(target, "w") as f:
            f.write("a much longer text that was there before\n" * 20)
        replies, _ = self.answers([save("new", "old.md", extractImages=False)], [[target]])
        self.assertEqual(replies, [True])
        self.assertEqual(self.read("out", "old.md"), b"new")

        # Through a link the file it leads to is replaced, and it keeps its mode.
        os.makedirs(self.p("elsewhere"))
        real = self.p("elsewhere", "real.md")
        with open(real, "w") as f:
            f.write("before")
        os.chmod(real, 0o640)
        os.symlink(real, self.p("out", "link.md"))
        replies, _ = self.answers([save("after", "link.md", extractImages=False)],
                                  [[self.p("out", "link.md")]])
        self.assertEqual(replies, [True])
        self.assertTrue(os.path.islink(self.p("out", "link.md")))
        self.assertEqual(self.read("elsewhere", "real.md"), b"after")
        self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o640)
        self.assertEqual(self.tree(self.p("elsewhere")), ["real.md"])

    def test_a_writable_file_in_a_folder_the_user_cannot_write_is_saved_in_place(self):
        """The driver runs as the unprivileged user "nobody"; the folder is root's, mode 0555."""
        if os.geteuid() != 0:
            self.skipTest("needs root to become another user")

        def as_nobody():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        os.chmod(self.root, 0o755)
        os.chown(self.data, 65534, 65534)
        # The checkout may lie where nobody cannot go (a clone under /root, mode 0700): nobody
        # runs a copy of the driver from here.
        driver = self.p("bin", "quibex_command_driver")
        os.makedirs(os.path.dirname(driver))
        shutil.copy(DRIVER, driver)
        os.chmod(driver, 0o755)
        folder = self.p("shared")
        os.makedirs(folder)
        target = os.path.join(folder, "notes.md")
        with open(target, "w") as f:
            f.write("the text that was there before\n")
        os.chmod(target, 0o666)
        # A link there leads into a folder anyone may write.
        os.makedirs(self.p("open"))
        os.chmod(self.p("open"), 0o777)
        os.symlink(self.p("open", "planted.md"), os.path.join(folder, "dangling.md"))
        os.chmod(folder, 0o555)
        replies, _ = self.answers(
            [save("new", "notes.md", extractImages=False), read_back(target),
             save("new", "dangling.md", extractImages=False)],
            [[target], [os.path.join(folder, "dangling.md")]], preexec_fn=as_nobody,
            driver=driver)
        self.assertEqual(replies, [True, "new",
                                   ("error", "Could not save file: Permission denied")])
        self.assertEqual(self.read("shared", "notes.md"), b"new")
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o666)
        self.assertEqual(os.stat(target).st_uid, 0)
        # No hidden file stays, and nothing appears where the link points.
        self.assertEqual(self.tree(folder), ["dangling.md", "notes.md"])
        self.assertEqual(os.listdir(self.p("open")), [])

    def test_a_save_cut_off_at_the_file_size_limit_leaves_the_file_as_it_was(self):
        def limit():
            hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, hard))

        target = self.p("out", "old.md")
        with open(target, "w") as f:
            f.write("the text that was there\n")
        big = "x" * (256 * 1024)
        for label, chosen in [("existing", target), ("new", self.p("out", "new.md"))]:
            with self.subTest(label):
                # The driver lives on: the write fails instead of ending it.
                replies, _ = self.answers([save(big, "a.md", extractImages=False)], [[chosen]],
                                          preexec_fn=limit)
                self.assertEqual(replies, [("error", "Could not save file: File too large")])
                # Neither a part of the text under the chosen name nor a temporary file.
                self.assertEqual(self.tree(self.p("out")), ["old.md"])
                self.assertEqual(self.read("out", "old.md"), b"the text that was there\n")

    def test_cancels_failures_and_locations(self):
        cases = [
            ("cancelled", None, False),
            ("nothing chosen", [], False),
            ("dialog failed", {"error": "no display"}, ("error", "Dialog error: no display")),
            ("remote URL", ["file://server/share/a.md"],
             ("error", "Invalid path: the location file://server/share/a.md is not a file on "
                       "this machine")),
            ("a folder where the file must go", [self.p("out", "dir.md")],
             ("error", "Could not save file: Is a directory")),
        ]
        os.makedirs(self.p("out", "dir.md"))
        for label, dialog, expected in cases:
            with self.subTest(label):
                replies, _ = self.answers(
                    [save("text", "a.md", sourcePath=self.docx, extractImages=True)], [dialog])
                self.assertEqual(replies, [expected])
        # The pictures copied before the write failed went with it: nothing was written.
        self.assertEqual(self.tree(self.p("out")), ["dir.md"])
        # A file URL of this machine is a path.
        replies, _ = self.answers([save("text", "a.md", extractImages=False)],
                                  [["file://localhost" + self.p("out", "b%20c.md")]])
        self.assertEqual(replies, [True])
        self.assertEqual(self.read("out", "b c.md"), b"text")

    def test_a_failed_write_takes_back_only_the_pictures_it_copied(self):
        # The pictures folder was there with the first picture's bytes under its name (used as
        # it is), a file of the user's, and a link where the second picture would go.
        victim = self.p("victim")
        with open(victim, "wb") as f:
            f.write(b"keep me\n")
        assets = self.p("out", "Report_assets")
        os.makedirs(assets)
        with open(os.path.join(assets, "image1.png"), "wb") as f:
            f.write(self.first)
        with open(os.path.join(assets, "mine.txt"), "wb") as f:
            f.write(b"mine\n")
        os.symlink(victim, os.path.join(assets, "image2.png"))
        os.makedirs(self.p("out", "dir.md"))
        replies, _ = self.answers(
            [save("text", "a.md", sourcePath=self.docx, extractImages=True)],
            [[self.p("out", "dir.md")]])
        self.assertEqual(replies, [("error", "Could not save file: Is a directory")])
        # The second picture had taken image2_2.png; only that file went.
        self.assertEqual(self.tree(self.p("out")),
                         ["Report_assets", "Report_assets/image1.png", "Report_assets/image2.png",
                          "Report_assets/mine.txt", "dir.md"])
        self.assertEqual(self.read("out", "Report_assets", "image1.png"), self.first)
        self.assertEqual(os.readlink(os.path.join(assets, "image2.png")), victim)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"keep me\n")

    def test_pictures_never_go_through_links_nor_replace_other_pictures(self):
        victim = self.p("victim")  # stands for ~/.bashrc
        with open(victim, "wb") as f:
            f.write(b"keep me\n")
        os.makedirs(self.p("out", "Report_assets"))
        os.symlink(os.path.join("..", "..", "victim"), self.p("out", "Report_assets", "image1.png"))
        # Another source of the same stem, whose picture has the same name as the first's.
        os.makedirs(self.p("in2"))
        other = self.p("in2", "Report.docx")
        third = picture(9500, 7)
        make_docx(other, [("word/media/image1.png", third)])
        targets = [self.p("out", name) for name in ("a.md", "b.md", "c.md")]
        replies, _ = self.answers(
            [save("x", "a.md", sourcePath=self.docx, extractImages=True),
             save("x", "b.md", sourcePath=other, extractImages=True),
             save("x", "c.md", sourcePath=self.docx, extractImages=True)],
            [[t] for t in targets])
        self.assertEqual(replies, [True, True, True])
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"keep me\n")
        self.assertTrue(os.path.islink(self.p("out", "Report_assets", "image1.png")))
        section = "x\n\n---\n\n## Extracted Images\n\n"
        # The link is not followed: the picture takes a free name.
        self.assertEqual(self.read("out", "a.md").decode(),
                         section + "![image1_2.png](Report_assets/image1_2.png)\n\n"
                                   "![image2.png](Report_assets/image2.png)")
        # A different picture never replaces one that is there.
        self.assertEqual(self.read("out", "b.md").decode(),
                         section + "![image1_3.png](Report_assets/image1_3.png)")
        # The same source again finds its pictures there and uses them as they are.
        self.assertEqual(self.read("out", "c.md").decode(), self.read("out", "a.md").decode())
        self.assertEqual(self.tree(self.p("out")),
                         ["Report_assets", "Report_assets/image1.png", "Report_assets/image1_2.png",
                          "Report_assets/image1_3.png", "Report_assets/image2.png",
                          "a.md", "b.md", "c.md"])
        self.assertEqual(self.read("out", "Report_assets", "image1_2.png"), self.first)
        self.assertEqual(self.read("out", "Report_assets", "image1_3.png"), third)
        self.assertEqual(self.read("out", "Report_assets", "image2.png"), self.second)

    def test_a_linked_pictures_folder_refuses_the_save(self):
        elsewhere = self.p("elsewhere")
        os.makedirs(elsewhere)
        linked = self.p("out", "Report_assets")
        os.symlink(elsewhere, linked)
        target = self.p("out", "notes.md")
        replies, _ = self.answers(
            [save("x", "notes.md", sourcePath=self.docx, extractImages=True)], [[target]])
        self.assertEqual(replies, [("error", "Could not save file: the pictures folder %s is a "
                                             "symbolic link" % linked)])
        # Nothing was written, neither the file nor a picture.
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(self.tree(self.p("out")), ["Report_assets"])
        # Another place takes the save.
        os.makedirs(self.p("out2"))
        replies, _ = self.answers(
            [save("x", "notes.md", sourcePath=self.docx, extractImages=True)],
            [[self.p("out2", "notes.md")]])
        self.assertEqual(replies, [True])
        self.assertEqual(self.tree(self.p("out2")),
                         ["Report_assets", "Report_assets/image1.png", "Report_assets/image2.png",
                          "notes.md"])


    def test_a_picture_that_cannot_be_written_leaves_the_inline_images_in_place(self):
        # A name over the file system's 255 bytes, and a picture cut off at the file-size limit,
        # beside one that copies fine.
        source = self.p("in", "Long.docx")
        make_docx(source, [("word/media/" + "n" * 300 + ".png", picture(6000, 4)),
                           ("word/media/big.png", picture(100 * 1024, 5)),
                           ("word/media/ok.png", self.second)])

        def limit():
            hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, hard))

        content = "# Report\n\n<!-- quibex:embedded-image -->\n![](data:image/png;base64,AA)\n"
        replies, _ = self.answers(
            [save(content, "Long.md", sourcePath=source, extractImages=True),
             save(content, "Long.md", sourcePath=source, extractImages=True, outputProfile="rag",
                  manifest=MANIFEST)],
            [[self.p("out", "notes.md")], [self.p("out")]], preexec_fn=limit)
        self.assertEqual(replies, [True, True])
        section = "\n\n---\n\n## Extracted Images\n\n![ok.png](%s/ok.png)"
        self.assertEqual(self.read("out", "notes.md").decode(), content + section % "Long_assets")
        self.assertEqual(self.read("out", "Long.knowledge", "documents", "Long.md").decode(),
                         content + section % "../assets")
        self.assertEqual(os.listdir(self.p("out", "Long_assets")), ["ok.png"])
        self.assertEqual(os.listdir(self.p("out", "Long.knowledge", "assets")), ["ok.png"])
        self.assertEqual(self.read("out", "Long_assets", "ok.png"), self.second)


MANIFEST = json.dumps({"source": {"file": "Report.docx"}, "chunks": [{"id": "chunk-001",
                       "text": "Hello"}], "report": {"score": 95, "grade": "good",
                       "reviewRequired": False, "warnings": []}})


class KnowledgePackage(Saving):
    def test_a_package_folder_is_written_and_reads_back(self):
        pkg = self.p("out", "report.knowledge")
        files = ["chunks/chunks.jsonl", "documents/report.md", "manifest.json",
                 "quality-report.md", "README.md"]
        calls = [save("# Report\n\nHello\n", "report.md", outputProfile="rag", manifest=MANIFEST,
                      sourcePath=self.docx, extractImages=True),
                 save("second", "report.md", outputProfile="rag", manifest=MANIFEST,
                      extractImages=False),
                 save("third", "", outputProfile="rag", manifest="{}", extractImages=False)]
        calls += [read_back(os.path.join(pkg, name)) for name in files]
        calls.append(read_back(os.path.join(pkg, "assets", "image1.png")))
        replies, shown = self.answers(calls, [[self.p("out")]] * 3)
        self.assertEqual(replies[:3], [True, True, True])
        self.assertEqual(replies[3:-1], [self.read(pkg, name).decode() for name in files])
        self.assertEqual(replies[-1], ("error", DENIED))  # copied pictures are not recorded
        self.assertEqual(replies[3], '{"id":"chunk-001","text":"Hello"}\n')
        self.assertEqual(replies[4], "# Report\n\nHello\n\n\n---\n\n## Extracted Images\n\n"
                                     "![image1.png](../assets/image1.png)\n\n"
                                     "![image2.png](../assets/image2.png)")
        manifest = json.loads(replies[5])
        self.assertEqual(manifest["package"]["extracted_assets"], 2)
        self.assertEqual(manifest["package"]["files"]["document"], "documents/report.md")
        self.assertIn("Source: `Report.docx`  \nStructural readiness score: **95/100**\n",
                      replies[7])
        # The same name again gets the next free folder; an empty name is "output".
        self.assertEqual(sorted(os.listdir(self.p("out"))),
                         ["output.knowledge", "report.knowledge", "report_2.knowledge"])
        self.assertEqual(self.read("out", "report_2.knowledge", "documents", "report.md"),
                         b"second")
        self.assertEqual(self.read("out", "output.knowledge", "documents", "output.md"), b"third")
        self.assertEqual(shown[0], {"dialog": "open", "options": {
            "title": "Choose a folder for the knowledge package", "directory": True,
            "multiple": False, "filters": [], "default_path": None}})

    def test_a_source_holding_a_nul_names_no_file(self):
        # Seen only up to the NUL, the source would be Report.docx: its pictures would be copied
        # into y_assets beside the saved file, and into the package.
        hostile = self.docx + "\0x/y.docx"
        content = "# T\n\n![i](data:image/png;base64,AA)\n"
        target = self.p("out", "notes.md")
        document = self.p("out", "notes.knowledge", "documents", "notes.md")
        replies, _ = self.answers(
            [save(content, "notes.md", sourcePath=hostile, extractImages=True),
             save(content, "notes.md", sourcePath=hostile, extractImages=True,
                  outputProfile="rag", manifest=MANIFEST),
             read_back(target), read_back(document)],
            [[target], [self.p("out")]])
        self.assertEqual(replies, [True, True, content, content])
        copied = [n for n in self.tree(self.p("out")) if "assets" in n]
        self.assertIn(copied, ([], ["notes.knowledge/assets"]))

    def test_without_a_manifest_nothing_is_created(self):
        for manifest in [None, "absent"]:
            extra = dict(outputProfile="rag", extractImages=False)
            if manifest is None:
                extra["manifest"] = None
            replies, shown = self.answers([save("x", "report.md", **extra)], [[self.p("out")]])
            self.assertEqual(replies, [("error", MISSING)])
            self.assertEqual(len(shown), 1)  # the folder was asked for first
        self.assertEqual(self.tree(self.p("out")), [])

    def test_the_writers_failure_is_the_reply(self):
        replies, _ = self.answers(
            [save("x", "r.md", outputProfile="rag", manifest="not json", extractImages=False)],
            [[self.p("out")]])
        self.assertEqual(replies, [("error", "Could not parse knowledge manifest: expected value "
                                             "at line 1 column 2")])
        self.assertEqual(self.tree(self.p("out")), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
