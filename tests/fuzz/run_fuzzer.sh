#!/usr/bin/env bash
# Builds a libFuzzer target and runs it for a bounded time from its seed corpus (corpus/ for
# strict_json, the default; corpus-TARGET/ for the others).
#   tests/fuzz/run_fuzzer.sh WORK_DIR [SECONDS] [TARGET [LIBFUZZER_FLAGS...]]
# Exits 77 (skipped) when the fuzzer cannot be built on this machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="${1:?work directory}"
seconds="${2:-20}"
target="${3:-strict_json}"
shift $(( $# < 3 ? $# : 3 ))
seeds="$here/corpus"
[ "$target" = strict_json ] || seeds="$here/corpus-$target"
set +e
fuzzer="$("$here/build_fuzzer.sh" "$work" "$target")"
rc=$?
set -e
[ "$rc" -eq 0 ] || exit "$rc"
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$work/artifacts/" "$@" \
  "$work/corpus" "$seeds"
