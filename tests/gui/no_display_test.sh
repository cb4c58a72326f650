#!/usr/bin/env bash
# Without a display the program must end with code 101 and exactly one line on standard error.
set -u
exe=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY "$exe" >/dev/null 2>"$err"
code=$?
lines=$(wc -l <"$err")
if [ "$code" -ne 101 ] || [ "$lines" -ne 1 ]; then
  echo "expected exit 101 and one stderr line, got exit $code and $lines lines:" >&2
  cat "$err" >&2
  exit 1
fi
echo "ok: $(cat "$err")"
