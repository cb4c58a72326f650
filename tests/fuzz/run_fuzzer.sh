#!/usr/bin/env bash
# Runs a fuzzer (built with the rest, see tests.cmake) for a bounded time from its seed corpus.
#   tests/fuzz/run_fuzzer.sh FUZZER WORK_DIR SECONDS SEEDS_DIR [LIBFUZZER_FLAGS...]
set -euo pipefail
fuzzer="${1:?fuzzer}"
work="${2:?work directory}"
seconds="${3:?seconds}"
seeds="${4:?seed corpus}"
shift 4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$work/artifacts/" "$@" \
  "$work/corpus" "$seeds"
