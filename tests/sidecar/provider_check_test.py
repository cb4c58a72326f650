#!/usr/bin/env python3
"""The test sidecar's provider check against a loopback OpenAI-compatible server: the address it
asks, the key it sends, and what it answers for a listing, a refusal, an empty listing and a
server that is not there."""

import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import unittest

SIDECAR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "main.py")


class ModelServer(http.server.ThreadingHTTPServer):
    """Answers GET /v1/models with two models, /locked/v1/models with 401 and
    /empty/v1/models with an empty list; records each request's path and key."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), ModelHandler)
        self.seen = []


class ModelHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.seen.append((self.path, self.headers.get("Authorization")))
        if self.path == "/locked/v1/models":
            self.send_response(401)
            self.end_headers()
            return
        models = [] if self.path == "/empty/v1/models" else ["llama3.1:8b", "qwen2.5:14b"]
        if self.path not in ("/v1/models", "/empty/v1/models"):
            self.send_response(404)
            self.end_headers()
            return
        body = json.dumps({"object": "list", "data": [{"id": m, "object": "model"} for m in models]})
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body.encode())

    def log_message(self, *args):
        pass


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ProviderCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ModelServer()
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.base = "http://127.0.0.1:%d" % cls.server.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def check(self, requests):
        """Sends check-provider requests to a fresh sidecar and returns the results by id."""
        env = dict(os.environ, no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
        env.pop("QUIBEX_TEST_SIDECAR_SCENARIO", None)
        sidecar = subprocess.Popen([sys.executable, SIDECAR], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True, env=env)
        try:
            for rid, params in requests.items():
                sidecar.stdin.write(json.dumps({"v": 1, "id": rid, "method": "check-provider",
                                                "params": params}) + "\n")
            sidecar.stdin.flush()
            # The sidecar leaves when its input closes: read every reply first.
            replies = [json.loads(sidecar.stdout.readline()) for _ in requests]
        finally:
            sidecar.stdin.close()
            sidecar.wait(timeout=30)
            sidecar.stdout.close()
        self.assertTrue(all(r["ok"] for r in replies), replies)
        return {r["id"]: r["result"] for r in replies}

    def test_answers(self):
        self.server.seen.clear()
        results = self.check({
            "local": {"provider": "local", "base_url": self.base, "key": ""},
            "hosted": {"provider": "api_openai_compat", "base_url": self.base + "/v1/", "key": "sk-test"},
            "locked": {"provider": "api_openai_compat", "base_url": self.base + "/locked/v1", "key": "k"},
            "empty": {"provider": "local", "base_url": self.base + "/empty", "key": ""},
            "gone": {"provider": "local", "base_url": "http://127.0.0.1:%d" % closed_port(), "key": ""},
            "anthropic": {"provider": "api_anthropic", "base_url": self.base, "key": "sk-ant"},
            "blank": {"provider": "local", "base_url": "  ", "key": ""},
        })
        models = ["llama3.1:8b", "qwen2.5:14b"]
        self.assertEqual(results["local"], {"server": "openai-compatible", "reachable": True,
                                            "usable": True, "models": models,
                                            "detail": "Connected — 2 models available."})
        self.assertEqual(results["hosted"], results["local"])
        self.assertEqual(
            {k: results["locked"][k] for k in ("reachable", "usable")}, {"reachable": True, "usable": False})
        self.assertIn("HTTP 401", results["locked"]["detail"])
        self.assertEqual(results["empty"]["models"], [])
        self.assertFalse(results["empty"]["usable"])
        for rid in ("gone", "anthropic", "blank"):
            self.assertEqual((results[rid]["reachable"], results[rid]["usable"]), (False, False), rid)
            self.assertNotIn("models", results[rid])
        self.assertIn("Could not reach", results["gone"]["detail"])
        # Only OpenAI-compatible checks reach the server; a key travels as a bearer token.
        self.assertCountEqual(self.server.seen, [
            ("/v1/models", None),
            ("/v1/models", "Bearer sk-test"),
            ("/locked/v1/models", "Bearer k"),
            ("/empty/v1/models", None),
        ])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
