"""What the end-to-end tests of the views share: one run of the program under WebKitWebDriver,
window look-ups through xdotool, and helpers that read and drive the page."""

import os
import subprocess
import time

from language import stray_texts
from program import find_window  # noqa: F401 (the views' tests take it from here too)
from webdriver import Driver, WebDriverError




def children(pid):
    """The process ids of `pid`'s direct children."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


class Program:
    """One run of the program under WebKitWebDriver."""

    def __init__(self, executable, log):
        self.driver = Driver(log=log)
        try:
            self.driver.start(executable, ["--automation"])
        except Exception:
            self.driver.quit()
            raise
        self.pids = children(self.driver.process.pid)

    def close(self):
        """Ends the session, which closes the window, and waits for the program to be gone, so
        that the next run finds its data folder free."""
        self.driver.quit()
        deadline = time.monotonic() + 30
        while any(alive(p) for p in self.pids):
            if time.monotonic() > deadline:
                raise WebDriverError("the program did not exit")
            time.sleep(0.1)


class PageHelpers:
    """Mixed into a test case whose class attribute `program` is the running Program and whose
    `screenshots` is the folder screenshots go to."""

    @property
    def d(self):
        return self.program.driver

    def js(self, script, *args):
        return self.d.execute(script, *args)

    def find(self, css):
        try:
            return self.d.find(css)
        except WebDriverError:
            return None

    def click(self, css):
        self.d.click(self.d.wait_for(lambda: self.find(css), css))

    def wait_js(self, script, what, *args, limit=30.0):
        return self.d.wait_for(lambda: self.js(script, *args), what, limit)

    def text(self, css):
        return self.js(f"const e = document.querySelector(\"{css}\");"
                       "return e ? e.textContent : null;")

    def screenshot(self, name):
        """Saves the window once the fonts are in and two frames have been drawn."""
        self.d.execute_async("""
            const done = arguments[arguments.length - 1];
            document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(
                () => done(true))));""")
        with open(os.path.join(self.screenshots, name), "wb") as f:
            f.write(self.d.screenshot())

    def screenshot_sections(self, name):
        """One screenshot of the settings view per section, scrolled to it: `name`-<n>.png."""
        sections = "document.querySelectorAll('[data-view=settings] .settings-section')"
        count = self.js(f"return {sections}.length;")
        self.assertGreater(count, 0)
        for i in range(count):
            self.js(f"{sections}[arguments[0]].scrollIntoView({{block: 'start'}});", i)
            self.screenshot(f"{name}-{i + 1}.png")
        self.js(f"{sections}[0].scrollIntoView({{block: 'end'}});")

    def assert_in_language(self, lang, where, kept=()):
        """Every visible text outside `kept` is in `lang` (see language.py)."""
        texts, stray = stray_texts(self.d, lang, kept)
        self.assertTrue(texts, where)
        self.assertEqual(stray, [], f"{where} in {lang}")

    def accept_first_run(self):
        """Accepts the first-run notice of a fresh data folder."""
        self.wait_js("const b = document.querySelector('.first-run .modal-actions .btn-primary');"
                     "return !!b && !b.disabled;", "the privacy policy to load")
        self.click(".first-run .modal-actions .btn-primary")

    def reach_drop_zone(self, limit=30.0):
        ready = self.wait_js(
            "if (document.querySelector('[data-testid=drop-zone]')) return 'ready';"
            "const e = document.querySelector('.error-screen-text');"
            "return e && e.textContent;", "the drop zone", limit=limit)
        self.assertEqual(ready, "ready")
