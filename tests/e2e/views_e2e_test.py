"""End-to-end checks of the settings view in the real window, driven by WebKitWebDriver.

The program starts on a fresh data folder in the development profile (set-up through the fake
uv, the test sidecar answers). A loopback stand-in for an OpenAI-compatible server lists models
and records what it is asked. Every control of the settings view is changed through the page,
the program is closed and started again on the same data folder, and each control must show the
changed value. The API key must reach the credential store only: the test runs on a private
Secret Service (tests/settings/keyring_session.sh keyring).

Usage: views_e2e_test.py <quibex executable> <log folder> <screenshot folder>
Needs an X display (tests/with-services.sh provides one) and xdotool.
"""

import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program import Home  # noqa: E402
from webdriver import WebDriverError, free_port  # noqa: E402
from window_session import PageHelpers, Program, find_window  # noqa: E402

QUIBEX, OUT_DIR, SCREENSHOTS = sys.argv[1:4]

MODELS = ["llama3.1:8b", "qwen2.5:14b"]
SECRET = "sk-e2e-6f1d0c9a-not-for-display"

# WebDriver key codes.
CONTROL, BACKSPACE, ENTER = "\ue009", "\ue003", "\ue007"


class ModelServer:
    """An OpenAI-compatible server on loopback that lists MODELS under /v1/models and records
    each request's path and Authorization header."""

    def __init__(self):
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append((self.path, self.headers.get("Authorization")))
                if self.path != "/v1/models":
                    self.send_error(404)
                    return
                body = json.dumps({"object": "list", "data": [
                    {"id": m, "object": "model", "owned_by": "e2e"} for m in MODELS]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SettingsView(PageHelpers, unittest.TestCase):
    """The tests run in order on one data folder; each leaves the program running."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT_DIR, exist_ok=True)
        os.makedirs(SCREENSHOTS, exist_ok=True)
        cls.screenshots = SCREENSHOTS
        cls.tmp = tempfile.mkdtemp(prefix="quibex-views-")
        home = Home(os.path.join(cls.tmp, "home")).without_animations()
        home.adopt()
        cls.config = os.path.join(home.app_data, "config.json")
        cls.outputs = os.path.join(cls.tmp, "converted notes")
        os.makedirs(cls.outputs)
        cls.models = ModelServer()
        cls.log = open(os.path.join(OUT_DIR, "webdriver-views.log"), "w")
        try:
            cls.program = Program(QUIBEX, cls.log)
        except Exception:
            cls.models.close()
            cls.log.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.program.close()
        finally:
            cls.models.close()
            cls.log.close()
            shutil.rmtree(cls.tmp, ignore_errors=True)

    # --- page helpers --------------------------------------------------------------------

    def type_into(self, css, text):
        """Replaces a text field's contents with `text` by key presses, and waits for the field to
        hold it (a text ending in Enter commits it instead: the caller checks what came of it)."""
        for _ in range(3):
            element = self.d.wait_for(lambda: self.find(css), css)
            key = next(iter(element))
            try:
                self.d.click(element)
                self.d.command("POST", f"/element/{element[key]}/value",
                               {"text": CONTROL + "a" + CONTROL + BACKSPACE + text})
                break
            except WebDriverError as error:
                # The page may have drawn the field anew between the look-up and the keys.
                if "stale element" not in str(error):
                    raise
        else:
            raise WebDriverError(f"{css} kept going stale")
        if not text.endswith(ENTER):
            self.wait_js(f"return document.querySelector(\"{css}\").value === arguments[0];",
                         f"{css} to hold the typed text", text)

    def choose(self, group, value):
        """Presses the button of `value` in the button group `group` and waits for it to show
        pressed, which it does once the stored settings hold it."""
        button = f"[data-testid={group}] button[data-value='{value}']"
        self.click(button)
        self.wait_js(f"const b = document.querySelector(\"{button}\");"
                     "return !!b && b.getAttribute('aria-pressed') === 'true';",
                     f"{group} {value} to be stored")

    def select(self, testid, value):
        self.click(f"[data-testid={testid}] option[value='{value}']")
        self.wait_js(f"const s = document.querySelector('[data-testid={testid}]');"
                     "return !!s && s.value === arguments[0];", f"{testid} {value}", value)

    def switch_on(self, testid):
        self.click(f"[data-testid={testid}]")
        self.wait_js(f"return document.querySelector('[data-testid={testid}]')"
                     ".getAttribute('aria-checked') === 'true';", f"{testid} on")

    def stored(self):
        with open(self.config, encoding="utf-8") as f:
            return json.load(f)

    def wait_stored(self, key, value):
        """Waits for config.json to hold `value` under `key`: saves go out without a wait."""
        def holds():
            try:
                return self.stored().get(key) == value
            except (OSError, ValueError):
                return False
        self.d.wait_for(holds, f"config.json to hold {key}={value!r}")

    def check_provider(self):
        """Presses Check (or Test) and returns the check line: whether it shows usable, and its
        text."""
        # The click hides the last result and disables the button until the new one is in.
        self.click("[data-testid=check-provider]")
        return self.wait_js(
            "const b = document.querySelector('[data-testid=check-provider]');"
            "const r = document.querySelector('.check-result');"
            "return !!b && !b.disabled && !!r && [r.dataset.usable, r.textContent];",
            "the check result")

    def options(self, testid):
        return self.js(f"return [...document.querySelectorAll('[data-testid={testid}] option')]"
                       ".filter((o) => !o.hidden).map((o) => o.value);")

    def value(self, css):
        return self.js(f"const e = document.querySelector(\"{css}\"); return e ? e.value : null;")

    def pressed(self, group):
        return self.js(f"const b = document.querySelector(\"[data-testid={group}] "
                       "button[aria-pressed=true]\"); return b ? b.dataset.value : null;")

    def checked(self, testid):
        return self.js(f"return document.querySelector('[data-testid={testid}]')"
                       ".getAttribute('aria-checked');")

    def answer_folder_dialog(self, title, folder):
        window = self.d.wait_for(lambda: find_window(title), "the dialog " + title)
        try:
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
            subprocess.run(["xdotool", "type", "--delay", "50", folder], check=True)

            # The location entry may take the first Return to complete what was typed.
            def closed():
                subprocess.run(["xdotool", "key", "Return"], check=True)
                try:
                    return self.d.wait_for(lambda: find_window(title) is None,
                                           "the dialog to close", limit=2)
                except WebDriverError:
                    return False
            self.d.wait_for(closed, "the dialog to accept the folder")
        except Exception:
            # No dialog stays open to take the keys of what follows.
            for _ in range(5):
                window = find_window(title)
                if window is None:
                    break
                subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Escape"])
                time.sleep(1)
            raise

    def open_settings(self):
        self.click("[data-testid=open-settings]")
        # Loaded once the capabilities have come: the format rows and the engine rows.
        self.wait_js("return document.querySelectorAll('[data-view=settings] .format-row')"
                     ".length > 0 && !!document.querySelector('.engine-row[data-engine=audio]');",
                     "the settings view with its capabilities")

    # --- tests ---------------------------------------------------------------------------

    def test_1_first_run_reaches_the_drop_zone(self):
        self.accept_first_run()
        self.reach_drop_zone(limit=240)
        # Nothing saved yet: the page speaks the default language.
        self.assertEqual(self.js("return document.documentElement.lang;"), "zh-CN")

    def test_2_the_provider_check_lists_the_local_server_models(self):
        self.open_settings()
        # The test sidecar gives no engine size: the button names the action alone.
        self.assertEqual(self.text(".engine-row[data-engine=audio] .engine-head button"), "安装")
        self.screenshot("settings-changed-zh-CN.png")
        self.choose("llm-mode", "local")
        # A port with nothing behind it: the check reports the failure in red.
        port = free_port()
        self.type_into("[data-testid=server-url]", f"http://127.0.0.1:{port}")
        usable, detail = self.check_provider()
        self.assertEqual(usable, "false")
        self.assertIn(f"127.0.0.1:{port}/v1/models", detail)
        self.assertEqual(self.options("cleanup-model"), [""])

        self.type_into("[data-testid=server-url]", self.models.url)
        self.models.requests.clear()
        usable, detail = self.check_provider()
        # The page tells the check's answer in its own words, from the check's fields.
        self.assertEqual((usable, detail), ("true", "已连接，有 2 个可用模型。"))
        # The local server is asked without a key, and its models are offered for clean-up.
        self.assertEqual(self.models.requests, [("/v1/models", None)])
        self.assertEqual(self.options("cleanup-model"), [""] + MODELS)
        self.wait_stored("local_base_url", self.models.url)
        self.assert_in_language("zh-CN", "the settings view with a local model")
        self.screenshot_sections("settings-local-zh-CN")

    def test_3_every_control_is_changed_through_the_page(self):
        # Language first: the rest of the view then speaks English.
        self.choose("language", "en")
        self.wait_js("return document.documentElement.lang === 'en';", "the English page")

        self.choose("output-rule", "fixed_folder")
        self.assertEqual(self.text(".folder-row .folder-path"), "No folder chosen — choose one")
        self.click("[data-testid=choose-folder]")
        self.answer_folder_dialog("Choose output folder", self.outputs)
        self.wait_js("const p = document.querySelector('.folder-row .folder-path');"
                     "return !!p && p.textContent === arguments[0];", "the chosen folder",
                     self.outputs)
        self.choose("output-rule", "mirror_tree")

        self.type_into("#naming-template", "  {stem}_notes  " + ENTER)
        self.wait_stored("naming_template", "{stem}_notes")
        self.choose("naming-case", "slug")
        self.assertEqual(self.text("[data-testid=name-preview] .name-preview-result"),
                         "annual-report-notes.md")
        self.switch_on("open-after")

        # The audio engine installs through the fake uv; its model then has a choice.
        self.assertEqual(self.text(".engine-row[data-engine=audio] .engine-head button"),
                         "Install")
        self.click(".engine-row[data-engine=audio] .engine-head button")
        self.wait_js("return !!document.querySelector('[data-testid=audio-model]');", "the installed engine",
                     limit=120)
        self.select("audio-model", "small")

        self.select("cleanup-model", MODELS[1])
        self.switch_on("llm-conversion")
        self.select("conversion-model", MODELS[0])

        # The hosted API: an OpenAI-compatible one, here the same loopback server.
        self.choose("llm-mode", "api")
        self.select("api-type", "openai_compat")
        self.type_into("[data-testid=base-url]", self.models.url + "/v1")
        self.type_into("[data-testid=api-key]", SECRET)
        self.models.requests.clear()
        usable, detail = self.check_provider()
        self.assertEqual((usable, detail), ("true", "Connected — 2 models available."))
        self.assertEqual(self.models.requests, [("/v1/models", "Bearer " + SECRET)])
        # The key left the field once it was checked, and is now kept out of sight.
        self.assertEqual(self.value("[data-testid=api-key]"), "")
        self.wait_js("return document.querySelector('[data-testid=api-key]').placeholder === "
                     "'Saved securely — enter a new key to replace it';", "the saved-key placeholder")
        self.assertIsNotNone(self.find("[data-testid=clear-key]"))
        self.select("api-type", "anthropic")
        self.wait_stored("api_type", "anthropic")
        self.screenshot("settings-changed-en.png")
        self.assert_in_language("en", "the settings view with every control changed")
        self.screenshot_sections("settings-api-en")

        expected = EXPECTED | {"local_base_url": self.models.url, "output_folder": self.outputs,
                               "api_base_url": self.models.url + "/v1"}
        stored = self.stored()
        self.assertEqual({k: stored.get(k) for k in expected}, expected)

    def test_4_every_control_shows_its_value_after_a_restart(self):
        self.program.close()
        with open(self.config, encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn(SECRET, text)
        self.assertNotIn("api_key", json.loads(text))

        type(self).program = Program(QUIBEX, self.log)
        # No first-run notice this time: the page goes straight to the drop zone, in English.
        self.reach_drop_zone()
        self.assertIsNone(self.find(".first-run"))
        self.assertEqual(self.js("return document.documentElement.lang;"), "en")
        self.open_settings()

        self.assertEqual(self.pressed("language"), "en")
        self.assertEqual(self.pressed("output-rule"), "mirror_tree")
        self.assertEqual(self.text(".folder-row .folder-path"), self.outputs)
        self.assertEqual(self.value("#naming-template"), "{stem}_notes")
        self.assertEqual(self.pressed("naming-case"), "slug")
        self.assertEqual(self.text("[data-testid=name-preview] .name-preview-result"),
                         "annual-report-notes.md")
        self.assertEqual(self.checked("open-after"), "true")
        self.assertEqual(self.value("[data-testid=audio-model]"), "small")
        self.assertEqual(self.pressed("llm-mode"), "api")
        self.assertEqual(self.value("[data-testid=api-type]"), "anthropic")
        self.assertEqual(self.value("[data-testid=cleanup-model]"), MODELS[1])
        self.assertEqual(self.checked("llm-conversion"), "true")
        # Not offered before a check lists it, but still the stored choice.
        self.assertEqual(self.value("[data-testid=conversion-model]"), MODELS[0])
        # The header's mode switch follows the same record.
        self.assertEqual(self.js("return document.querySelector('.mode-switch "
                                 "button[aria-pressed=true]').dataset.value;"), "api")

        # The key is kept but never shown: not in the field, the page or its storage.
        self.assertEqual(self.value("[data-testid=api-key]"), "")
        self.assertEqual(self.js("return document.querySelector('[data-testid=api-key]')"
                                 ".placeholder;"), "Saved securely — enter a new key to replace it")
        self.assertFalse(self.js("return document.documentElement.outerHTML.includes(arguments[0]) "
                                 "|| JSON.stringify({...localStorage}).includes(arguments[0]);",
                                 SECRET))

        self.select("api-type", "openai_compat")
        self.assertEqual(self.value("[data-testid=base-url]"), self.models.url + "/v1")
        # Tested with the field left empty, the check uses the key from the credential store.
        self.models.requests.clear()
        self.assertEqual(self.check_provider(), ["true", "Connected — 2 models available."])
        self.assertEqual(self.models.requests, [("/v1/models", "Bearer " + SECRET)])
        self.assertEqual(self.stored()["api_key_configured"], True)

        self.choose("llm-mode", "local")
        self.assertEqual(self.value("[data-testid=server-url]"), self.models.url)

    def test_5_removing_the_saved_key_empties_the_credential_store(self):
        self.choose("llm-mode", "api")
        self.click("[data-testid=clear-key]")
        self.wait_stored("api_key_configured", False)
        self.wait_js("return !document.querySelector('[data-testid=clear-key]') && "
                     "document.querySelector('[data-testid=api-key]').placeholder === "
                     "'Paste your key here';", "the key to be gone")
        self.models.requests.clear()
        self.assertEqual(self.check_provider(), ["true", "Connected — 2 models available."])
        self.assertEqual(self.models.requests, [("/v1/models", None)])

    def test_6_the_hosted_model_settings_in_chinese(self):
        self.choose("language", "zh-CN")
        self.wait_js("return document.documentElement.lang === 'zh-CN';", "the Chinese page")
        # The answer of the last check follows the language.
        self.assertEqual(self.text(".check-result"), "已连接，有 2 个可用模型。")
        self.assert_in_language("zh-CN", "the settings view with a hosted model")
        self.screenshot_sections("settings-api-zh-CN")


# The values the controls are set to, as config.json must hold them (besides the paths).
EXPECTED = {
    "locale": "en",
    "llm_mode": "api",
    "api_type": "anthropic",
    "api_key_configured": True,
    "cleanup_model": MODELS[1],
    "conversion_model": MODELS[0],
    "llm_conversion": True,
    "audio_model": "small",
    "output_rule": "mirror_tree",
    "naming_template": "{stem}_notes",
    "naming_case": "slug",
    "open_after_convert": True,
}


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
