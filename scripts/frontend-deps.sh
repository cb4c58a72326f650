#!/usr/bin/env bash
# Installs the front end's packages with `npm ci`, but only when frontend/package-lock.json has
# changed since the last install: the lock file's SHA-256 is kept beside the packages it
# installed (node_modules/.package-lock.sha256), so removing node_modules also forgets it.
set -euo pipefail
frontend="$(cd "$(dirname "$0")/../frontend" && pwd)"
lock="$frontend/package-lock.json"
stamp="$frontend/node_modules/.package-lock.sha256"

wanted=$(sha256sum "$lock" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi
(cd "$frontend" && npm ci --no-audit --no-fund --loglevel=error)
printf '%s\n' "$wanted" >"$stamp"
