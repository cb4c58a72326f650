#!/usr/bin/env python3
"""Minimal echo sidecar for benchmarks: answers every request at once with its params."""
import json
import sys

out = sys.stdout.buffer
for raw in sys.stdin.buffer:
    try:
        req = json.loads(raw)
        out.write(json.dumps({"id": req["id"], "ok": True, "result": req.get("params")},
                             separators=(",", ":")).encode() + b"\n")
        out.flush()
    except (ValueError, KeyError):
        pass
