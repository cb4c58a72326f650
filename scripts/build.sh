#!/usr/bin/env bash
# Configures and builds Quibex into build/ (extra CMake options may be passed). QUIBEX_JOBS
# limits the parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build --parallel "${QUIBEX_JOBS:-$(nproc)}"
