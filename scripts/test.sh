#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (native and front end) headlessly:
# a private X server and D-Bus session are started here and stopped by their PIDs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DQUIBEX_DEV_PROFILE=ON
exec tests/with-services.sh bash -c '
  set -euo pipefail
  if [ -f frontend/package.json ]; then (cd frontend && npm test --silent); fi
  ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600
'
