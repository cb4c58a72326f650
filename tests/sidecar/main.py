#!/usr/bin/env python3
"""Test and development sidecar for Quibex (Python standard library only).

Speaks the line protocol on standard input and output: one JSON object per line, requests
{v, id, method, params}; any number of progress messages ({"id", "type": "progress", ...}) and
then one final reply per request. Requests are handled concurrently, one thread each.

Without a scenario it answers for real: health, capabilities, check-provider (lists the models
of an OpenAI-compatible server), cleanup (a few rules), convert-one for plain text, Markdown,
CSV, JSON, XML and HTML, echo (replies with the params, for benchmarks), cancel (abandons the
requests that wait for one) and cancel-timeout.

Environment:
  QUIBEX_TEST_SIDECAR_SCENARIO  JSON file scripting replies (see run_steps for the steps):
                                {"on_start": [steps], "by_id": {"<id>": [steps]},
                                 "by_method": {"<method>": [steps]}}
  QUIBEX_TEST_SIDECAR_LOG       every raw request line is appended here, byte for byte
  QUIBEX_TEST_SIDECAR_STARTS    the process id is appended here as one line once the start-up
                                steps have run
  QUIBEX_TEST_SIDECAR_ACTIVE    conversions in flight: "+<id>" is appended when a convert-one
                                request starts being handled and "-<id>" when its handler ends,
                                one line each, in the order they happen (across restarts too)
"""

import csv
import html
import html.parser
import io
import json
import os
import re
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

SIDECAR_VERSION = "0.2.1-test"

_out_lock = threading.Lock()
_state_lock = threading.Condition()
_received = set()      # ids of requests read so far
_received_generation = {}  # id -> cancel generation when the request was read
_done = set()          # ids whose final reply has been written
_cancel_generation = 0  # bumped by every plain cancel
_stdin_closed = False   # a scenario closed standard input: stay alive without reading
_stdout_closed = False  # a scenario closed standard output: what is written later goes nowhere
_stop_reading = False   # a scenario stopped reading standard input: it stays open, unread
_stdout = sys.stdout.buffer
_stderr = sys.stderr.buffer


def write_bytes(data):
    with _out_lock:
        if _stdout_closed:
            return
        _stdout.write(data)
        _stdout.flush()


def send(obj):
    write_bytes(json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n")


def progress(rid, **fields):
    send(dict({"id": rid, "type": "progress"}, **fields))


def final(rid, obj):
    # Logged before the reply leaves, so the program cannot start its next conversion first.
    note_active("-", rid)
    send(dict({"id": rid}, **obj))
    with _state_lock:
        _done.add(rid)
        _state_lock.notify_all()


def ok(rid, result):
    final(rid, {"ok": True, "result": result})


def ipc_error(code, title, detail, action):
    return {"code": code, "title": title, "detail": detail, "suggested_action": action}


def fail(rid, error):
    final(rid, {"ok": False, "error": error})


def log_err(text):
    with _out_lock:
        _stderr.write(text.encode("utf-8") + b"\n")
        _stderr.flush()


def wait_until(predicate):
    with _state_lock:
        while not predicate():
            _state_lock.wait()


# --- Scenario steps ----------------------------------------------------------------------

def run_steps(rid, method, params, steps):
    for step in steps:
        if "sleep" in step:
            time.sleep(step["sleep"])
        elif "progress" in step:
            progress(rid, **step["progress"])
        elif "reply" in step:
            final(rid, step["reply"])
        elif "send" in step:
            send(step["send"])
        elif "raw" in step:
            write_bytes(step["raw"].encode("utf-8") + b"\n")
        elif "raw_hex" in step:
            write_bytes(bytes.fromhex(step["raw_hex"]))
        elif "stderr" in step:
            log_err(step["stderr"])
        elif "stderr_lines" in step:
            flood = step["stderr_lines"]
            lines = ["%s%d" % (flood.get("prefix", "line "), i)
                     for i in range(1, flood["count"] + 1)]
            if flood.get("at_once"):
                log_err("\n".join(lines))  # one write, as a dying process flushes its buffer
            else:
                for line in lines:
                    log_err(line)
        elif "stderr_raw_hex" in step:
            with _out_lock:
                _stderr.write(bytes.fromhex(step["stderr_raw_hex"]))
                _stderr.flush()
        elif "stderr_long_lines" in step:
            # Lines of `text` repeated `repeat` times, each written in pieces, as a process that
            # dumps a huge value does.
            flood = step["stderr_long_lines"]
            piece = (flood["text"] * 4096).encode("utf-8")
            total = len(flood["text"].encode("utf-8")) * flood["repeat"]
            for i in range(flood.get("lines", 1)):
                with _out_lock:
                    _stderr.write(flood.get("prefix", "").encode("utf-8"))
                    left = total
                    while left > 0:
                        _stderr.write(piece[:left])
                        left -= len(piece)
                    _stderr.write(b"\n")
                    _stderr.flush()
        elif "stdout_fill" in step:
            # Bytes without a line feed on standard output (blocks once the pipe is full).
            piece = b"x" * 65536
            left = step["stdout_fill"]
            while left > 0:
                write_bytes(piece[:left])
                left -= len(piece)
        elif "long_reply" in step:
            ok(rid, {"markdown": "x" * step["long_reply"], "meta": {
                "detected_format": "txt", "converter_path": "test", "warnings": []}})
        elif "env" in step:
            ok(rid, {"env": {name: os.environ.get(name) for name in step["env"]},
                     "argv": sys.argv, "cwd": os.getcwd()})
        elif "wait_for_request" in step:
            other = step["wait_for_request"]
            wait_until(lambda: other in _received)
        elif "wait_done" in step:
            other = step["wait_done"]
            wait_until(lambda: other in _done)
        elif "wait_cancel" in step:
            wait_for_cancel(rid)
        elif "stop_reading" in step:
            # Standard input stays open but is never read again: the program's writes fill the
            # pipe. Only as a start-up step, before the first request is read.
            global _stop_reading
            _stop_reading = True
        elif "wait_for_path" in step:
            # Held until the test has made this path (anything, a dangling link too).
            while not os.path.lexists(step["wait_for_path"]):
                time.sleep(0.02)
        elif "read_path" in step:
            # Reads the request's file to its end, as a real converter does first: a FIFO holds
            # the request until something writes to it.
            with open(params["path"], "rb") as f:
                f.read()
        elif "close_stdin" in step:
            global _stdin_closed
            _stdin_closed = True
            os.close(0)
        elif "close_stdout" in step:
            global _stdout_closed
            with _out_lock:
                _stdout.flush()
                os.close(1)
                _stdout_closed = True
        elif "exit" in step:
            with _out_lock:
                try:
                    _stdout.flush()
                    _stderr.flush()
                except OSError:
                    pass
                os._exit(step["exit"])
        elif "unlink" in step:
            os.unlink(step["unlink"])
        elif "start_child" in step:
            # A program that sleeps for `seconds`, holding the sidecar's three standard streams,
            # as the helper programs a converter starts do (in a session of its own with
            # `new_session`); its process id is appended to `pid_file` as one line.
            child = step["start_child"]
            helper = subprocess.Popen(
                [sys.executable, "-c", "import time; time.sleep(%r)" % child["seconds"]],
                start_new_session=child.get("new_session", False))
            with open(child["pid_file"], "a", encoding="utf-8") as f:
                f.write("%d\n" % helper.pid)
        elif "hang" in step:
            while True:
                time.sleep(3600)
        elif "default" in step:
            handle_default(rid, method, params)
        else:
            log_err("unknown scenario step: %r" % (step,))


def wait_for_cancel(rid):
    with _state_lock:
        start = _received_generation.get(rid, 0)
        while _cancel_generation == start:
            _state_lock.wait()
    fail(rid, ipc_error("CANCELLED", "Cancelled", "The conversion was cancelled.", "None."))


# --- Real handlers -----------------------------------------------------------------------

TEXT_FORMATS = [
    ("txt", "Plain text", ["txt"]),
    ("md", "Markdown", ["md", "markdown"]),
    ("csv", "CSV", ["csv"]),
    ("json", "JSON", ["json"]),
    ("xml", "XML", ["xml"]),
    ("html", "HTML", ["html", "htm"]),
]
MISSING_FORMATS = [
    ("pdf", "PDF", ["pdf"]), ("docx", "Word", ["docx"]), ("pptx", "PowerPoint", ["pptx"]),
    ("xlsx", "Excel", ["xlsx", "xls", "xlsb", "ods"]), ("epub", "EPUB", ["epub"]),
]


def python_version():
    return "%d.%d.%d" % sys.version_info[:3]


def handle_health(rid, params):
    ok(rid, {"python_version": python_version(), "markitdown_version": None,
             "extras": {name: False for name in ("pdf", "docx", "pptx", "xlsx", "xls", "epub")}})


def handle_capabilities(rid, params):
    formats = []
    for key, label, exts in TEXT_FORMATS:
        formats.append({"key": key, "label": label, "extensions": exts, "module": "test-sidecar",
                        "module_version": SIDECAR_VERSION, "converter": "builtin-" + key,
                        "status": "available", "error": None, "note": None})
    for key, label, exts in MISSING_FORMATS:
        formats.append({"key": key, "label": label, "extensions": exts, "module": None,
                        "module_version": None, "converter": None, "status": "missing",
                        "error": None, "note": "Not available in the test sidecar."})
    engine = {"status": "missing", "engine": "", "size_hint": "", "note": "Not available."}
    ok(rid, {"runtime": {"python_version": python_version(), "sidecar_version": SIDECAR_VERSION,
                         "markitdown_version": "", "venv_path": sys.prefix},
             "formats": formats, "optional": {"ocr": dict(engine), "audio": dict(engine)}})


PROVIDER_TIMEOUT_S = 10


def models_url(base_url):
    """An OpenAI-compatible server lists its models under /v1/models; an address that already
    ends in /v1 (a hosted API's base URL) only gets /models."""
    base = base_url.rstrip("/")
    return base + "/models" if base.endswith("/v1") else base + "/v1/models"


def handle_check_provider(rid, params):
    """Asks an OpenAI-compatible server for its models, as the real sidecar does; it knows no
    other kind of server."""
    provider = params.get("provider", "")
    base_url = params.get("base_url") or ""
    if provider not in ("local", "api_openai_compat"):
        return ok(rid, {"reachable": False, "usable": False,
                        "detail": "The test sidecar checks only OpenAI-compatible servers."})
    if not base_url.strip():
        return ok(rid, {"reachable": False, "usable": False, "detail": "No server address given."})
    url = models_url(base_url.strip())
    headers = {"Accept": "application/json"}
    if params.get("key"):
        headers["Authorization"] = "Bearer " + params["key"]
    try:
        with urllib.request.urlopen(urllib.request.Request(url, headers=headers),
                                    timeout=PROVIDER_TIMEOUT_S) as response:
            body = json.loads(response.read().decode("utf-8"))
    except urllib.error.HTTPError as e:
        return ok(rid, {"server": "openai-compatible", "reachable": True, "usable": False,
                        "detail": "The server at %s answered HTTP %d." % (url, e.code)})
    except (urllib.error.URLError, OSError, ValueError) as e:
        reason = getattr(e, "reason", e)
        return ok(rid, {"reachable": False, "usable": False,
                        "detail": "Could not reach %s: %s" % (url, reason)})
    data = body.get("data") if isinstance(body, dict) else None
    models = [m["id"] for m in data or [] if isinstance(m, dict) and isinstance(m.get("id"), str)]
    if not models:
        return ok(rid, {"server": "openai-compatible", "reachable": True, "usable": False,
                        "models": [], "detail": "The server is reachable but lists no models."})
    ok(rid, {"server": "openai-compatible", "reachable": True, "usable": True, "models": models,
             "detail": "Connected — %d model%s available." % (len(models),
                                                              "" if len(models) == 1 else "s")})


class _HtmlToMarkdown(html.parser.HTMLParser):
    BLOCKS = {"p", "div", "section", "article", "header", "footer", "main", "table", "ul", "ol",
              "pre", "blockquote", "h1", "h2", "h3", "h4", "h5", "h6", "tr", "br", "hr", "li"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.skip = 0
        self.lists = []
        self.href = []
        self.in_pre = False
        self.row = None

    def _block(self):
        self.out.append("\n\n")

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("script", "style", "head", "title"):
            self.skip += 1
        elif tag in ("h1", "h2", "h3", "h4", "h5", "h6"):
            self._block()
            self.out.append("#" * int(tag[1]) + " ")
        elif tag in ("p", "div", "section", "article", "blockquote"):
            self._block()
        elif tag == "br":
            self.out.append("\n")
        elif tag == "hr":
            self._block()
            self.out.append("---")
            self._block()
        elif tag in ("ul", "ol"):
            self.lists.append([tag, 0])
            self._block()
        elif tag == "li":
            self.out.append("\n")
            if self.lists and self.lists[-1][0] == "ol":
                self.lists[-1][1] += 1
                self.out.append("%d. " % self.lists[-1][1])
            else:
                self.out.append("- ")
        elif tag in ("strong", "b"):
            self.out.append("**")
        elif tag in ("em", "i"):
            self.out.append("*")
        elif tag == "code" and not self.in_pre:
            self.out.append("`")
        elif tag == "pre":
            self.in_pre = True
            self._block()
            self.out.append("```\n")
        elif tag == "a":
            self.href.append(attrs.get("href"))
            self.out.append("[")
        elif tag == "img":
            self.out.append("![%s](%s)" % (attrs.get("alt") or "", attrs.get("src") or ""))
        elif tag == "tr":
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.row.append("")

    def handle_endtag(self, tag):
        if tag in ("script", "style", "head", "title"):
            self.skip = max(0, self.skip - 1)
        elif tag in ("h1", "h2", "h3", "h4", "h5", "h6", "p", "div", "section", "article",
                     "blockquote"):
            self._block()
        elif tag in ("ul", "ol"):
            if self.lists:
                self.lists.pop()
            self._block()
        elif tag in ("strong", "b"):
            self.out.append("**")
        elif tag in ("em", "i"):
            self.out.append("*")
        elif tag == "code" and not self.in_pre:
            self.out.append("`")
        elif tag == "pre":
            self.in_pre = False
            self.out.append("\n```")
            self._block()
        elif tag == "a":
            href = self.href.pop() if self.href else None
            self.out.append("](%s)" % href if href else "]")
        elif tag == "tr" and self.row is not None:
            cells = [c.strip().replace("|", "\\|") for c in self.row]
            self.out.append("\n| " + " | ".join(cells) + " |")
            if not getattr(self, "_header_done", False):
                self.out.append("\n|" + "|".join(" --- " for _ in cells) + "|")
                self._header_done = True
            self.row = None
        elif tag == "table":
            self._header_done = False
            self._block()

    def handle_data(self, data):
        if self.skip:
            return
        if self.row is not None and self.row:
            self.row[-1] += " ".join(data.split())
            return
        if self.in_pre:
            self.out.append(data)
        else:
            text = re.sub(r"\s+", " ", data)
            if text.strip() or (self.out and not self.out[-1].endswith((" ", "\n"))):
                self.out.append(text)

    def markdown(self):
        text = "".join(self.out)
        lines = [line.rstrip() for line in text.split("\n")]
        text = "\n".join(line.lstrip() if not line.startswith("    ") else line for line in lines)
        text = re.sub(r"\n{3,}", "\n\n", text).strip()
        return text + "\n" if text else ""


def convert_text(path, ext, data):
    text = data.decode("utf-8-sig")
    if ext in ("txt", "md", "markdown"):
        return text
    if ext == "csv":
        rows = list(csv.reader(io.StringIO(text)))
        if not rows:
            return ""
        width = max(len(r) for r in rows)
        rows = [r + [""] * (width - len(r)) for r in rows]

        def cell(value):
            return value.replace("|", "\\|").replace("\n", " ")
        lines = ["| " + " | ".join(cell(c) for c in rows[0]) + " |",
                 "|" + "|".join(" --- " for _ in range(width)) + "|"]
        lines += ["| " + " | ".join(cell(c) for c in r) + " |" for r in rows[1:]]
        return "\n".join(lines) + "\n"
    if ext == "json":
        value = json.loads(text)
        return "```json\n" + json.dumps(value, indent=2, ensure_ascii=False) + "\n```\n"
    if ext == "xml":
        return "```xml\n" + text.rstrip("\n") + "\n```\n"
    if ext in ("html", "htm"):
        parser = _HtmlToMarkdown()
        parser.feed(text)
        parser.close()
        return parser.markdown()
    raise KeyError(ext)


def handle_convert(rid, params):
    path = params.get("path", "") if isinstance(params, dict) else ""
    progress(rid, stage="preflight", frac=0.05)
    ext = os.path.splitext(path)[1].lower().lstrip(".")
    known = {e for _, _, exts in TEXT_FORMATS for e in exts}
    if not os.path.isfile(path):
        return fail(rid, ipc_error("FILE_NOT_FOUND", "File not found",
                                   "The file %s does not exist." % path,
                                   "Check that the file still exists."))
    if ext not in known:
        return fail(rid, ipc_error("UNSUPPORTED_FORMAT", "Unsupported format",
                                   "The test sidecar cannot convert .%s files." % ext,
                                   "Install the real converter."))
    progress(rid, stage="extracting", frac=0.3)
    try:
        with open(path, "rb") as f:
            data = f.read()
        markdown = convert_text(path, ext, data)
    except (UnicodeDecodeError, ValueError) as e:
        return fail(rid, ipc_error("CONVERSION_FAILED", "Conversion failed", str(e),
                                   "Check that the file is valid."))
    progress(rid, stage="formatting", frac=0.9)
    fmt = {"markdown": "md", "htm": "html"}.get(ext, ext)
    ok(rid, {"markdown": markdown,
             "meta": {"detected_format": fmt, "converter_path": "test-sidecar/" + fmt,
                      "warnings": []}})


RULES = [
    ("strip_cid", "Remove (cid:N) markers"),
    ("dedup_lines", "Remove duplicate lines"),
    ("repair_lines", "Rejoin broken lines"),
    ("collapse_blanks", "Collapse blank runs"),
    ("detect_headings", "Detect headings"),
]


def apply_rule(key, text):
    """Gives (new text, number of changes)."""
    if key == "strip_cid":
        return re.subn(r"\(cid:\d+\)", "", text)
    if key == "collapse_blanks":
        return re.subn(r"\n[ \t]*\n(?:[ \t]*\n)+", "\n\n", text)
    if key == "dedup_lines":
        out, changes, prev = [], 0, None
        for line in text.split("\n"):
            if line.strip() and line == prev:
                changes += 1
                continue
            out.append(line)
            prev = line
        return "\n".join(out), changes
    if key == "repair_lines":
        return re.subn(r"(?<=[a-z,])\n(?=[a-z])", " ", text)
    if key == "detect_headings":
        out, changes = [], 0
        lines = text.split("\n")
        for i, line in enumerate(lines):
            s = line.strip()
            before = lines[i - 1].strip() if i > 0 else ""
            after = lines[i + 1].strip() if i + 1 < len(lines) else ""
            if (s and len(s) <= 60 and s.isupper() and any(c.isalpha() for c in s)
                    and not before and not after and not s.startswith("#")):
                out.append("## " + s.title())
                changes += 1
            else:
                out.append(line)
        return "\n".join(out), changes
    return text, 0


def handle_cleanup(rid, params):
    markdown = params.get("markdown", "")
    method = params.get("method", "rules")
    rules = params.get("rules") or {}
    text = markdown
    summary = []
    if method == "rules":
        for key, label in RULES:
            enabled = bool(rules.get(key, False))
            changes = 0
            if enabled:
                text, changes = apply_rule(key, text)
            summary.append({"key": key, "label": label, "applied": enabled and changes > 0,
                            "changes": changes})
    notice = None
    if method == "ai":
        notice = "The test sidecar has no language model; the text is unchanged."
    ok(rid, {"markdown": text,
             "summary": {"rules": summary, "char_delta": len(text) - len(markdown),
                         "line_delta": text.count("\n") - markdown.count("\n")},
             "llm_applied": False, "llm_notice": notice})


def handle_default(rid, method, params):
    global _cancel_generation
    if method == "health":
        handle_health(rid, params)
    elif method == "capabilities":
        handle_capabilities(rid, params)
    elif method == "check-provider":
        handle_check_provider(rid, params)
    elif method == "cleanup":
        handle_cleanup(rid, params)
    elif method == "convert-one":
        handle_convert(rid, params)
    elif method == "echo":
        ok(rid, params)
    elif method == "cancel":
        if rid == "cancel":
            with _state_lock:
                _cancel_generation += 1
                _state_lock.notify_all()
        final(rid, {"ok": True, "result": None})  # the program drops this reply
    else:
        fail(rid, ipc_error("UNKNOWN_METHOD", "Unknown method", "Unknown method %r." % method,
                            "Update the app."))


# --- Main loop ---------------------------------------------------------------------------

def load_scenario():
    path = os.environ.get("QUIBEX_TEST_SIDECAR_SCENARIO")
    if not path:
        return {}
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


_active_lock = threading.Lock()
_active = set()  # convert-one requests being handled


def note_active(sign, rid):
    """Logs a conversion's start ("+") or end ("-"), the end once only."""
    path = os.environ.get("QUIBEX_TEST_SIDECAR_ACTIVE")
    if not path:
        return
    with _active_lock:
        if sign == "+":
            _active.add(rid)
        elif rid in _active:
            _active.discard(rid)
        else:
            return
        with open(path, "a", encoding="utf-8") as f:
            f.write("%s%s\n" % (sign, rid))


def handle(scenario, rid, method, params):
    if method == "convert-one":
        note_active("+", rid)
        try:
            dispatch(scenario, rid, method, params)
        finally:
            note_active("-", rid)
    else:
        dispatch(scenario, rid, method, params)


def dispatch(scenario, rid, method, params):
    try:
        steps = scenario.get("by_id", {}).get(rid)
        if steps is None:
            steps = scenario.get("by_method", {}).get(method)
        if steps is None:
            handle_default(rid, method, params)
        else:
            run_steps(rid, method, params, steps)
    except BrokenPipeError:
        pass
    except Exception as e:  # keep serving the other requests
        log_err("request %r failed: %s: %s" % (rid, type(e).__name__, e))


def main():
    scenario = load_scenario()
    log_path = os.environ.get("QUIBEX_TEST_SIDECAR_LOG")
    log = open(log_path, "ab", buffering=0) if log_path else None
    if scenario.get("on_start"):
        run_steps("", "", {}, scenario["on_start"])
    # Written after the start-up steps, so a test can wait for them to have happened.
    starts = os.environ.get("QUIBEX_TEST_SIDECAR_STARTS")
    if starts:
        with open(starts, "a", encoding="utf-8") as f:
            f.write("%d\n" % os.getpid())
    if _stdin_closed or _stop_reading:
        while True:
            time.sleep(3600)
    stdin = sys.stdin.buffer
    while True:
        raw = stdin.readline()
        if not raw:
            break
        if log:
            log.write(raw)
        try:
            request = json.loads(raw.decode("utf-8"))
            rid = request["id"]
            method = request["method"]
            params = request.get("params", {})
        except (ValueError, KeyError, TypeError) as e:
            log_err("unreadable request line: %s" % e)
            continue
        with _state_lock:
            _received.add(rid)
            _received_generation[rid] = _cancel_generation
            _state_lock.notify_all()
        threading.Thread(target=handle, args=(scenario, rid, method, params), daemon=True).start()
    # Standard input closed: the program has gone. Let running handlers finish briefly.
    time.sleep(0.05)


if __name__ == "__main__":
    main()
