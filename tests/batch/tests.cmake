# Batch conversion through the headless command driver and the test sidecar, on a private
# session bus without a Secret Service.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME batch.batch_commands
         COMMAND ${CMAKE_SOURCE_DIR}/tests/settings/keyring_session.sh none ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/batch_commands_test.py
                 $<TARGET_FILE:quibex_command_driver> ${CMAKE_SOURCE_DIR}/tests/sidecar/main.py)
set_tests_properties(batch.batch_commands PROPERTIES LABELS "integration" TIMEOUT 400)
