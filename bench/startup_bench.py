"""Start-up benchmark: the program against a minimal WebKitGTK page, in the same run.

For each, prints the median time from launch to first content and the memory (PSS) of the UI
process and its WebKit processes at rest. The program's first content is its drop zone, on a data
folder where the first-run notice is accepted and set-up is done (prepared here first, through
WebKitWebDriver). First content is reported by the process itself: a script of the view waits for
the content, lets two animation frames pass (so the frame holding it has been drawn) and posts a
message; the process then writes the monotonic clock to a file (the program's
--first-content-file switch). No automation runs during the measured launches.

Usage (needs an X display):
  tests/with-services.sh python3 bench/startup_bench.py build/quibex build/bench/bench_minimal_page [runs]
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from program import Home, launch  # noqa: E402

REST_SECONDS = 3.0
LIMIT_SECONDS = 60.0


def children_of():
    """Maps each process id to the ids of its children."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(entry))
    return tree


def descendants(pid):
    tree = children_of()
    found, todo = [], [pid]
    while todo:
        for child in tree.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(command, marker, env):
    """Launches `command`, waits for `marker` and the rest period; returns (seconds to first
    content, PSS of the UI process in KiB, PSS of its WebKit processes in KiB, their breakdown)."""
    if os.path.exists(marker):
        os.remove(marker)
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not (os.path.exists(marker) and os.path.getsize(marker) > 0):
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} ended with {process.returncode}")
            if time.monotonic() - started > LIMIT_SECONDS:
                raise RuntimeError(f"{command[0]} showed nothing within {LIMIT_SECONDS} s")
            time.sleep(0.002)
        with open(marker) as f:
            shown = float(f.read()) - started
        time.sleep(REST_SECONDS)
        family = descendants(process.pid)
        ui = pss_kib(process.pid)
        web = {p: pss_kib(p) for p in family if name(p).startswith("WebKit")}
        others = {name(p) for p in family} - {name(p) for p in web}
        parts = " ".join(f"{name(p)} {mib(k):.0f}" for p, k in web.items())
        return shown, ui, sum(web.values()), parts + (f" (not counted: {' '.join(sorted(others))})"
                                                      if others else "")
    finally:
        family = descendants(process.pid)
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        # The web processes and the sidecar end with their parent; wait for them, by their ids.
        deadline = time.monotonic() + 10
        while any(os.path.exists(f"/proc/{p}") for p in family) and time.monotonic() < deadline:
            time.sleep(0.05)
        for p in family:
            try:
                os.kill(p, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass


def prepare_profile(quibex, home, log):
    """Accepts the first-run notice and runs set-up once, through the real window."""
    driver = launch(quibex, log, home.env())
    try:
        driver.wait_for(lambda: driver.execute(
            "const b = document.querySelector('.first-run .modal-actions .btn-primary');"
            "return !!b && !b.disabled;"), "the first-run notice")
        driver.execute("document.querySelector('.first-run .modal-actions .btn-primary').click();")
        driver.wait_for(lambda: driver.execute(
            "return !!document.querySelector('[data-testid=drop-zone]') ||"
            " (document.querySelector('.error-screen-text') || {}).textContent;"),
            "set-up", limit=240)
        error = driver.execute("return (document.querySelector('.error-screen-text') || {}).textContent;")
        if error:
            raise RuntimeError("set-up failed: " + error)
    finally:
        driver.quit()


def mib(kib):
    return kib / 1024


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    quibex, minimal = (os.path.abspath(p) for p in sys.argv[1:3])
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 7
    tmp = tempfile.mkdtemp(prefix="quibex-startup-")
    try:
        home = Home(os.path.join(tmp, "home"))
        with open(os.path.join(tmp, "webdriver.log"), "w") as log:
            prepare_profile(quibex, home, log)
        marker = os.path.join(tmp, "first-content")
        env = home.env()
        commands = {
            "quibex": [quibex, "--first-content-file=" + marker],
            "minimal page": [minimal, marker],
        }
        results = {label: [] for label in commands}
        for _ in range(runs):
            for label, command in commands.items():
                results[label].append(measure(command, marker, env))

        print(f"start-up, median of {runs} runs each; memory {REST_SECONDS:.0f} s after first content")
        print(f"{'':14}{'first content':>15}{'UI PSS':>10}{'web PSS':>10}{'total PSS':>12}")
        medians = {}
        for label, rows in results.items():
            shown = statistics.median(r[0] for r in rows)
            ui = statistics.median(r[1] for r in rows)
            web = statistics.median(r[2] for r in rows)
            total = statistics.median(r[1] + r[2] for r in rows)
            medians[label] = (shown, total)
            print(f"{label:14}{shown * 1000:12.0f} ms{mib(ui):6.0f} MiB{mib(web):6.0f} MiB"
                  f"{mib(total):8.0f} MiB")
        (q_time, q_mem), (m_time, m_mem) = medians["quibex"], medians["minimal page"]
        print(f"quibex / minimal page: time {q_time / m_time:.2f}x, memory {q_mem / m_mem:.2f}x "
              f"(targets: at most 1.10x each, 0.5 s and 220 MiB)")
        for label, rows in results.items():
            print(f"{label} runs (ms): " + " ".join(f"{r[0] * 1000:.0f}" for r in rows))
            print(f"{label} web processes, last run (MiB): {rows[-1][3]}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
