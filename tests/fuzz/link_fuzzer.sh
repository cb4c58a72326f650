#!/usr/bin/env bash
# Links a libFuzzer target from objects and archives that g++ compiled with coverage hooks.
#   tests/fuzz/link_fuzzer.sh OUTPUT CLANGXX OBJCOPY BRIDGE_OBJECT INPUTS... -- LINK_FLAGS...
# libFuzzer refuses plain trace-pc, so each input (object or archive) is copied with that hook
# renamed to quibex_fuzz_trace_pc, which the bridge object (coverage_bridge.cpp) defines; then
# clang++ links the copies with libFuzzer and the AddressSanitizer runtime.
set -euo pipefail
out="${1:?output}"
clangxx="${2:?clang++}"
objcopy="${3:?objcopy}"
bridge="${4:?bridge object}"
shift 4
work="$out.inputs"
rm -rf "$work"
mkdir -p "$work"
inputs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  copy="$work/${#inputs[@]}-$(basename "$1")"
  "$objcopy" --redefine-sym __sanitizer_cov_trace_pc=quibex_fuzz_trace_pc "$1" "$copy"
  inputs+=("$copy")
  shift
done
[ $# -eq 0 ] || shift
"$clangxx" -fsanitize=fuzzer,address "${inputs[@]}" "$bridge" "$@" -lstdc++ -o "$out.tmp"
mv "$out.tmp" "$out"
rm -rf "$work"
