#!/usr/bin/env bash
# Builds one libFuzzer target.
#   tests/fuzz/build_fuzzer.sh OUTPUT_DIR TARGET
# TARGET.sources (beside this script) lists the files the target is built from, one a line,
# relative to the repository root: the code under test and the file holding the target's
# LLVMFuzzerTestOneInput. The code under test needs a C++23 library that the installed clang
# cannot compile, so g++ compiles it with AddressSanitizer and coverage hooks (trace-pc for edges,
# trace-cmp for comparisons); the edge hook is renamed onto coverage_bridge.cpp's counters, and
# clang++ links everything with libFuzzer and the AddressSanitizer runtime into
# OUTPUT_DIR/TARGET_fuzzer. Exits 77 (skipped) when clang++, libFuzzer or objcopy is not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:?output directory}"
target="${2:?fuzz target name}"
list="$here/$target.sources"
[ -f "$list" ] || { echo "no source list $list" >&2; exit 2; }
mkdir -p "$out"

command -v clang++ >/dev/null || { echo "clang++ not installed: fuzzer not built" >&2; exit 77; }
rt="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a"
[ -f "$rt" ] || { echo "libFuzzer runtime not installed ($rt)" >&2; exit 77; }
command -v objcopy >/dev/null || { echo "objcopy not installed: fuzzer not built" >&2; exit 77; }

CXX="${CXX_FOR_FUZZ:-g++}"
flags=(-std=c++23 -O1 -g -fno-omit-frame-pointer -fsanitize=address -I"$root/src" -I"$root/tests"
       -DBOOST_ASIO_NO_DEPRECATED)
sources=()
while read -r line; do
  [ -n "$line" ] && [ "${line#\#}" = "$line" ] && sources+=("$line")
done < "$list"
objects=()
for src in "${sources[@]}"; do
  obj="$out/$(basename "$src" .cpp).o"
  "$CXX" "${flags[@]}" -fsanitize-coverage=trace-pc,trace-cmp -c "$root/$src" -o "$obj.tmp"
  objcopy --redefine-sym __sanitizer_cov_trace_pc=quibex_fuzz_trace_pc "$obj.tmp" "$obj"
  rm -f "$obj.tmp"
  objects+=("$obj")
done
"$CXX" "${flags[@]}" -c "$here/coverage_bridge.cpp" -o "$out/coverage_bridge.o"
clang++ -fsanitize=fuzzer,address "${objects[@]}" "$out/coverage_bridge.o" -licuuc -lstdc++ \
  -o "$out/${target}_fuzzer"
echo "$out/${target}_fuzzer"
