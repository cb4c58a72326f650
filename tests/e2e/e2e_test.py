"""End-to-end checks of the real program in its real window, driven by WebKitWebDriver.

Usage: e2e_test.py <quibex executable> <drag source executable> <output folder>
Needs an X display (tests/with-services.sh provides one) and xdotool.
"""

import base64
import hashlib
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program import Home, find_window, launch  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

QUIBEX, DRAG_SOURCE, OUT_DIR = sys.argv[1:4]

CALL = """
const done = arguments[arguments.length - 1];
const i = window.__QUIBEX_INTERNALS__;
Promise.all(arguments[0].map(([cmd, args]) => i.invoke(cmd, args).then(
    (value) => ({ok: true, value}), (error) => ({ok: false, error})))).then(done);
"""


LISTEN = """
const done = arguments[arguments.length - 1];
const i = window.__QUIBEX_INTERNALS__;
window.__events = [];
if (window.__listening) return done(window.__listening);
const listen = (event) => i.invoke('plugin:event|listen',
    {event, handler: i.transformCallback((e) => window.__events.push(e))});
Promise.all(['quibex://drag-enter', 'quibex://drag-leave', 'quibex://drag-drop'].map(listen))
  .then((ids) => { window.__listening = ids; done(ids); }, (e) => done(String(e)));
"""


def drag(points):
    """Presses the first button at the drag source (top left) and moves through `points`."""
    steps = []
    for x, y in points:
        steps += ["mousemove", str(x), str(y), "sleep", "0.15"]
    subprocess.run(["xdotool", "mousemove", "60", "60", "sleep", "0.2", "mousedown", "1",
                    *steps, "mouseup", "1"], check=True)


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT_DIR, exist_ok=True)
        # Every temporary folder of the run lies under this one, removed at the end.
        cls.tmp = tempfile.mkdtemp(prefix="quibex-e2e-")
        # A private desktop whose web browser only records the addresses it is asked to open.
        home = Home(os.path.join(cls.tmp, "home"))
        home.adopt()
        cls.opened = os.path.join(home.root, "opened.txt")
        apps = os.path.join(home.data, "applications")
        os.makedirs(apps)
        browser = os.path.join(home.root, "browser.sh")
        with open(browser, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{cls.opened}'\n")
        os.chmod(browser, 0o755)
        with open(os.path.join(apps, "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={browser} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n")
        with open(os.path.join(home.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
                    "x-scheme-handler/https=recorder.desktop\ninode/directory=recorder.desktop\n")
        home.without_animations()
        cls.log = open(os.path.join(OUT_DIR, "webdriver.log"), "w")
        try:
            cls.driver = launch(QUIBEX, cls.log)
        except Exception:
            cls.log.close()
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise
        try:
            cls.driver.wait_for(lambda: cls.driver.execute(
                "const h = document.querySelector('h1'); return h && h.textContent;") == "Quibex",
                "the front end to render")
        except Exception:
            cls.driver.quit()
            cls.log.close()
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.log.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def calls(self, *calls):
        return self.driver.execute_async(CALL, [list(c) for c in calls])

    def test_1_page_is_served_under_its_policy(self):
        d = self.driver
        self.assertTrue(d.url().startswith("quibex://localhost/"))
        # Before the first-run notice is accepted the page speaks the browser's language.
        language = d.execute("return navigator.language;")
        self.assertEqual(d.execute("return document.documentElement.lang;"),
                         "zh-CN" if language.lower().startswith("zh") else "en")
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
            self.assertRegex(page[3], r"; form-action 'none'; frame-ancestors 'none'$")
        self.assertEqual(script[1:], [200, "text/javascript", None])
        # The page's own inline script is admitted by its hash source.
        html = d.execute_async("""
            const done = arguments[arguments.length - 1];
            fetch('/').then((r) => r.text()).then(done, (e) => done(String(e)));""")
        inline = re.findall(r"<script>(.*?)</script>", html, re.S)
        self.assertEqual(len(inline), 1)
        digest = base64.b64encode(hashlib.sha256(inline[0].encode()).digest()).decode()
        self.assertIn(f"'sha256-{digest}'", root[3].split(";")[1].split())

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
            ("plugin:app|bundle_type", {}),
            ("plugin:window|title", {}),
            ("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
            ("plugin:dialog|message", {"message": "x", "kind": "question"}),
        )
        self.assertEqual([r["error"] for r in results], [
            "Command no_such_command not found",
            "Command plugin:window|set_size not allowed by ACL",
            "forbidden path: /etc/passwd",
            "Command bundle_type not found",
            "Command title not found",
            "Not allowed to open url file:///etc/passwd",
            "Command message needs the argument kind (info, warning or error)",
        ])

    def test_2b_app_information_comes_from_the_program(self):
        results = self.calls(("plugin:app|name", {}), ("plugin:app|version", {}),
                             ("plugin:app|identifier", {}), ("plugin:app|toolkit_version", {}))
        self.assertEqual([r["value"] for r in results[:3]], ["Quibex", "0.2.1", "com.wexo.quibex"])
        self.assertRegex(results[3]["value"], r"^\d+\.\d+\.\d+$")

    def test_2c_events_emitted_by_the_page_reach_its_listeners(self):
        d = self.driver
        ids = d.execute_async("""
            const done = arguments[arguments.length - 1];
            const i = window.__QUIBEX_INTERNALS__;
            window.__pings = [];
            i.invoke('plugin:event|listen', {event: 'e2e:ping', target: {kind: 'Any'},
                handler: i.transformCallback((e) => window.__pings.push(e))}).then(done, (e) => done(String(e)));""")
        self.assertIsInstance(ids, int)
        payload = {"n": 1, "text": "</script>\u2028'\"", "list": [True, None]}
        results = self.calls(
            ("plugin:event|emit_to", {"target": {"kind": "WebviewWindow", "label": "settings"},
                                      "event": "e2e:ping", "payload": "not for us"}),
            ("plugin:event|emit_to", {"target": {"kind": "App"}, "event": "e2e:ping", "payload": "app"}),
            ("plugin:event|emit", {"event": "e2e:ping", "payload": payload}),
            ("plugin:event|emit_to", {"target": "main", "event": "e2e:ping", "payload": 2}),
            ("plugin:event|emit", {"event": "", "payload": 3}),
        )
        self.assertEqual(results[:4], [{"ok": True, "value": None}] * 4)
        self.assertEqual(results[4], {"ok": False, "error": "Event name must not be empty"})
        pings = d.wait_for(lambda: len(d.execute("return window.__pings;")) >= 2 and
                           d.execute("return window.__pings;"), "the emitted events")
        self.assertEqual([(p["event"], p["id"], p["payload"]) for p in pings],
                         [("e2e:ping", ids, payload), ("e2e:ping", ids, 2)])
        # Once unlistened, an emit reaches nobody.
        # Once unlistened, an emit reaches nobody (delivery runs before the emit's reply).
        self.calls(("plugin:event|unlisten", {"event": "e2e:ping", "eventId": ids}),
                   ("plugin:event|emit", {"event": "e2e:ping", "payload": 4}))
        self.assertEqual(len(d.execute("return window.__pings;")), 2)

    def drag_file(self, points, until):
        d = self.driver
        self.assertEqual(len(d.execute_async(LISTEN)), 3)
        folder = tempfile.mkdtemp(dir=self.tmp)
        dropped = os.path.join(folder, "report 1.txt")
        with open(dropped, "w") as f:
            f.write("dropped\n")
        source = subprocess.Popen([DRAG_SOURCE, dropped], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            drag(points)
            events = d.wait_for(lambda: any(e["event"] == until for e in d.execute("return window.__events;"))
                                and d.execute("return window.__events;"), until)
        finally:
            source.terminate()
            source.wait()
            source.stdout.close()
        return dropped, events

    def test_3_a_dropped_file_reaches_the_page_as_events(self):
        d = self.driver
        dropped, events = self.drag_file([(70, 70), (90, 90), (200, 200), (400, 300), (600, 400),
                                          (640, 420), (650, 430)], "quibex://drag-drop")
        names = [e["event"] for e in events]
        self.assertEqual(names, ["quibex://drag-enter", "quibex://drag-drop"])
        self.assertEqual(events[0]["payload"]["paths"], [dropped])
        self.assertEqual(events[1]["payload"]["paths"], [dropped])
        self.assertEqual(set(events[1]["payload"]["position"]), {"x", "y"})
        # The view did not navigate to the file.
        self.assertTrue(d.url().startswith("quibex://localhost/"))

    def test_3b_a_drag_that_leaves_again_reports_the_leave(self):
        d = self.driver
        _, events = self.drag_file([(70, 70), (90, 90), (300, 300), (600, 400), (650, 430),
                                    (300, 300), (100, 100), (60, 60), (55, 55)], "quibex://drag-leave")
        self.assertEqual([e["event"] for e in events], ["quibex://drag-enter", "quibex://drag-leave"])
        self.assertIsNone(events[1]["payload"])

    def open_dialog(self, options, keys, command="plugin:dialog|open", args=None, focus=None):
        """Calls a dialog command, answers its window (found by `options["title"]`) with `keys`
        and returns the reply. A key starting with "/" or "=" is typed as text (without the "=").
        The keys go to the window that has the X input focus: the dialog, or the window named
        `focus`. Whatever fails, no dialog is left open to take the keys of the next check."""
        d = self.driver

        def dialog_window():
            return find_window(options["title"])
        d.execute("""
            window.__picked = null;
            window.__QUIBEX_INTERNALS__.invoke(arguments[0], arguments[1]).then(
                (value) => { window.__picked = {ok: true, value}; },
                (error) => { window.__picked = {ok: false, error}; });""",
                  command, args if args is not None else {"options": options})
        try:
            window = d.wait_for(dialog_window, "the dialog")
            # The reply waits for the user.
            self.assertIsNone(d.execute("return window.__picked;"))
            target = window
            if focus is not None:
                target = find_window(focus)
                self.assertIsNotNone(target, "no window named " + focus)
            subprocess.run(["xdotool", "windowfocus", "--sync", target], check=True)
            for key in keys:
                if key.startswith("/"):
                    # A "/" typed into the file list opens the location entry, which drops what is
                    # typed while it is set up (seen in slow builds): the rest follows once it has
                    # settled.
                    subprocess.run(["xdotool", "type", "/"], check=True)
                    time.sleep(1)
                    subprocess.run(["xdotool", "type", "--delay", "50", key[1:]], check=True)
                elif key.startswith("="):
                    subprocess.run(["xdotool", "type", "--delay", "50", key.removeprefix("=")], check=True)
                elif key == "submit":
                    # The name entry may still be completing what was typed and then takes the first
                    # Return for itself: press again while the dialog stays open and has not answered.
                    def answered():
                        subprocess.run(["xdotool", "key", "Return"], check=True)
                        try:
                            return d.wait_for(lambda: d.execute("return window.__picked;") is not None or
                                              dialog_window() is None, "the dialog to answer", limit=2)
                        except WebDriverError:
                            return False
                    d.wait_for(answered, "the dialog to accept the typed name")
                else:
                    subprocess.run(["xdotool", "key", key], check=True)
            reply = d.wait_for(lambda: d.execute("return window.__picked;"), "the dialog's reply")
            d.wait_for(lambda: dialog_window() is None, "the dialog to close")
            return reply
        except Exception:
            self.close_dialog(dialog_window)
            raise

    def close_dialog(self, dialog_window):
        """Cancels a dialog left open by a failed check. A message GTK shows inside a file dialog
        (a folder that does not exist) holds the program's keyboard until it is closed, so Escape
        is pressed until the dialog itself is gone."""
        for _ in range(5):
            window = dialog_window()
            if window is None:
                return
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Escape"])
            try:
                self.driver.wait_for(lambda: dialog_window() is None, "the dialog to close", limit=2)
            except WebDriverError:
                pass

    def test_5_the_open_dialog_returns_the_chosen_file_or_null(self):
        folder = tempfile.mkdtemp(dir=self.tmp)
        chosen = os.path.join(folder, "REPORT.PDF")
        with open(chosen, "w") as f:
            f.write("%PDF-1.4\n")
        options = {"title": "Pick a document", "filters": [{"name": "Documents", "extensions": ["pdf"]}]}
        self.assertEqual(self.open_dialog(options, [chosen, "Return"]), {"ok": True, "value": chosen})
        self.assertEqual(self.open_dialog(dict(options, title="Pick again"), ["Escape"]),
                         {"ok": True, "value": None})

    def test_5b_the_save_dialog_returns_the_typed_path_or_null(self):
        folder = tempfile.mkdtemp(dir=self.tmp)
        options = {"title": "Save the result", "defaultPath": folder,
                   "filters": [{"name": "Markdown", "extensions": ["md"]}]}
        self.assertEqual(self.open_dialog(options, ["ctrl+a", "=converted notes.md", "submit"],
                                          "plugin:dialog|save"),
                         {"ok": True, "value": os.path.join(folder, "converted notes.md")})
        self.assertEqual(self.open_dialog(dict(options, title="Save again"), ["Escape"], "plugin:dialog|save"),
                         {"ok": True, "value": None})

    def test_5c_a_message_answers_once_closed(self):
        message = {"title": "Conversion finished", "message": "3 files converted.", "kind": "warning",
                   "okButtonLabel": "Understood"}
        self.assertEqual(self.open_dialog(message, ["Return"], "plugin:dialog|message", message),
                         {"ok": True, "value": None})

    def test_5d_a_file_dialog_keeps_the_keyboard_while_it_is_open(self):
        # A key that reaches the main window goes to the dialog, not to the page beneath it.
        options = {"title": "Pick while busy"}
        self.assertEqual(self.open_dialog(options, ["Escape"], focus="Quibex"), {"ok": True, "value": None})

    def test_6_new_window_links_open_with_the_system_handler(self):
        d = self.driver
        d.execute("""
            const add = (id, href, target) => {
              const a = document.createElement('a');
              a.id = id; a.href = href; a.textContent = id;
              if (target) a.target = target;
              // Above the first-run notice, which covers the page until it is accepted.
              a.style.cssText = 'display: block; position: relative; z-index: 1000;';
              document.body.appendChild(a);
              return a;
            };
            add('blank', 'https://example.org/docs?q=1', '_blank');
            add('cancelled', 'https://example.org/cancelled', '_blank')
                .addEventListener('click', (e) => e.preventDefault());
            add('file', 'file:///etc/hostname', '_blank');
            add('last', 'http://example.org/last', '_blank');""")
        for link in ("cancelled", "file", "blank", "last"):
            d.click(d.find("#" + link))

        def opened():
            if not os.path.exists(self.opened):
                return None
            with open(self.opened) as f:
                lines = f.read().split()
            return lines if "http://example.org/last" in lines else None
        self.assertEqual(sorted(d.wait_for(opened, "the system handler")),
                         ["http://example.org/last", "https://example.org/docs?q=1"])
        self.assertTrue(d.url().startswith("quibex://localhost/"))

    def test_7_reveal_shows_the_containing_folder_with_the_system_handler(self):
        folder = os.path.join(tempfile.mkdtemp(dir=self.tmp), "my docs")
        os.makedirs(folder)
        item = os.path.join(folder, "a.md")
        with open(item, "w") as f:
            f.write("# a\n")
        missing = os.path.join(folder, "gone.md")
        results = self.calls(("plugin:opener|reveal_item_in_dir", {"path": missing}),
                             ("plugin:opener|reveal_item_in_dir", {"path": "a.md"}),
                             ("plugin:opener|reveal_item_in_dir", {"path": item}))
        self.assertEqual(results, [{"ok": False, "error": "Path does not exist: " + missing},
                                   {"ok": False, "error": "Path is not absolute: a.md"},
                                   {"ok": True, "value": None}])
        # GIO hands a local folder to the handler as its path.
        expected = folder

        def opened():
            if not os.path.exists(self.opened):
                return None
            with open(self.opened) as f:
                lines = f.read().splitlines()
            return expected in lines and lines
        lines = self.driver.wait_for(opened, "the folder to be shown")
        self.assertEqual([line for line in lines if line.startswith("/")], [expected])

    def test_8_links_and_forms_never_take_the_window_elsewhere(self):
        d = self.driver
        # A site of its own on loopback that records every request it gets.
        requests = []

        class Site(http.server.BaseHTTPRequestHandler):
            def answer(self):
                requests.append((self.command, self.path))
                body = b"<title>elsewhere</title><p>elsewhere</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            do_GET = do_POST = answer

            def log_message(self, *args):
                pass

        site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
        threading.Thread(target=site.serve_forever, daemon=True).start()
        remote = f"http://127.0.0.1:{site.server_port}"
        try:
            d.execute("""
                window.__stayed = true;
                const form = document.createElement('form');
                form.method = 'post';
                form.action = arguments[0] + '/form';
                form.innerHTML = '<input name="q" value="1"><button id="send" type="submit">send</button>';
                const link = document.createElement('a');
                link.id = 'away'; link.href = arguments[0] + '/link'; link.textContent = 'away';
                // Above the first-run notice, which covers the page until it is accepted.
                for (const e of [form, link])
                  e.style.cssText = 'display: block; position: relative; z-index: 1000;';
                document.body.append(form, link);""", remote)
            d.click(d.find("#send"))
            d.click(d.find("#away"))

            def opened():
                if not os.path.exists(self.opened):
                    return None
                with open(self.opened) as f:
                    lines = f.read().split()
                return remote + "/link" in lines
            # The link went to the system's browser, and the window is still on its own page.
            d.wait_for(opened, "the link to reach the system handler")
            self.assertTrue(d.url().startswith("quibex://localhost/"))
            self.assertTrue(d.execute("return window.__stayed === true;"))
            self.assertEqual(requests, [])
        finally:
            site.shutdown()
            site.server_close()

    def test_9_a_page_outside_the_program_reaches_no_command(self):
        d = self.driver
        # The window refuses other sites; an empty document still is a page outside the program.
        d.navigate("about:blank")
        d.execute("document.title = 'elsewhere'; document.body.textContent = 'elsewhere';")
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
