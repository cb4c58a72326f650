"""End-to-end checks of the batch views and the document viewer in the real window, driven by
WebKitWebDriver.

The program starts on a fresh data folder in the development profile and converts through the
test sidecar, which is told (by a scenario) to report some progress and then wait a few seconds
before each conversion, so a cancel lands while files run. Folders are dropped with real pointer
input (xdotool and the drag source window). The outputs are written next to their sources and
read back from disk.

Usage: batch_e2e_test.py <quibex executable> <drag source executable> <log folder>
                         <screenshot folder>
Needs an X display (tests/with-services.sh provides one) and xdotool.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program import Home  # noqa: E402
from webdriver import WebDriverError  # noqa: E402
from window_session import PageHelpers, Program  # noqa: E402

QUIBEX, DRAG_SOURCE, OUT_DIR, SCREENSHOTS = sys.argv[1:5]

# Seconds each conversion waits after its first progress report.
CONVERSION_WAIT = 3
# What the batch rows quote: output paths, and the details of the sidecar's errors and its
# warnings (a failure's title and the detail's label are the page's own).
SIDECAR_DETAILS = [".batch-detail.path", ".failure-detail", ".batch-detail.warn"]

# From the drag source at the top left to the middle of the program's window.
DROP_PATH = [(70, 70), (90, 90), (200, 200), (400, 300), (600, 400), (640, 420), (650, 430)]

HTML = "<html><body><h1>Field notes</h1><p>The survey covered twelve sites.</p></body></html>\n"
CSV = "site,count\nNorth ridge,4\nRiver bend,7\n"
TEXT = "Plain words on a page.\nA second line.\n"
# Not UTF-8: the test sidecar fails the conversion of such a text file.
BAD_TEXT = b"\xff\xfe broken \x80 bytes\n"
FIXED_TEXT = "Mended text.\n"

ROWS = """
return [...document.querySelectorAll('.batch-row')].map((li) => ({
  path: li.dataset.path,
  status: li.dataset.status,
  detail: (li.querySelector('.batch-detail') || {}).textContent || null,
  view: !!li.querySelector('[data-testid=view-document]'),
}));
"""


def drag(points):
    """Presses the first button at the drag source (top left) and moves through `points`."""
    steps = []
    for x, y in points:
        steps += ["mousemove", str(x), str(y), "sleep", "0.15"]
    subprocess.run(["xdotool", "mousemove", "60", "60", "sleep", "0.2", "mousedown", "1",
                    *steps, "mouseup", "1"], check=True)


def write(path, content):
    with open(path, "wb") as f:
        f.write(content if isinstance(content, bytes) else content.encode("utf-8"))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class BatchViews(PageHelpers, unittest.TestCase):
    """The tests run in order in one run of the program; each leaves it running."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT_DIR, exist_ok=True)
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.screenshots = SCREENSHOTS
        cls.tmp = tempfile.mkdtemp(prefix="quibex-batch-")
        home = Home(os.path.join(cls.tmp, "home"))
        home.adopt()
        scenario = os.path.join(cls.tmp, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"by_method": {"convert-one": [
                {"progress": {"stage": "extracting", "frac": 0.4}},
                {"sleep": CONVERSION_WAIT},
                {"default": True}]}}, f)
        os.environ["QUIBEX_TEST_SIDECAR_SCENARIO"] = scenario
        # The sidecar logs "+<id>" when a conversion starts and "-<id>" when it ends.
        cls.active = os.path.join(cls.tmp, "active.log")
        os.environ["QUIBEX_TEST_SIDECAR_ACTIVE"] = cls.active

        cls.inbox = os.path.join(cls.tmp, "inbox")
        os.makedirs(cls.inbox)
        cls.files = {name: os.path.join(cls.inbox, name) for name in
                     ("alpha.html", "bravo.csv", "charlie.txt", "delta.txt", "echo.pdf")}
        write(cls.files["alpha.html"], HTML)
        write(cls.files["bravo.csv"], CSV)
        write(cls.files["charlie.txt"], TEXT)
        write(cls.files["delta.txt"], BAD_TEXT)
        # Passes the pre-flight; the test sidecar has no PDF converter.
        write(cls.files["echo.pdf"], "%PDF-1.4\n")

        cls.log = open(os.path.join(OUT_DIR, "webdriver-batch.log"), "w")
        try:
            cls.program = Program(QUIBEX, cls.log)
        except Exception:
            cls.log.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.program.close()
        finally:
            cls.log.close()
            shutil.rmtree(cls.tmp, ignore_errors=True)

    # --- helpers -------------------------------------------------------------------------

    def stage(self, folder, count):
        """Drops `folder` on the window and waits for its `count` files to be staged. The drag
        source must live until then: the drop's data is fetched from it after the button is up."""
        staged = ("return [...document.querySelectorAll('[data-testid=staged-files] li')]"
                  ".map((li) => li.dataset.path);")
        source = subprocess.Popen([DRAG_SOURCE, folder], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            drag(DROP_PATH)
            return self.d.wait_for(lambda: (lambda s: len(s) == count and s)(self.js(staged)),
                                   "the staged files")
        except WebDriverError:
            self.fail(f"staged {self.js(staged)}")
        finally:
            source.terminate()
            source.wait()
            source.stdout.close()

    def rows(self):
        return self.js(ROWS)

    def wait_summary(self, limit=60):
        self.wait_js("return !!document.querySelector('[data-view=batch-summary]');",
                     "the batch summary", limit=limit)
        return self.rows()

    def stats(self):
        return self.text(".batch-stats")

    def started(self):
        """The conversions the sidecar has begun so far, in order."""
        try:
            with open(self.active, encoding="utf-8") as f:
                return [line[1:] for line in f.read().split() if line.startswith("+")]
        except FileNotFoundError:
            return []

    def output_of(self, source):
        return os.path.splitext(source)[0] + ".md"

    def set_language(self, code):
        self.click("[data-testid=open-settings]")
        button = f"[data-testid=language] button[data-value='{code}']"
        self.click(button)
        self.wait_js(f"return document.documentElement.lang === '{code}';", "the page language")
        self.click("[data-view=settings] .view-bar .btn-ghost")

    # --- tests ---------------------------------------------------------------------------

    def test_1_first_run_reaches_the_drop_zone(self):
        self.accept_first_run()
        self.reach_drop_zone(limit=240)
        self.assertEqual(self.js("return document.documentElement.lang;"), "zh-CN")

    def test_2_a_batch_with_failing_files_ends_in_its_summary(self):
        staged = self.stage(self.inbox, len(self.files))
        self.assertEqual(sorted(staged), sorted(self.files.values()))
        self.click(".convert-row .btn-primary")

        # Every row is shown from the start; the first ones run at the sidecar's 40 per cent.
        self.wait_js("return !!document.querySelector('[data-view=batch-progress] "
                     ".batch-row[data-status=running] [role=progressbar][aria-valuenow=\"40\"]');",
                     "a running row at the sidecar's fraction")
        progress = self.rows()
        self.assertEqual(sorted(r["path"] for r in progress), sorted(self.files.values()))
        self.assertEqual(self.text("[data-view=batch-progress] h2"), "正在转换 5 个文件")
        self.screenshot("batch-progress-zh-CN.png")

        rows = self.wait_summary()
        type(self).first_rows = rows
        by_name = {os.path.basename(r["path"]): r for r in rows}
        self.assertEqual({n: r["status"] for n, r in by_name.items()},
                         {"alpha.html": "done", "bravo.csv": "done", "charlie.txt": "done",
                          "delta.txt": "failed", "echo.pdf": "failed"})
        self.assertEqual(self.stats(), "已转换 3 个 · 失败 2 个")
        # A failed row names its failure in Chinese by the error's code; the sidecar's own detail
        # follows the page's label.
        self.assertRegex(by_name["delta.txt"]["detail"],
                         r"^转换失败。详细信息：'utf-8' codec can't decode byte 0xff")
        self.assertEqual(by_name["echo.pdf"]["detail"],
                         "不支持的文件格式。详细信息：The test sidecar cannot convert .pdf files.")
        self.assertEqual(self.text("[data-testid=retry-failed]"), "重试失败项（2）")

        # Done rows point at their outputs next to the sources; failed ones wrote nothing.
        for name in ("alpha.html", "bravo.csv", "charlie.txt"):
            output = self.output_of(self.files[name])
            self.assertEqual(by_name[name]["detail"], "→ " + output)
            self.assertTrue(by_name[name]["view"])
        self.assertTrue(read(self.output_of(self.files["alpha.html"])).startswith(
            "# Field notes\n\nThe survey covered twelve sites."))
        self.assertEqual(read(self.output_of(self.files["bravo.csv"])),
                         "| site | count |\n| --- | --- |\n| North ridge | 4 |\n"
                         "| River bend | 7 |\n")
        self.assertEqual(read(self.output_of(self.files["charlie.txt"])), TEXT)
        for name in ("delta.txt", "echo.pdf"):
            self.assertFalse(os.path.exists(self.output_of(self.files[name])))
            self.assertFalse(by_name[name]["view"])
        self.assert_in_language("zh-CN", "the batch summary", kept=SIDECAR_DETAILS)
        self.screenshot("batch-summary-zh-CN.png")

    def test_3_the_document_viewer_shows_a_converted_file(self):
        html = self.files["alpha.html"]
        self.click(f".batch-row[data-path='{html}'] [data-testid=view-document]")
        self.wait_js("return !!document.querySelector('[data-view=document] .doc-body h1');",
                     "the document preview")
        self.assertEqual(self.text("[data-view=document] .doc-name"), "alpha.html")
        self.assertEqual(self.text("[data-view=document] .doc-body h1"), "Field notes")
        self.screenshot("document-zh-CN.png")

        self.click("[data-view=document] button[data-value=source]")
        source = self.wait_js("const p = document.querySelector('[data-view=document] "
                              ".markdown-source'); return p && p.textContent;", "the source")
        self.assertEqual(source, read(self.output_of(html)))

        self.click("[data-testid=doc-back]")
        self.wait_summary()
        # Opened again, the viewer starts on the preview.
        self.click(f".batch-row[data-path='{html}'] [data-testid=view-document]")
        self.wait_js("return !!document.querySelector('[data-view=document] .doc-body h1');",
                     "the preview again")
        self.click("[data-testid=doc-back]")
        self.assertEqual(self.wait_summary(), self.first_rows)

        # An output gone since: the toast says so in Chinese around the system's own text.
        output = self.output_of(self.files["charlie.txt"])
        os.rename(output, output + ".away")
        try:
            self.click(f".batch-row[data-path='{self.files['charlie.txt']}'] "
                       "[data-testid=view-document]")
            toast = self.wait_js("const t = document.querySelector('.toast.shown .toast-text');"
                                 "return t && t.textContent;", "the toast")
        finally:
            os.rename(output + ".away", output)
        # A Chinese sentence, then the system's own text as its detail, without the native
        # sentence that only says again that the file could not be read.
        self.assertRegex(toast, r"^无法打开文件，输出文件可能已被移动或删除。详细信息：\S.*$")
        self.assertNotIn("Could not read file", toast)
        self.assert_in_language("zh-CN", "the summary with its toast",
                                kept=SIDECAR_DETAILS + [".toast-text"])
        self.screenshot("batch-toast-zh-CN.png")
        self.click(".toast-close")

    def test_4_retry_converts_the_failed_files_again_after_the_others(self):
        delta, pdf = self.files["delta.txt"], self.files["echo.pdf"]
        write(delta, FIXED_TEXT)
        before = self.first_rows
        self.click("[data-testid=retry-failed]")
        self.wait_js("return !!document.querySelector('[data-view=batch-progress]');",
                     "the retry to run")
        rows = self.wait_summary()

        kept = [r for r in before if r["status"] != "failed"]
        retried = [r["path"] for r in before if r["status"] == "failed"]
        # The rows that did not fail stay first, as they were; the retried ones follow in order.
        self.assertEqual(rows[:3], kept)
        self.assertEqual([r["path"] for r in rows[3:]], retried)
        self.assertEqual({r["path"]: r["status"] for r in rows[3:]},
                         {delta: "done", pdf: "failed"})
        self.assertEqual(self.stats(), "已转换 4 个 · 失败 1 个")
        self.assertEqual(read(self.output_of(delta)), FIXED_TEXT)
        self.assertEqual(self.text("[data-testid=retry-failed]"), "重试失败项（1）")

    def test_5_cancel_stops_the_files_not_yet_started(self):
        self.set_language("en")
        # In English the failed row reads as the sidecar sent it, title and detail.
        failed = [r for r in self.wait_summary() if r["status"] == "failed"]
        self.assertEqual([(r["path"], r["detail"]) for r in failed],
                         [(self.files["echo.pdf"],
                           "Unsupported format — The test sidecar cannot convert .pdf files.")])
        self.assert_in_language("en", "the batch summary with a failure", kept=SIDECAR_DETAILS)
        self.screenshot("batch-failed-en.png")
        self.click("[data-testid=new-conversion]")
        self.reach_drop_zone()

        many = os.path.join(self.tmp, "many")
        os.makedirs(many)
        # More files than the batch converts at once (at most 8), so some are left waiting.
        paths = [os.path.join(many, f"note-{i:02}.txt") for i in range(1, 13)]
        for i, path in enumerate(paths, 1):
            write(path, f"Note {i}.\n")
        self.stage(many, len(paths))
        earlier = len(self.started())
        self.click(".convert-row .btn-primary")
        self.wait_js("return !!document.querySelector('[data-view=batch-progress] "
                     ".batch-row[data-status=running] [role=progressbar][aria-valuenow=\"40\"]');",
                     "a running row at the sidecar's fraction")
        self.assertEqual(self.text("[data-view=batch-progress] h2"), "Converting 12 files")
        self.screenshot("batch-progress-en.png")

        self.click("[data-testid=cancel-batch]")
        self.wait_js("const b = document.querySelector('[data-testid=cancel-batch]');"
                     "return !!b && b.disabled && b.textContent === 'Cancelling…';",
                     "the cancelling button")
        rows = self.wait_summary()
        started = len(self.started()) - earlier

        by_path = {r["path"]: r for r in rows}
        self.assertEqual(sorted(by_path), sorted(paths))
        done = sorted(p for p, r in by_path.items() if r["status"] == "done")
        cancelled = sorted(p for p, r in by_path.items() if r["status"] == "cancelled")
        # The files under way when the cancel came run to their end; the rest never start.
        self.assertGreaterEqual(len(done), 1)
        self.assertGreaterEqual(len(cancelled), 1)
        self.assertEqual(len(done) + len(cancelled), len(paths))
        self.assertEqual(started, len(done))
        self.assertEqual(self.stats(), f"{len(done)} converted · {len(cancelled)} Cancelled")
        for path in done:
            self.assertEqual(read(self.output_of(path)), f"Note {paths.index(path) + 1}.\n")
        for path in cancelled:
            self.assertEqual(by_path[path]["detail"], "Cancelled")
            self.assertFalse(os.path.exists(self.output_of(path)))
        # Nothing failed: nothing to retry.
        self.assertIsNone(self.find("[data-testid=retry-failed]"))
        self.assert_in_language("en", "the batch summary", kept=SIDECAR_DETAILS)
        self.screenshot("batch-summary-en.png")

        self.click(f".batch-row[data-path='{done[0]}'] [data-testid=view-document]")
        self.wait_js("return !!document.querySelector('[data-view=document] .doc-body p');",
                     "the document preview")
        self.assertEqual(self.text("[data-view=document] .doc-body p"),
                         f"Note {paths.index(done[0]) + 1}.")
        self.screenshot("document-en.png")
        self.click("[data-testid=doc-back]")
        self.wait_summary()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
