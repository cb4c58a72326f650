#!/usr/bin/env bash
# Runs a test command on a private D-Bus session bus that starts no service on demand
# (session.conf), with private home and data folders:
#   keyring_session.sh keyring COMMAND [ARGS...]   gnome-keyring-daemon, login keyring unlocked
#   keyring_session.sh none    COMMAND [ARGS...]   no Secret Service on the bus
# The daemon is stopped by its own PID at the end, whatever the outcome.
set -euo pipefail

mode=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${QUIBEX_KEYRING_SESSION:-}" ]; then
  export QUIBEX_KEYRING_SESSION=1
  exec dbus-run-session --config-file="$here/session.conf" -- "$0" "$mode" "$@"
fi

tmp=$(mktemp -d)
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

case "$mode" in
  keyring)
    # An empty password on standard input creates and unlocks the login keyring.
    printf '\n' | gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$tmp/daemon.log" 2>&1 &
    daemon=$!
    for _ in $(seq 100); do
      if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
        grep -q true; then
        break
      fi
      sleep 0.1
    done
    if ! kill -0 "$daemon" 2>/dev/null; then
      echo "gnome-keyring-daemon did not start:" >&2
      cat "$tmp/daemon.log" >&2
      exit 1
    fi
    ;;
  none) ;;
  *)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac

"$@"
