# Bounded libFuzzer runs over the readers and builders that take outside bytes. The fuzzers are
# built with everything else, so a test only runs one for its bounded time.
#
# The code under test needs a C++23 library that the installed clang cannot compile, so g++
# compiles it with AddressSanitizer and coverage hooks (trace-pc for edges, trace-cmp for
# comparisons); link_fuzzer.sh renames the edge hook onto coverage_bridge.cpp's counters and
# clang++ links everything with libFuzzer and the AddressSanitizer runtime. Where clang++, its
# libFuzzer runtime or objcopy is missing, no fuzzer is built and the tests report themselves
# skipped.
#
# The sanitizer build has no fuzzers: their instrumentation is their own.
if(NOT QUIBEX_FUZZ OR QUIBEX_SANITIZE)
  return()
endif()

set(QUIBEX_FUZZ_DIR ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
find_program(QUIBEX_CLANGXX clang++)
find_program(QUIBEX_FUZZ_OBJCOPY NAMES objcopy)
set(QUIBEX_FUZZ_MISSING "")
if(NOT QUIBEX_CLANGXX)
  set(QUIBEX_FUZZ_MISSING "clang++ not installed")
elseif(NOT QUIBEX_FUZZ_OBJCOPY)
  set(QUIBEX_FUZZ_MISSING "objcopy not installed")
else()
  execute_process(COMMAND ${QUIBEX_CLANGXX} -print-resource-dir
                  OUTPUT_VARIABLE clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(libfuzzer_runtime ${clang_resources}/lib/linux/libclang_rt.fuzzer-x86_64.a)
  if(NOT EXISTS ${libfuzzer_runtime})
    set(QUIBEX_FUZZ_MISSING "libFuzzer runtime not installed (${libfuzzer_runtime})")
  endif()
endif()
if(QUIBEX_FUZZ_MISSING)
  message(STATUS "Fuzzers not built: ${QUIBEX_FUZZ_MISSING}")
endif()

set(QUIBEX_FUZZ_COMPILE_OPTIONS -O1 -g -fno-omit-frame-pointer -fsanitize=address)

if(NOT QUIBEX_FUZZ_MISSING)
  # The code under test, each file compiled once into one archive: each fuzzer's link takes
  # only the members its entry reaches.
  set(sources
      app/command_args.cpp
      app/supported_extensions.cpp
      converter/reply_records.cpp
      converter/sidecar_protocol.cpp
      outputs/knowledge_chunks.cpp
      outputs/knowledge_package.cpp
      outputs/markdown_scan.cpp
      outputs/naming.cpp
      outputs/profiles.cpp
      platform/file_read.cpp
      platform/file_write.cpp
      platform/memory.cpp
      platform/paths.cpp
      settings/app_config.cpp
      support/deflate64.cpp
      support/json_writer.cpp
      support/strict_json.cpp
      support/unicode.cpp
      support/zip_reader.cpp)
  list(TRANSFORM sources PREPEND ${CMAKE_SOURCE_DIR}/src/)
  # What the knowledge-package fuzzer holds the builder against.
  list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/unit/outputs/chunk_reference.cpp)
  add_library(quibex_fuzz_code STATIC ${sources})
  set_target_properties(quibex_fuzz_code PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${QUIBEX_FUZZ_DIR})
  target_include_directories(quibex_fuzz_code PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(quibex_fuzz_code PUBLIC ${QUIBEX_BOOST_DEFS})
  target_link_libraries(quibex_fuzz_code PUBLIC Boost::headers nlohmann_json::nlohmann_json)
  target_compile_options(quibex_fuzz_code PUBLIC ${QUIBEX_FUZZ_COMPILE_OPTIONS}
                         -fsanitize-coverage=trace-pc,trace-cmp)

  # The counters the renamed edge hook feeds; not instrumented itself.
  add_library(quibex_fuzz_bridge OBJECT ${CMAKE_CURRENT_LIST_DIR}/coverage_bridge.cpp)
  target_compile_options(quibex_fuzz_bridge PRIVATE ${QUIBEX_FUZZ_COMPILE_OPTIONS})
endif()

# quibex_fuzz(NAME ENTRY SEEDS TIMEOUT [LIBFUZZER_FLAGS...]): the fuzzer NAME_fuzzer built from
# the entry file ENTRY and the code archive, and the test NAME_fuzz running it for 20 seconds
# from the seed corpus SEEDS.
function(quibex_fuzz name entry seeds timeout)
  set(fuzzer ${QUIBEX_FUZZ_DIR}/${name}_fuzzer)
  if(QUIBEX_FUZZ_MISSING)
    add_test(NAME ${name}_fuzz COMMAND sh -c "echo 'fuzzer not built: $1' >&2; exit 77" -
                                       ${QUIBEX_FUZZ_MISSING})
  else()
    add_library(quibex_fuzz_${name}_entry OBJECT ${CMAKE_CURRENT_LIST_DIR}/${entry})
    target_link_libraries(quibex_fuzz_${name}_entry PRIVATE quibex_fuzz_code)
    add_custom_command(
      OUTPUT ${fuzzer}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/link_fuzzer.sh ${fuzzer} ${QUIBEX_CLANGXX}
              ${QUIBEX_FUZZ_OBJCOPY} $<TARGET_OBJECTS:quibex_fuzz_bridge>
              $<TARGET_OBJECTS:quibex_fuzz_${name}_entry> $<TARGET_FILE:quibex_fuzz_code>
              -- -licuuc -lz -lbz2 -llzma -lzstd
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/link_fuzzer.sh quibex_fuzz_code quibex_fuzz_bridge
              quibex_fuzz_${name}_entry $<TARGET_FILE:quibex_fuzz_code>
              $<TARGET_OBJECTS:quibex_fuzz_bridge> $<TARGET_OBJECTS:quibex_fuzz_${name}_entry>
      COMMENT "Linking fuzzer ${name}_fuzzer"
      COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(quibex_fuzz_${name} ALL DEPENDS ${fuzzer})
    add_test(NAME ${name}_fuzz
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.sh ${fuzzer} ${QUIBEX_FUZZ_DIR}/${name}
                     20 ${CMAKE_CURRENT_LIST_DIR}/${seeds} ${ARGN})
  endif()
  set_tests_properties(${name}_fuzz PROPERTIES LABELS "fuzz" TIMEOUT ${timeout}
                       SKIP_RETURN_CODE 77)
endfunction()

# The strict reader and the argument reader.
quibex_fuzz(strict_json fuzz_target.cpp corpus 120)
# The ZIP reader: arbitrary bytes opened as an archive, every entry read.
quibex_fuzz(zip zip_fuzz_target.cpp corpus-zip 120)
# The sidecar's output lines: arbitrary bytes as its standard output, with inputs long enough for
# lines beyond the reader's buffer.
quibex_fuzz(sidecar_output sidecar_output_target.cpp corpus-sidecar_output 120 -max_len=40000)
# The knowledge-package builder: arbitrary Markdown bytes and recipes through chunking, checks
# and manifest.
quibex_fuzz(knowledge_package knowledge_fuzz_target.cpp corpus-knowledge_package 120)
