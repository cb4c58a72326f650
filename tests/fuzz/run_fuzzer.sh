#!/usr/bin/env bash
# Builds one libFuzzer target and runs it for a bounded time from its seed corpus
# (corpus/TARGET beside this script).
#   tests/fuzz/run_fuzzer.sh WORK_DIR TARGET [SECONDS] [LIBFUZZER_FLAGS...]
# Exits 77 (skipped) when the fuzzer cannot be built on this machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="${1:?work directory}"
target="${2:?fuzz target name}"
seconds="${3:-20}"
shift $(( $# < 3 ? $# : 3 ))
set +e
fuzzer="$("$here/build_fuzzer.sh" "$work" "$target")"
rc=$?
set -e
[ "$rc" -eq 0 ] || exit "$rc"
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$work/artifacts/" "$@" \
  "$work/corpus" "$here/corpus/$target"
