# libFuzzer run (bounded) over the strict reader and the argument reader. The target is built
# by the script itself (g++ objects, clang's libFuzzer); skipped where clang is missing.
add_test(NAME strict_json_fuzz
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.sh ${CMAKE_CURRENT_BINARY_DIR}/fuzz 20)
set_tests_properties(strict_json_fuzz PROPERTIES LABELS "fuzz" TIMEOUT 300 SKIP_RETURN_CODE 77)

# The same for the ZIP reader: arbitrary bytes opened as an archive, every entry read.
add_test(NAME zip_fuzz
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.sh ${CMAKE_CURRENT_BINARY_DIR}/fuzz-zip 20 zip)
set_tests_properties(zip_fuzz PROPERTIES LABELS "fuzz" TIMEOUT 300 SKIP_RETURN_CODE 77)

# The sidecar's output lines: arbitrary bytes as its standard output, with inputs long enough for
# lines beyond the reader's buffer.
add_test(NAME sidecar_output_fuzz
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.sh ${CMAKE_CURRENT_BINARY_DIR}/fuzz-sidecar_output
                 20 sidecar_output -max_len=40000)
set_tests_properties(sidecar_output_fuzz PROPERTIES LABELS "fuzz" TIMEOUT 300 SKIP_RETURN_CODE 77)

# The knowledge-package builder: arbitrary Markdown bytes and recipes through chunking, checks
# and manifest. Its build (inside the test) takes minutes on a busy machine.
add_test(NAME knowledge_package_fuzz
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.sh
                 ${CMAKE_CURRENT_BINARY_DIR}/fuzz-knowledge_package 20 knowledge_package)
set_tests_properties(knowledge_package_fuzz PROPERTIES LABELS "fuzz" TIMEOUT 600
                     SKIP_RETURN_CODE 77)
