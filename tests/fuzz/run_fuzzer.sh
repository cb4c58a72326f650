#!/usr/bin/env bash
# Builds the libFuzzer target and runs it for a bounded time from the seed corpus.
#   tests/fuzz/run_fuzzer.sh WORK_DIR [SECONDS]
# Exits 77 (skipped) when the fuzzer cannot be built on this machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="${1:?work directory}"
seconds="${2:-20}"
set +e
fuzzer="$("$here/build_fuzzer.sh" "$work")"
rc=$?
set -e
[ "$rc" -eq 0 ] || exit "$rc"
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$here/corpus"
