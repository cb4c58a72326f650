"""End-to-end checks of the page's shell in the real window: the first-run notice, set-up, a
restart, the error screen, switching the interface language and the about view.

Each class starts the program (development profile, --automation) on a data folder of its own; the
browser language comes from the environment. Screenshots of every view in both languages go to the
screenshot folder.

Usage: shell_e2e_test.py <quibex executable> <log folder> <screenshot folder>
Needs an X display (tests/with-services.sh provides one).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from language import stray_texts  # noqa: E402
from program import Home, launch, program_calls  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

QUIBEX, OUT_DIR, SHOTS = sys.argv[1:4]
LICENSES = os.path.join(os.path.dirname(os.path.abspath(QUIBEX)), "licenses")

# Each uv run of set-up lasts a while longer, so that its progress can be seen.
SLOW_SETUP = {"FAKE_UV_SLEEP": "2"}


def browser_environment(lang):
    """The environment under which the browser's language is `lang`. WebKit takes it from the
    process locale, so the Chinese one is compiled into a private folder when the system lacks it."""
    if lang == "en":
        return dict(SLOW_SETUP, LANG="C.UTF-8", LANGUAGE="en")
    folder = os.path.join(OUT_DIR, "locale")
    if not os.path.isdir(os.path.join(folder, "zh_CN.UTF-8")):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["localedef", "-i", "zh_CN", "-f", "UTF-8", os.path.join(folder, "zh_CN.UTF-8")],
                       check=True, capture_output=True)
    return dict(SLOW_SETUP, LOCPATH=folder, LANG="zh_CN.UTF-8", LANGUAGE="zh_CN")


STATE = """
const q = (s) => document.querySelector(s);
const accept = q('.first-run .modal-actions .btn-primary');
return {
  view: (q('.app') || {dataset: {}}).dataset.view || null,
  lang: document.documentElement.lang,
  notice: !!q('.first-run'),
  noticeReady: !!accept && !accept.disabled,
  badge: (q('.app-header .badge') || {}).textContent || null,
  packages: !!q('.setup-view .package-list'),
  error: (q('.error-screen-text') || {}).textContent || null,
  errorDetail: (q('.error-screen-detail') || {}).textContent || null,
  dropZone: !!q('[data-testid=drop-zone]'),
  legal: [...document.querySelectorAll('.legal-section')].map((d) => ({
    title: d.querySelector('summary').textContent, open: d.open,
    text: d.querySelector('pre').textContent})),
};
"""

# Fonts loaded, every finite animation (fades, view transitions) over and a frame drawn since.
SETTLED = """
const done = arguments[arguments.length - 1];
const finite = document.getAnimations()
    .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity);
Promise.all([document.fonts.ready, ...finite.map((a) => a.finished.catch(() => null))])
  .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
"""

LISTEN_PROGRESS = """
const done = arguments[arguments.length - 1];
const i = window.__QUIBEX_INTERNALS__;
window.__progress = [];
i.invoke('plugin:event|listen', {event: 'provision:progress',
    handler: i.transformCallback((e) => window.__progress.push(e.payload))}).then(done, (e) => done(String(e)));
"""

class ShellWindow(unittest.TestCase):
    """Starts the program on a fresh data folder of its own, in the browser language `browser`."""

    browser = "en"
    log_name = "webdriver-shell.log"
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT_DIR, exist_ok=True)
        os.makedirs(SHOTS, exist_ok=True)
        cls.tmp = tempfile.mkdtemp(prefix="quibex-shell-")
        cls.home = Home(os.path.join(cls.tmp, "home"))
        cls.prepare(cls.home)
        cls.log_path = os.path.join(OUT_DIR, cls.log_name)
        cls.log = open(cls.log_path, "w")
        try:
            cls.driver = launch(QUIBEX, cls.log, cls.home.env(**browser_environment(cls.browser)))
        except Exception:
            cls.log.close()
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def prepare(cls, home):
        """Sets up the data folder before the first start."""

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.log.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def restart(cls):
        """Closes the program and starts it again on the same data folder; returns where the new
        run's part of the log begins."""
        cls.driver.quit()
        cls.log.flush()
        start = os.path.getsize(cls.log_path)
        cls.driver = launch(QUIBEX, cls.log, cls.home.env(**browser_environment(cls.browser)))
        return start

    def state(self):
        return self.driver.execute(STATE)

    def wait_state(self, check, what, limit=30.0):
        return self.driver.wait_for(lambda: (lambda s: check(s) and s)(self.state()), what, limit)

    def click(self, css):
        def found():
            try:
                return self.driver.find(css)
            except WebDriverError:
                return None
        self.driver.click(self.driver.wait_for(found, css))

    def click_text(self, css, text):
        """Clicks the element matching `css` whose text is `text`."""
        clicked = self.driver.execute("""
            const hit = [...document.querySelectorAll(arguments[0])]
                .find((e) => e.textContent.trim() === arguments[1]);
            if (hit) hit.click();
            return !!hit;""", css, text)
        self.assertTrue(clicked, f"no {css} reading {text!r}")

    def shot(self, view, lang):
        self.driver.execute_async(SETTLED)
        png = self.driver.screenshot()
        self.assertTrue(png.startswith(b"\x89PNG"))
        with open(os.path.join(SHOTS, f"{view}-{lang}.png"), "wb") as f:
            f.write(png)

    def assert_in_language(self, lang, where, kept=()):
        """Every visible text outside `kept` is in `lang`: no Chinese in English, and in Chinese
        no Latin word that is not a name."""
        texts, stray = stray_texts(self.driver, lang, kept)
        self.assertTrue(texts, where)
        self.assertEqual(stray, [], f"{where} in {lang}")

    def wait_notice(self):
        state = self.wait_state(lambda s: s["noticeReady"], "the notice with its policy loaded")
        self.assertEqual(state["lang"], self.browser)
        return state

    def accept_notice(self):
        self.click(".first-run .modal-actions .btn-primary")

    def follow_setup(self, shot_lang=None):
        """Follows set-up to the drop zone, with a screenshot of the set-up view once it shows
        progress; returns the views seen on the way."""
        seen = []
        shot = False

        def ready():
            nonlocal shot
            s = self.state()
            if not seen or seen[-1] != s["view"]:
                seen.append(s["view"])
            # The set-up view at its fullest: the package list shows while packages install.
            if shot_lang and not shot and s["packages"]:
                self.shot("setup", shot_lang)
                shot = self.state()["packages"]
            return s["dropZone"] or s["error"]
        self.driver.wait_for(ready, "set-up and the health check", limit=240)
        state = self.state()
        self.assertTrue(state["dropZone"], state["error"])
        if shot_lang:
            self.assertTrue(shot, f"no set-up progress was seen: {seen}")
        return seen


class FirstRun(ShellWindow):
    """A fresh profile in English: the notice, set-up, a restart, the languages, the about view."""

    def test_1_a_fresh_profile_shows_only_the_notice(self):
        state = self.wait_notice()
        self.assertEqual(state["view"], "checking")
        self.assertIsNone(state["badge"])
        self.assert_in_language("en", "the notice")
        # Nothing but the web view's own storage was made, and the page asked for nothing but the
        # policy.
        self.assertEqual(os.listdir(self.home.app_data), ["webview"])
        self.assertEqual(program_calls(self.log_path), ["get_legal_documents"])
        self.shot("notice", "en")

    def test_2_accepting_runs_set_up_with_progress_to_the_drop_zone(self):
        self.assertIsInstance(self.driver.execute_async(LISTEN_PROGRESS), int)
        self.accept_notice()
        seen = self.follow_setup(shot_lang="en")
        self.assertIn("provisioning", seen)
        self.assertEqual(seen[-1], "idle")
        state = self.state()
        self.assertFalse(state["notice"])
        self.assertIn(state["badge"], ("Ready", "Partial", "就绪", "部分可用"))

        steps = [p["step"] for p in self.driver.execute("return window.__progress;")]
        order = ["downloading_uv", "creating_env", "installing_packages", "done"]
        self.assertEqual(sorted(set(steps), key=order.index), order)
        self.assertEqual(steps, sorted(steps, key=order.index), "steps out of order")
        self.assertEqual(steps[-1], "done")
        self.assertTrue(os.path.isfile(os.path.join(self.home.app_data, "bin", "uv")))
        self.assertTrue(os.path.isfile(os.path.join(self.home.app_data, "venv", "bin", "python")))

        calls = program_calls(self.log_path)
        self.assertEqual(calls[0], "get_legal_documents")
        after = [c for c in calls[1:] if c in
                 ("get_provision_status", "start_provision", "run_health_check", "get_config")]
        self.assertEqual(after, ["get_provision_status", "start_provision", "run_health_check",
                                 "get_config"])

    def test_3_a_restart_skips_the_notice(self):
        start = self.restart()
        seen = []

        def ready():
            s = self.state()
            self.assertFalse(s["notice"], f"the notice showed after {seen}")
            if s["view"] and (not seen or seen[-1] != s["view"]):
                seen.append(s["view"])
            return s["dropZone"]
        self.driver.wait_for(ready, "the drop zone after a restart", limit=60)
        self.assertNotIn("provisioning", seen)
        calls = program_calls(self.log_path, start)
        # The page's inline script asks these while the page's script loads, and the shell takes
        # its answers: each is asked once, the settings before the health check.
        startup = ["get_provision_status", "get_config", "run_health_check"]
        self.assertEqual(calls[:3], startup)
        self.assertEqual([c for c in calls if c in startup], startup)
        self.assertNotIn("get_legal_documents", calls)
        self.assertNotIn("start_provision", calls)

    def open_settings(self):
        if self.state()["view"] != "settings":
            self.click(".header-actions > button.btn-ghost")
        self.wait_state(lambda s: s["view"] == "settings", "the settings view")

    def open_about(self):
        self.open_settings()
        self.click(".settings-view .link-row")
        return self.wait_state(lambda s: s["view"] == "about" and s["legal"], "the legal documents")

    def back_to_drop_zone(self):
        """From the about or settings view back to the drop zone."""
        if self.state()["view"] == "about":
            self.click(".about-view .view-bar .btn-ghost")
            self.wait_state(lambda s: s["view"] == "settings", "the settings view")
        if self.state()["view"] == "settings":
            self.click(".header-actions > button.btn-ghost")
        self.wait_state(lambda s: s["dropZone"], "the drop zone")

    def visit_views(self, lang):
        """Checks the language of the drop zone, settings and about views and takes their
        screenshots; ends on the settings view."""
        self.back_to_drop_zone()
        self.assert_in_language(lang, "the drop zone")
        self.shot("dropzone", lang)
        self.open_settings()
        self.assert_in_language(lang, "the settings view")
        self.shot("settings", lang)
        self.open_about()
        self.assert_in_language(lang, "the about view")
        self.shot("about", lang)
        self.click(".about-view .view-bar .btn-ghost")
        self.wait_state(lambda s: s["view"] == "settings", "the settings view")

    def switch_language(self, lang):
        """Chooses `lang` in the settings view and checks that the view changed in place."""
        d = self.driver
        d.execute("window.__samePage = true;")
        self.click_text(".settings-view .segmented button", "English" if lang == "en" else "中文")
        self.wait_state(lambda s: s["lang"] == lang, "the new language")
        self.assertEqual(self.state()["view"], "settings")
        self.assertTrue(d.execute("return window.__samePage === true;"), "the page was reloaded")
        self.assert_in_language(lang, "the settings view right after the switch")

    def test_4_switching_language_re_renders_every_visible_text(self):
        first = self.state()["lang"]
        other = "en" if first == "zh-CN" else "zh-CN"
        self.visit_views(first)
        self.switch_language(other)
        self.visit_views(other)
        self.switch_language(first)
        # The choice is kept in the settings: a restart comes back in it.
        self.restart()
        self.wait_state(lambda s: s["dropZone"], "the drop zone after a restart", limit=60)
        self.assertEqual(self.state()["lang"], first)
        self.assert_in_language(first, "the drop zone after a restart")

    def test_5_the_about_view_shows_the_five_legal_documents(self):
        self.open_settings()
        if self.state()["lang"] != "en":
            self.switch_language("en")
        legal = self.open_about()["legal"]
        files = ["PRIVACY.md", "THIRD-PARTY-SERVICES.md", "NOTICE.txt", "Quibex-OSS-LICENSE.txt",
                 "THIRD-PARTY-LICENSES.md"]
        expected = []
        for name in files:
            with open(os.path.join(LICENSES, name), encoding="utf-8") as f:
                expected.append(f.read())
        self.assertEqual([s["title"] for s in legal],
                         ["Privacy policy", "Third-party network services", "Copyright notice",
                          "MIT license", "Third-party licenses"])
        self.assertEqual([s["open"] for s in legal], [True, False, False, False, False])
        for section, text, name in zip(legal, expected, files):
            self.assertTrue(text.strip(), name)
            self.assertEqual(section["text"], text, name)


# The error screen for a set-up whose tools could not be fetched: the sentence and the advice
# in the page's language, then the label of the system's own detail.
DOWNLOAD_FAILED = {
    "en": "Could not download setup tools.\n\nCheck your internet connection and try again."
          "\n\nDetail: ",
    "zh-CN": "无法下载初始化工具。\n\n请检查网络连接，然后重试。\n\n详细信息：",
}


class SetupFailure(ShellWindow):
    """Set-up that cannot write its tools folder ends on the error screen; Retry, once the folder
    can be written, sets up afresh."""

    browser = "en"
    log_name = "webdriver-shell-failure.log"

    @classmethod
    def prepare(cls, home):
        # A file where set-up must make its tools folder.
        os.makedirs(home.app_data)
        with open(os.path.join(home.app_data, "bin"), "w") as f:
            f.write("in the way\n")

    def test_the_error_screen_offers_retry_which_sets_up_again(self):
        lang = self.browser
        self.wait_notice()
        self.assert_in_language(lang, "the notice")
        self.shot("notice", lang)
        self.accept_notice()
        state = self.wait_state(lambda s: s["view"] == "error", "the error screen", limit=60)
        # The system's detail (why the folder could not be made) follows as it came.
        detail = state["errorDetail"]
        self.assertTrue(detail and detail.strip(), state["error"])
        self.assertEqual(state["error"], DOWNLOAD_FAILED[lang] + detail)
        self.assert_in_language(lang, "the error screen", kept=[".error-screen-detail"])
        self.assertEqual(self.driver.execute(
            "return [...document.querySelectorAll('.error-screen .btn')].map((b) => b.textContent);"),
            [{"en": "Retry", "zh-CN": "重试"}[lang]])
        self.shot("error", lang)

        os.remove(os.path.join(self.home.app_data, "bin"))
        self.click(".error-screen .btn")
        seen = self.follow_setup(shot_lang=lang)
        self.assertIn("provisioning", seen)


class SetupFailureChinese(SetupFailure):
    browser = "zh-CN"
    log_name = "webdriver-shell-zh.log"


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[4:]])
