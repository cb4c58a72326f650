"""A small W3C WebDriver client (standard library only)."""

import base64
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """Starts WebKitWebDriver and talks to it over HTTP."""

    def __init__(self, executable="WebKitWebDriver", log=None, env=None):
        """`env`, when given, is the environment of the driver and so of the program it starts."""
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.process = subprocess.Popen([executable, f"--port={self.port}"], stdout=log, stderr=log,
                                        env=env)
        self.session = None
        deadline = time.monotonic() + 30
        while True:
            try:
                self._request("GET", "/status")
                return
            except (urllib.error.URLError, ConnectionError):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.1)

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            detail = error.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: {error.code} {detail}") from None

    def command(self, method, path, body=None):
        return self._request(method, f"/session/{self.session}{path}", body)

    def start(self, binary, args):
        value = self._request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}})
        self.session = value["sessionId"]
        return value

    def quit(self):
        try:
            if self.session:
                self._request("DELETE", f"/session/{self.session}")
        except (WebDriverError, OSError):
            pass  # the program may already have closed with its window
        finally:
            self.session = None
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    # Commands used by the tests.
    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def navigate(self, url):
        return self.command("POST", "/url", {"url": url})

    def url(self):
        return self.command("GET", "/url")

    def find(self, css):
        return self.command("POST", "/element", {"using": "css selector", "value": css})

    def click(self, element):
        key = next(iter(element))
        return self.command("POST", f"/element/{element[key]}/click", {})

    def text(self, element):
        key = next(iter(element))
        return self.command("GET", f"/element/{element[key]}/text")

    def screenshot(self):
        # WebKit takes the screenshot at the view's next paint, which a still page drawn without
        # accelerated compositing never makes: a dot that cannot be seen keeps it painting.
        self.execute("""
            const dot = document.createElement('div');
            dot.id = '__repaint';
            dot.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; ' +
                'opacity: 0.004; pointer-events: none; z-index: 2147483647;';
            document.documentElement.appendChild(dot);
            const tick = () => { if (dot.isConnected) { dot.style.left = dot.style.left === '0px' ?
                '1px' : '0px'; requestAnimationFrame(tick); } };
            requestAnimationFrame(tick);""")
        try:
            return base64.b64decode(self.command("GET", "/screenshot"))
        finally:
            self.execute("const dot = document.getElementById('__repaint'); if (dot) dot.remove();")

    def wait_for(self, check, what, limit=30.0):
        deadline = time.monotonic() + limit
        while True:
            value = check()
            if value:
                return value
            if time.monotonic() > deadline:
                raise WebDriverError(f"timed out waiting for {what}")
            time.sleep(0.1)
