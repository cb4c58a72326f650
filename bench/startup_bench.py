"""Start-up benchmark: the program against a minimal WebKitGTK page, in the same run.

Measures, for each, the time from launch to first content and the memory (PSS) of the process
and every process below it (web process, network process, the program's sidecar, anything else
they start), a few seconds after first content. The minimal page runs three times: with the
program's own hardware-acceleration policy (never) and the program's default language (Simplified
Chinese, whose text takes the CJK fonts as the program's does), the like-for-like yardstick whose
ratios are the result; and, for reference, with the same policy in English, and with WebKit's
default policy in Chinese. The programs take turns run by run, the
first of each round moving on by one, and may be pinned to a set of processors (--cpus), which
every process they start inherits.

The program's first content is its drop zone, on a data folder where the first-run notice is
accepted and set-up is done (prepared here first, through WebKitWebDriver). First content is
reported by the process itself: a script of the view waits for the content, lets two animation
frames pass (so the frame holding it has been drawn) and posts a message; the process then
writes the monotonic clock to a file (the program's --first-content-file switch). No automation
runs during the measured launches.

--compare LABEL=PATH puts another build of the program (one before a change, say) into the same
rotation, on the same data folder, and prints its figures and ratios beside the program's.

--trace N adds N launches of each build of the program that log their command calls, and prints
when the page's first call (get_provision_status), the sidecar's start and first content came
after launch, and the time from the first call to first content. The page asks its first
questions while its script loads, so that time holds the script's load and the first screen's
drawing as well as the calls. The calls' times come from the program's log, on the wall clock.

Usage (needs an X display):
  tests/with-services.sh python3 bench/startup_bench.py build/quibex build/bench/bench_minimal_page \\
      [--runs N] [--cpus LIST] [--compare LABEL=PATH]... [--trace N]
"""

import argparse
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from program import CALL_LOG, Home, launch  # noqa: E402

REST_SECONDS = 3.0
LIMIT_SECONDS = 60.0
# Ratios of medians that the program aims at, against the minimal page with its own policy.
TIME_GOAL = 1.30
MEMORY_GOAL = 1.15

QUIBEX = "quibex"
MINIMAL = "minimal page (never)"
MINIMAL_EN = "minimal page (never, en)"
MINIMAL_DEFAULT = "minimal page (default)"

# Process groups of the memory breakdown, by the process's name.
GROUPS = ("UI", "web", "network", "sidecar", "other")


def group_of(comm):
    if comm.startswith("WebKitWebProc"):
        return "web"
    if comm.startswith("WebKitNetworkP"):
        return "network"
    if comm.startswith("python"):
        return "sidecar"
    return "other"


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


def start_seconds(pid):
    """When the process started, on the clock since boot (to the kernel's tick)."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    ticks = int(stat[stat.rindex(")") + 2:].split()[19])
    return ticks / os.sysconf("SC_CLK_TCK")


def stop(process):
    """Ends the process, waits for its family to go (by their ids) and kills what is left."""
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


def wait_for_marker(process, command, marker, started):
    while not (os.path.exists(marker) and os.path.getsize(marker) > 0):
        if process.poll() is not None:
            raise RuntimeError(f"{command[0]} ended with {process.returncode}")
        if time.monotonic() - started > LIMIT_SECONDS:
            raise RuntimeError(f"{command[0]} showed nothing within {LIMIT_SECONDS} s")
        time.sleep(0.002)
    with open(marker) as f:
        return float(f.read()) - started


def measure(command, marker, env, cpus):
    """Launches `command`, waits for first content and the rest period; returns (seconds to
    first content, {group: PSS in KiB}, names of the processes counted as "other")."""
    if os.path.exists(marker):
        os.remove(marker)
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, preexec_fn=pin)
    try:
        shown = wait_for_marker(process, command, marker, started)
        time.sleep(REST_SECONDS)
        memory = dict.fromkeys(GROUPS, 0)
        memory["UI"] = pss_kib(process.pid)
        others = set()
        for p in descendants(process.pid):
            comm = name(p)
            group = group_of(comm)
            memory[group] += pss_kib(p)
            if group == "other" and comm:
                others.add(comm)
        return shown, memory, others
    finally:
        stop(process)


def trace(command, marker, env, cpus, log_path):
    """One launch of the program logging its calls: when each call and the sidecar's start came,
    in seconds after launch, and when first content came."""
    if os.path.exists(marker):
        os.remove(marker)
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    env = dict(env, G_MESSAGES_DEBUG="quibex")
    with open(log_path, "w") as log:
        launched_wall = datetime.datetime.now()
        launched_boot = time.clock_gettime(time.CLOCK_BOOTTIME)
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=log, stderr=log,
                                   preexec_fn=pin)
        try:
            shown = wait_for_marker(process, command, marker, started)
            sidecar = [p for p in descendants(process.pid) if group_of(name(p)) == "sidecar"]
            sidecar_at = start_seconds(sidecar[0]) - launched_boot if sidecar else None
        finally:
            stop(process)
    with open(log_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    # The log's clock is the wall clock, to the millisecond.
    calls = []
    for line in text.splitlines():
        found = re.match(r"^\(quibex:\d+\): quibex-DEBUG: (\d+):(\d+):(\d+\.\d+): call (\S+)$", line)
        if not found or not CALL_LOG.match(line) or found.group(4).startswith("plugin:"):
            continue
        h, m, s = int(found.group(1)), int(found.group(2)), float(found.group(3))
        at = launched_wall.replace(hour=h, minute=m, second=int(s), microsecond=int(s % 1 * 1e6))
        calls.append((found.group(4), (at - launched_wall).total_seconds()))
    return shown, sidecar_at, calls


def prepare_profile(quibex, home, log, env):
    """Accepts the first-run notice and runs set-up once, through the real window."""
    driver = launch(quibex, log, env)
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


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def spread(values):
    return min(values), statistics.median(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("quibex")
    parser.add_argument("minimal_page")
    parser.add_argument("runs", nargs="?", type=int, default=None, help=argparse.SUPPRESS)
    parser.add_argument("--runs", dest="runs_option", type=int, default=7)
    parser.add_argument("--cpus", help="processors to pin every measured process to, e.g. 2-3")
    parser.add_argument("--compare", action="append", default=[], metavar="LABEL=PATH",
                        help="another build of the program to run in the same rotation")
    parser.add_argument("--trace", type=int, default=0, metavar="N",
                        help="launches of each build that log their calls")
    args = parser.parse_args()
    runs = args.runs if args.runs is not None else args.runs_option
    cpus = parse_cpus(args.cpus) if args.cpus else None
    quibex, minimal = os.path.abspath(args.quibex), os.path.abspath(args.minimal_page)

    tmp = tempfile.mkdtemp(prefix="quibex-startup-")
    try:
        home = Home(os.path.join(tmp, "home"))
        # Whatever Python the children start by name (the development set-up's uv stand-in) is
        # this interpreter itself: a version manager's shim first on PATH would add its own
        # start-up to each of them.
        interpreter = os.path.realpath(sys.executable)
        env = home.env(PATH=os.path.dirname(interpreter) + os.pathsep + os.environ["PATH"])
        with open(os.path.join(tmp, "webdriver.log"), "w") as log:
            prepare_profile(quibex, home, log, env)
        marker = os.path.join(tmp, "first-content")
        builds = {QUIBEX: quibex}
        for item in args.compare:
            label, _, path = item.partition("=")
            builds[label] = os.path.abspath(path)
        commands = {label: [path, "--first-content-file=" + marker] for label, path in builds.items()}
        commands[MINIMAL] = [minimal, marker, "never", "zh-CN"]
        commands[MINIMAL_EN] = [minimal, marker, "never", "en"]
        commands[MINIMAL_DEFAULT] = [minimal, marker, "default", "zh-CN"]
        labels = list(commands)
        results = {label: [] for label in labels}
        for run in range(runs):
            for i in range(len(labels)):
                label = labels[(run + i) % len(labels)]
                results[label].append(measure(commands[label], marker, env, cpus))

        pinned = f"pinned to processors {args.cpus}" if cpus else "not pinned"
        print(f"start-up: {runs} runs of each, taking turns, {pinned}; "
              f"PSS of each program's processes {REST_SECONDS:.0f} s after first content")
        print(f"{'':24}{'first content (ms)':>27}{'total PSS (MiB)':>24}")
        print(f"{'':24}{'min':>9}{'median':>9}{'max':>9}{'min':>8}{'median':>8}{'max':>8}")
        medians = {}
        for label in labels:
            rows = results[label]
            t = spread([r[0] * 1000 for r in rows])
            m = spread([mib(sum(r[1].values())) for r in rows])
            medians[label] = (t[1], m[1])
            print(f"{label:24}{t[0]:9.0f}{t[1]:9.0f}{t[2]:9.0f}{m[0]:8.1f}{m[1]:8.1f}{m[2]:8.1f}")
        print("median PSS by process (MiB):")
        for label in labels:
            parts = "  ".join(f"{g} {mib(statistics.median(r[1][g] for r in results[label])):.1f}"
                              for g in GROUPS)
            others = sorted(set().union(*(r[2] for r in results[label])))
            print(f"  {label:24}{parts}" + (f"  (other: {' '.join(others)})" if others else ""))
        for build in builds:
            q_time, q_mem = medians[build]
            for label, goal in ((MINIMAL, build == QUIBEX), (MINIMAL_EN, False),
                                (MINIMAL_DEFAULT, False)):
                m_time, m_mem = medians[label]
                goals = f" (goals: at most {TIME_GOAL:.2f}x and {MEMORY_GOAL:.2f}x)" if goal else ""
                print(f"ratio of medians, {build} / {label}: time {q_time / m_time:.2f}x, "
                      f"PSS {q_mem / m_mem:.2f}x{goals}")
        for label in labels:
            print(f"{label} runs (ms): " + " ".join(f"{r[0] * 1000:.0f}" for r in results[label]))

        if args.trace:
            print(f"traced launches, {args.trace} of each build (ms after launch, min/median/max; "
                  "the sidecar's start to the kernel's tick):")
            traced = {build: [] for build in builds}
            for _ in range(args.trace):
                for build in builds:
                    traced[build].append(trace(commands[build], marker, env, cpus,
                                               os.path.join(tmp, "trace.log")))
            for build, rows in traced.items():
                first = [dict(calls).get("get_provision_status") for _, _, calls in rows]
                parts = []
                if all(f is not None for f in first):
                    parts.append(("first call", [f * 1000 for f in first]))
                    parts.append(("first call to first content",
                                  [(shown - f) * 1000 for (shown, _, _), f in zip(rows, first)]))
                if all(sidecar is not None for _, sidecar, _ in rows):
                    parts.append(("sidecar started", [sidecar * 1000 for _, sidecar, _ in rows]))
                parts.append(("first content", [shown * 1000 for shown, _, _ in rows]))
                print(f"  {build}: " + "; ".join(
                    f"{what} {'/'.join(f'{v:.0f}' for v in spread(values))}" for what, values in parts))
                shown, sidecar_at, calls = rows[-1]
                steps = [(at, c) for c, at in calls] + [(shown, "first content")]
                if sidecar_at is not None:
                    steps.append((sidecar_at, "sidecar started"))
                print("    last launch: " + ", ".join(f"{c} {at * 1000:.0f}" for at, c in sorted(steps)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
