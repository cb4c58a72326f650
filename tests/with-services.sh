#!/usr/bin/env bash
# Runs a command with a private X server and a private D-Bus session bus, and stops both by
# their own PIDs afterwards, whatever the command's outcome.
set -euo pipefail

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${tmp:-}" ] && rm -rf "$tmp"
}
trap cleanup EXIT
tmp=$(mktemp -d)

# X server on the first free display number, which it writes to a file once it listens.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display_number=$(head -n1 "$tmp/display")
[ -n "$display_number" ] || { echo "Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display_number"

# Session bus.
dbus-daemon --session --nofork --print-address=3 --print-pid=4 3>"$tmp/bus-address" 4>"$tmp/bus-pid" \
  >"$tmp/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/bus-address" ] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$tmp/bus-address")
export DBUS_SESSION_BUS_ADDRESS

# A version manager's shim in front of python3 costs up to a second per start on a busy machine,
# and the tests start hundreds of interpreters: put the interpreter's own folder first.
if py=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null) && [ -x "$py" ]; then
  PATH="$(dirname "$py"):$PATH"
  export PATH
fi

# Keep test runs out of the user's real data.
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

set +e
"$@"
status=$?
set -e
exit "$status"
