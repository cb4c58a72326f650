#!/usr/bin/env bash
# Builds a libFuzzer target: strict_json (the strict reader and the argument reader, the default),
# zip (the ZIP reader), sidecar_output (the sidecar's output lines: line cutting, routing,
# request wait and reply readers) or knowledge_package (the knowledge-package builder: chunking,
# quality checks and manifest).
#   tests/fuzz/build_fuzzer.sh OUTPUT_DIR [TARGET]
# The code under test needs a C++23 library that the installed clang cannot compile, so g++
# compiles it with AddressSanitizer and coverage hooks (trace-pc for edges, trace-cmp for
# comparisons); the edge hook is renamed onto coverage_bridge.cpp's counters, and clang++ links
# everything with libFuzzer and the AddressSanitizer runtime. Exits 77 (skipped) when clang++,
# libFuzzer or objcopy is not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:?output directory}"
target="${2:-strict_json}"
mkdir -p "$out"

command -v clang++ >/dev/null || { echo "clang++ not installed: fuzzer not built" >&2; exit 77; }
rt="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a"
[ -f "$rt" ] || { echo "libFuzzer runtime not installed ($rt)" >&2; exit 77; }
command -v objcopy >/dev/null || { echo "objcopy not installed: fuzzer not built" >&2; exit 77; }

CXX="${CXX_FOR_FUZZ:-g++}"
flags=(-std=c++23 -O1 -g -fno-omit-frame-pointer -fsanitize=address -I"$root/src" -I"$root/tests"
       -DBOOST_ASIO_NO_DEPRECATED)
libs=(-licuuc)
case "$target" in
  strict_json)
    sources=(src/support/strict_json.cpp src/support/json_writer.cpp src/support/unicode.cpp
             src/app/command_args.cpp
             src/settings/app_config.cpp
             src/settings/batch_options.cpp tests/fuzz/fuzz_target.cpp) ;;
  zip)
    sources=(src/support/zip_reader.cpp src/support/deflate64.cpp src/support/unicode.cpp
             src/platform/file_read.cpp src/platform/paths.cpp tests/fuzz/zip_fuzz_target.cpp)
    libs+=(-lz -lbz2 -llzma -lzstd) ;;
  sidecar_output)
    sources=(src/converter/sidecar_protocol.cpp src/converter/reply_records.cpp
             src/support/strict_json.cpp src/support/json_writer.cpp src/support/unicode.cpp
             tests/fuzz/sidecar_output_target.cpp) ;;
  knowledge_package)
    sources=(src/outputs/knowledge_package.cpp src/outputs/knowledge_chunks.cpp
             src/outputs/markdown_scan.cpp src/outputs/naming.cpp src/outputs/profiles.cpp
             src/support/strict_json.cpp src/support/json_writer.cpp src/support/unicode.cpp
             tests/fuzz/knowledge_fuzz_target.cpp) ;;
  *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac
objects=()
for src in "${sources[@]}"; do
  obj="$out/$(basename "$src" .cpp).o"
  "$CXX" "${flags[@]}" -fsanitize-coverage=trace-pc,trace-cmp -c "$root/$src" -o "$obj.tmp"
  objcopy --redefine-sym __sanitizer_cov_trace_pc=quibex_fuzz_trace_pc "$obj.tmp" "$obj"
  rm -f "$obj.tmp"
  objects+=("$obj")
done
"$CXX" "${flags[@]}" -c "$here/coverage_bridge.cpp" -o "$out/coverage_bridge.o"
clang++ -fsanitize=fuzzer,address "${objects[@]}" "$out/coverage_bridge.o" "${libs[@]}" -lstdc++ \
  -o "$out/${target}_fuzzer"
echo "$out/${target}_fuzzer"
