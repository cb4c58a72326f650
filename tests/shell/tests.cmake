# The file, folder and legal-documents commands through the headless command driver.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME file_commands
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/file_commands_test.py
                 $<TARGET_FILE:quibex_command_driver> ${CMAKE_SOURCE_DIR}/resources)
set_tests_properties(file_commands PROPERTIES LABELS "integration" TIMEOUT 120)

# The sidecar's start at launch: through the command driver's launch step and the test sidecar.
add_test(NAME shell.launch
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/launch_test.py
                 $<TARGET_FILE:quibex_command_driver> ${CMAKE_SOURCE_DIR}/tests/sidecar/main.py)
set_tests_properties(shell.launch PROPERTIES LABELS "integration" TIMEOUT 120)
