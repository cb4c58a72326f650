# libFuzzer runs (bounded), one per target: TARGET.sources lists what each is built from, and
# corpus/TARGET holds its seeds. The targets are built by the scripts themselves (g++ objects,
# clang's libFuzzer); skipped where clang is missing.
# The strict reader and the argument reader.
add_test(NAME strict_json_fuzz
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.sh ${CMAKE_CURRENT_BINARY_DIR}/fuzz/strict_json
                 strict_json 20)
set_tests_properties(strict_json_fuzz PROPERTIES LABELS "fuzz" TIMEOUT 300 SKIP_RETURN_CODE 77)
# The sidecar's output lines, with inputs long enough for lines beyond the reader's buffer.
add_test(NAME sidecar_output_fuzz
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.sh
                 ${CMAKE_CURRENT_BINARY_DIR}/fuzz/sidecar_output sidecar_output 20 -max_len=40000)
set_tests_properties(sidecar_output_fuzz PROPERTIES LABELS "fuzz" TIMEOUT 300 SKIP_RETURN_CODE 77)
