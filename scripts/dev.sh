#!/usr/bin/env bash
# Installs what is missing, builds the development profile and starts Quibex.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DQUIBEX_DEV_PROFILE=ON
exec build/quibex "$@"
