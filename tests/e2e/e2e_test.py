"""End-to-end checks of the real program in its real window, driven by WebKitWebDriver.

Usage: e2e_test.py <quibex executable> <drag source executable> <output folder>
Needs an X display (tests/with-services.sh provides one) and xdotool.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, WebDriverError  # noqa: E402

QUIBEX, DRAG_SOURCE, OUT_DIR = sys.argv[1:4]

CALL = """
const done = arguments[arguments.length - 1];
const i = window.__QUIBEX_INTERNALS__;
Promise.all(arguments[0].map(([cmd, args]) => i.invoke(cmd, args).then(
    (value) => ({ok: true, value}), (error) => ({ok: false, error})))).then(done);
"""


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT_DIR, exist_ok=True)
        cls.log = open(os.path.join(OUT_DIR, "webdriver.log"), "w")
        cls.driver = Driver(log=cls.log)
        try:
            cls.driver.start(QUIBEX, ["--automation"])
            cls.driver.wait_for(lambda: cls.driver.execute(
                "const h = document.querySelector('h1'); return h && h.textContent;") == "Quibex",
                "the front end to render")
        except Exception:
            cls.driver.quit()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.log.close()

    def calls(self, *calls):
        return self.driver.execute_async(CALL, [list(c) for c in calls])

    def test_1_page_is_served_under_its_policy(self):
        d = self.driver
        self.assertTrue(d.url().startswith("quibex://localhost/"))
        # The page's own inline script carries a hash source and ran.
        self.assertEqual(d.execute("return document.documentElement.lang;"), "zh-CN")
        # An inline script without a hash is refused.
        d.execute("""
            window.__violations = [];
            document.addEventListener('securitypolicyviolation',
                (e) => window.__violations.push(e.effectiveDirective || e.violatedDirective));
            const s = document.createElement('script');
            s.textContent = 'window.__unhashed = true;';
            document.head.appendChild(s);""")
        violations = d.wait_for(lambda: d.execute("return window.__violations;"), "a policy violation")
        self.assertIn("script-src", violations[0])
        self.assertIsNone(d.execute("return window.__unhashed === undefined ? null : true;"))

        headers = d.execute_async("""
            const done = arguments[arguments.length - 1];
            const script = document.querySelector('script[type=module]').getAttribute('src');
            Promise.all(['/', '/settings', script].map((p) => fetch(p).then((r) => [p, r.status,
                r.headers.get('content-type'), r.headers.get('content-security-policy')])))
              .then(done, (e) => done(String(e)));""")
        (root, fallback, script) = headers
        for page in (root, fallback):
            self.assertEqual(page[1:3], [200, "text/html"])
            self.assertRegex(page[3], r"^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; ")
        self.assertEqual(script[1:], [200, "text/javascript", None])

        # Screenshot once fonts are in and a frame has been painted.
        d.execute_async("""
            const done = arguments[arguments.length - 1];
            document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));""")
        png = d.screenshot()
        self.assertTrue(png.startswith(b"\x89PNG"))
        with open(os.path.join(OUT_DIR, "window.png"), "wb") as f:
            f.write(png)

    def test_2_commands_go_through_the_bridge_and_the_access_list(self):
        results = self.calls(
            ("no_such_command", {}),
            ("plugin:window|set_size", {}),
            ("plugin:fs|read_text_file", {"path": "/etc/passwd"}),
            ("plugin:app|version", {}),
            ("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
        )
        self.assertEqual([r["error"] for r in results], [
            "Command no_such_command not found",
            "Command plugin:window|set_size not allowed by ACL",
            "forbidden path: /etc/passwd",
            "Command version not found",
            "Not allowed to open url file:///etc/passwd",
        ])

    def test_3_a_dropped_file_reaches_the_page_as_events(self):
        d = self.driver
        listened = d.execute_async("""
            const done = arguments[arguments.length - 1];
            const i = window.__QUIBEX_INTERNALS__;
            window.__events = [];
            const listen = (event) => i.invoke('plugin:event|listen',
                {event, handler: i.transformCallback((e) => window.__events.push(e))});
            Promise.all(['quibex://drag-enter', 'quibex://drag-leave', 'quibex://drag-drop'].map(listen))
              .then(done, (e) => done(String(e)));""")
        self.assertEqual(len(listened), 3)

        folder = tempfile.mkdtemp()
        dropped = os.path.join(folder, "report 1.txt")
        with open(dropped, "w") as f:
            f.write("dropped\n")
        source = subprocess.Popen([DRAG_SOURCE, dropped], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            steps = []
            for x, y in [(70, 70), (90, 90), (200, 200), (400, 300), (600, 400), (640, 420), (650, 430)]:
                steps += ["mousemove", str(x), str(y), "sleep", "0.15"]
            subprocess.run(["xdotool", "mousemove", "60", "60", "sleep", "0.2", "mousedown", "1",
                            *steps, "mouseup", "1"], check=True)
            events = d.wait_for(lambda: [e for e in d.execute("return window.__events;")
                                         if e["event"] == "quibex://drag-drop"] and
                                d.execute("return window.__events;"), "the drop event")
        finally:
            source.terminate()
            source.wait()
            source.stdout.close()
        names = [e["event"] for e in events]
        self.assertEqual(names[0], "quibex://drag-enter")
        self.assertEqual(names[-1], "quibex://drag-drop")
        self.assertNotIn("quibex://drag-leave", names)
        self.assertEqual(events[0]["payload"]["paths"], [dropped])
        self.assertEqual(events[-1]["payload"]["paths"], [dropped])
        # The front end's own drop zone got it too, and the view did not navigate to the file.
        zone = d.find("[data-testid=dropped]")
        self.assertEqual(d.text(zone), dropped)
        self.assertTrue(d.url().startswith("quibex://localhost/"))

    def test_4_a_page_outside_the_program_reaches_no_command(self):
        d = self.driver
        d.navigate("data:text/html,<title>elsewhere</title><p>elsewhere</p>")
        self.assertEqual(d.execute("return typeof window.__QUIBEX_INTERNALS__;"), "undefined")
        d.execute("""
            window.__replies = [];
            window.__QUIBEX_INTERNALS__ = {reply: (id, ok, value) => window.__replies.push([id, ok, value])};
            const post = (id, cmd) => window.webkit.messageHandlers.quibex.postMessage(
                JSON.stringify({id, cmd, args: '{}'}));
            post(1, 'no_such_command');
            post(2, 'plugin:event|listen');""")
        replies = d.wait_for(lambda: len(d.execute("return window.__replies;")) == 2 and
                             d.execute("return window.__replies;"), "the refusals")
        self.assertEqual(sorted(replies), [
            [1, False, "Command no_such_command not allowed by ACL"],
            [2, False, "Command plugin:event|listen not allowed by ACL"],
        ])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
