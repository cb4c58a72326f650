"""End-to-end checks of intake and the result view in the real window, driven by WebKitWebDriver.

The program starts on a fresh data folder in the development profile: the first-run notice is
accepted, set-up runs with the fake uv, and the test sidecar converts. Folders and files are
dropped with real pointer input (xdotool and the drag source window); the save dialogs are
answered with xdotool.

Usage: intake_e2e_test.py <quibex executable> <drag source executable> <output folder>
                          <screenshot folder>
Needs an X display (tests/with-services.sh provides one) and xdotool.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from language import stray_texts  # noqa: E402
from program import Home, find_window, launch  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

QUIBEX, DRAG_SOURCE, OUT_DIR, SHOTS = sys.argv[1:5]

# From the drag source at the top left to the middle of the program's window.
DROP_PATH = [(70, 70), (90, 90), (200, 200), (400, 300), (600, 400), (640, 420), (650, 430)]

HTML = """<!DOCTYPE html>
<html><head><title>Field notes</title></head>
<body>
<h1>Field notes</h1>
<p>SUMMARY</p>
<p>The survey covered <a href="https://example.org/sites">twelve sites</a> in two weeks.</p>
<ul><li>North ridge</li><li>River bend</li></ul>
</body></html>
"""

STATE = """
const q = (s) => document.querySelector(s);
const qa = (s) => [...document.querySelectorAll(s)];
return {
  dropZone: !!q('[data-testid=drop-zone]'),
  staged: qa('[data-testid=staged-files] li').map((li) => li.dataset.path),
  result: !!q('.result-view'),
  heading: (q('.result-view .markdown-preview h1') || {}).textContent || null,
  rulesStatus: (q('[data-testid=rules-status]') || {}).textContent || null,
  diff: qa('.diff-row').map((r) => [r.dataset.type, r.querySelector('.diff-text').textContent]),
  source: (q('.markdown-source') || {}).textContent || null,
  error: (q('.error-screen-text') || q('[role=alert]') || {}).textContent || null,
};
"""


def drag(points):
    """Presses the first button at the drag source (top left) and moves through `points`."""
    steps = []
    for x, y in points:
        steps += ["mousemove", str(x), str(y), "sleep", "0.15"]
    subprocess.run(["xdotool", "mousemove", "60", "60", "sleep", "0.2", "mousedown", "1",
                    *steps, "mouseup", "1"], check=True)


class IntakeAndResult(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT_DIR, exist_ok=True)
        os.makedirs(SHOTS, exist_ok=True)
        Home().without_animations().adopt()
        cls.work = tempfile.mkdtemp()
        cls.html = os.path.join(cls.work, "field notes.html")
        with open(cls.html, "w") as f:
            f.write(HTML)
        cls.log = open(os.path.join(OUT_DIR, "webdriver-intake.log"), "w")
        cls.driver = launch(QUIBEX, cls.log)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.log.close()

    def state(self):
        return self.driver.execute(STATE)

    def wait_state(self, check, what, limit=30.0):
        return self.driver.wait_for(lambda: (lambda s: check(s) and s)(self.state()), what, limit)

    def click(self, css):
        self.driver.click(self.driver.wait_for(lambda: self.find(css), css))

    def find(self, css):
        try:
            return self.driver.find(css)
        except WebDriverError:
            return None

    def assert_in_language(self, lang, where, kept=()):
        texts, stray = stray_texts(self.driver, lang, kept)
        self.assertTrue(texts, where)
        self.assertEqual(stray, [], f"{where} in {lang}")

    def shot(self, name):
        """Saves the window once the fonts are in and two frames have been drawn."""
        self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(
                () => done(true))));""")
        with open(os.path.join(SHOTS, name), "wb") as f:
            f.write(self.driver.screenshot())

    def lang(self):
        return self.driver.execute("return document.documentElement.lang;")

    def drop(self, *paths):
        source = subprocess.Popen([DRAG_SOURCE, *paths], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            drag(DROP_PATH)
            # The program fetches the dropped files from the source after the release: the source
            # must live until the program has finished the drop, which ends its drag.
            self.assertEqual(source.communicate(timeout=60)[0].strip(), "dropped")
        finally:
            source.terminate()
            source.wait()
            source.stdout.close()

    def answer_dialog(self, title, keys):
        """Waits for the native dialog named `title` and types `keys` into it: text for a key
        starting with "/" or "=" (without the "="), else a key name; "submit" presses Return
        until the dialog closes."""
        d = self.driver
        window = d.wait_for(lambda: find_window(title), "the dialog " + title)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        for key in keys:
            if key.startswith("/") or key.startswith("="):
                subprocess.run(["xdotool", "type", "--delay", "50", key.removeprefix("=")], check=True)
            elif key == "submit":
                # The name entry may take the first Return to complete what was typed.
                def closed():
                    subprocess.run(["xdotool", "key", "Return"], check=True)
                    try:
                        return d.wait_for(lambda: find_window(title) is None, "the dialog to close",
                                          limit=2)
                    except WebDriverError:
                        return False
                d.wait_for(closed, "the dialog to accept the typed name")
            else:
                subprocess.run(["xdotool", "key", key], check=True)
        d.wait_for(lambda: find_window(title) is None, "the dialog to close")

    def stage_and_convert(self, profile_button=None):
        """From the drop zone: drops the HTML file, picks an output purpose, converts it and waits
        for its preview."""
        self.drop(self.html)
        self.wait_state(lambda s: s["staged"] == [self.html], "the file to be staged")
        if profile_button:
            self.click(f".profile-choices button:nth-child({profile_button})")
            self.driver.wait_for(lambda: self.driver.execute(
                f"return document.querySelector('.profile-choices button:nth-child({profile_button})')"
                ".getAttribute('aria-pressed') === 'true';"), "the output purpose")
        self.click(".convert-row .btn-primary")
        return self.wait_state(lambda s: s["heading"] is not None, "the converted preview")

    def discard_result(self, shot=False):
        """Back to the drop zone from a result, whether saved or not; with `shot`, checks the
        language of the question it asks and takes its screenshot."""
        # Choosing clean-up "Off" after rules is a change, so Open new asks first.
        self.click(".cleanup-bar .segmented button:nth-child(2)")
        self.click(".cleanup-bar .segmented button:nth-child(1)")
        self.click("[data-testid=open-new]")
        if shot:
            self.driver.wait_for(lambda: self.find(".open-new-dialog"), "the open-new question")
            self.assert_in_language(self.lang(), "the open-new question")
            self.shot(f"open-new-{self.lang()}.png")
        self.click(".open-new-dialog .modal-actions button:nth-child(2)")
        self.wait_state(lambda s: s["dropZone"], "the drop zone")

    def test_1_first_run_reaches_the_drop_zone(self):
        d = self.driver
        d.wait_for(lambda: d.execute(
            "const b = document.querySelector('.first-run .modal-actions .btn-primary');"
            "return !!b && !b.disabled;"), "the privacy policy to load")
        self.click(".first-run .modal-actions .btn-primary")
        state = self.wait_state(lambda s: s["dropZone"] or s["error"], "set-up and the health check",
                                limit=240)
        self.assertTrue(state["dropZone"], state["error"])

    def test_2_a_dropped_folder_stages_only_supported_files(self):
        folder = os.path.join(self.work, "inbox")
        os.makedirs(os.path.join(folder, "deeper", "still"))
        wanted = ["a.html", "b.TXT", "deeper/c.csv", "deeper/still/d.json", "e.pdf"]
        for name in wanted + ["movie.mkv", "archive.zip", "no extension", "deeper/setup.exe"]:
            with open(os.path.join(folder, name), "w") as f:
                f.write("x\n")
        os.symlink(os.path.join(folder, "a.html"), os.path.join(folder, "link.html"))
        self.drop(folder)
        state = self.wait_state(lambda s: len(s["staged"]) >= len(wanted), "the staged files")
        self.assertEqual(sorted(state["staged"]), sorted(os.path.join(folder, n) for n in wanted))
        self.assertEqual(self.lang(), "zh-CN")
        self.assert_in_language("zh-CN", "the staging view")
        self.shot("staging-zh-CN.png")
        self.click(".staging-head .link-button")
        self.wait_state(lambda s: s["dropZone"], "the drop zone after Clear all")

        # A folder of nothing supported: the error card says so in the page's language.
        junk = os.path.join(self.work, "junk")
        os.makedirs(junk)
        for name in ("movie.mkv", "archive.zip"):
            with open(os.path.join(junk, name), "w") as f:
                f.write("x\n")
        self.drop(junk)
        self.driver.wait_for(lambda: self.find(".error-card"), "the error card")
        self.assertEqual(self.driver.execute(
            "return document.querySelector('.error-card-title').textContent;"), "不支持的文件格式")
        self.assert_in_language("zh-CN", "the drop zone with its error card")
        self.shot("intake-error-zh-CN.png")
        self.click(".error-card-close")
        self.wait_state(lambda s: not s["error"], "the error card to go")

    def test_3_an_html_file_converts_and_cleans_up_by_rules(self):
        state = self.stage_and_convert()
        self.assertEqual(state["heading"], "Field notes")
        # The preview's link is inert: the window stays on the page.
        self.click(".result-view .markdown-preview a")
        self.assertTrue(self.driver.url().startswith("quibex://localhost/"))

        self.click(".cleanup-bar .segmented button:nth-child(2)")
        self.wait_state(lambda s: s["rulesStatus"] and any(ch.isdigit() for ch in s["rulesStatus"]),
                        "the rules' result")
        self.click(".result-head .segmented button:nth-child(4)")
        state = self.wait_state(lambda s: s["diff"], "the changes view")
        self.assertIn(["del", "SUMMARY"], state["diff"])
        self.assertIn(["add", "## Summary"], state["diff"])
        self.assertEqual(state["diff"][0], ["same", "# Field notes"])

    def save_to(self, name):
        path = os.path.join(self.work, name)
        self.click(".result-actions .btn-primary")
        self.answer_dialog("Save as Markdown", ["ctrl+a", "=" + path, "submit"])
        self.driver.wait_for(lambda: os.path.exists(path), "the saved file")
        with open(path, encoding="utf-8") as f:
            return f.read()

    def shown_source(self):
        self.click(".result-head .segmented button:nth-child(2)")
        return self.wait_state(lambda s: s["source"] is not None, "the source view")["source"]

    def test_4_saves_markdown(self):
        shown = self.shown_source()
        saved = self.save_to("cleaned.md")
        self.assertEqual(saved, shown)
        self.assertIn("## Summary", saved)
        self.assertTrue(saved.startswith("# Field notes\n"))

    def test_5_saves_an_obsidian_note(self):
        self.discard_result(shot=True)
        self.stage_and_convert(profile_button=3)
        shown = self.shown_source()
        saved = self.save_to("note.md")
        self.assertEqual(saved, shown)
        self.assertRegex(saved, r'^---\ntitle: "field notes"\naliases:\n  - "field notes"\n'
                                r'source: "field notes.html"\ncreated: \d{4}-\d\d-\d\d\n'
                                r'tags:\n  - quibex\n  - imported\nquibex_profile: obsidian\n---\n\n'
                                r'# Field notes\n')

    def test_6_saves_a_knowledge_package(self):
        self.discard_result()
        self.stage_and_convert(profile_button=2)
        shown = self.shown_source()
        target = os.path.join(self.work, "packages")
        os.makedirs(target)
        self.click(".result-actions .btn-primary")
        self.answer_dialog("Choose a folder for the knowledge package", ["=" + target, "submit"])
        package = os.path.join(target, "field notes.knowledge")
        self.driver.wait_for(lambda: os.path.exists(os.path.join(package, "manifest.json")),
                             "the package")
        self.assertEqual(sorted(os.listdir(package)),
                         ["README.md", "assets", "chunks", "documents", "manifest.json",
                          "quality-report.md"])
        with open(os.path.join(package, "documents", "field notes.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), shown)
        with open(os.path.join(package, "manifest.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        self.assertEqual(manifest["profile"], "rag")
        self.assertEqual(manifest["source"]["file"], "field notes.html")
        with open(os.path.join(package, "chunks", "chunks.jsonl"), encoding="utf-8") as f:
            chunks = [json.loads(line) for line in f]
        self.assertEqual(len(chunks), len(manifest["chunks"]))
        self.assertIn("Field notes", chunks[0]["text"])
        self.check_result_view()

        # AI clean-up with a local model: the page's panel speaks Chinese; the notice under it is
        # what the test sidecar reports, in its own words after the page's label.
        self.click(".mode-switch button[data-value=local]")
        self.driver.wait_for(lambda: self.driver.execute(
            "return document.querySelector('.mode-switch button[data-value=local]')"
            ".getAttribute('aria-pressed') === 'true';"), "the local mode")
        self.click(".cleanup-bar .segmented button:nth-child(3)")
        self.click("[data-testid=ai-panel] .btn-small")
        notice = self.driver.wait_for(lambda: self.driver.execute(
            "const n = document.querySelector('[data-testid=ai-panel] .warning-line');"
            "return n && n.textContent;"), "the AI clean-up notice")
        self.assertEqual(notice,
                         "转换器提示：The test sidecar has no language model; the text is unchanged.")
        self.assert_in_language("zh-CN", "the AI clean-up panel",
                                kept=["[data-testid=ai-panel] .warning-line"])
        self.shot("result-ai-zh-CN.png")

    def check_result_view(self):
        """The result view with its knowledge-pack quality report, in the page's language."""
        self.driver.wait_for(lambda: self.find(".quality-report"), "the quality report")
        self.driver.execute("document.querySelector('.quality-report')"
                            ".scrollIntoView({block: 'start'});")
        self.assert_in_language(self.lang(), "the result view with its quality report")
        self.shot(f"result-{self.lang()}.png")

    def test_7_the_views_in_english(self):
        """Staging, the result with its quality report and the open-new question in English."""
        self.click("[data-testid=open-settings]")
        self.click("[data-testid=language] button[data-value='en']")
        self.driver.wait_for(lambda: self.lang() == "en", "the English page")
        self.click("[data-view=settings] .view-bar .btn-ghost")
        self.discard_result(shot=True)
        self.drop(self.html)
        self.wait_state(lambda s: s["staged"] == [self.html], "the file to be staged")
        self.assert_in_language("en", "the staging view")
        self.shot("staging-en.png")
        self.click(".profile-choices button:nth-child(2)")
        self.click(".convert-row .btn-primary")
        self.wait_state(lambda s: s["heading"] is not None, "the converted preview")
        self.check_result_view()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
