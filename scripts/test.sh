#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (native and front end) headlessly:
# a private X server and D-Bus session are started here and stopped by their PIDs.
# Then the native suite runs again in a second build tree (build-asan) made with AddressSanitizer
# and UndefinedBehaviorSanitizer, so that a memory fault or undefined behaviour fails the run.
# QUIBEX_JOBS limits the parallel build jobs and tests (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
export QUIBEX_JOBS="${QUIBEX_JOBS:-$(nproc)}"
scripts/install-deps.sh
# The C and C++ sources stand as clang-format writes them.
git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
scripts/build.sh -DQUIBEX_DEV_PROFILE=ON
tests/with-services.sh bash -c '
  set -euo pipefail
  if [ -f frontend/package.json ]; then (cd frontend && npm test --silent); fi
  ctest --test-dir build --output-on-failure --parallel "$QUIBEX_JOBS" --timeout 600
'
echo "== set-up, build and tests: $((SECONDS / 60)) min $((SECONDS % 60)) s"

# The fuzzers carry their own sanitizer, and benchmarks are not tests.
start=$SECONDS
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIBEX_DEV_PROFILE=ON \
  -DQUIBEX_SANITIZE=ON -DQUIBEX_FUZZ=OFF -DQUIBEX_BENCH=OFF >/dev/null
cmake --build build-asan --parallel "$QUIBEX_JOBS"
tests/with-services.sh \
  ctest --test-dir build-asan --output-on-failure --parallel "$QUIBEX_JOBS" --timeout 600
elapsed=$((SECONDS - start))
echo "== sanitizer build and tests: $((elapsed / 60)) min $((elapsed % 60)) s"
