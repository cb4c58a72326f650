# The provisioning status commands through the headless command driver.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME provision_commands
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/provision_commands_test.py
                 $<TARGET_FILE:quibex_command_driver>)
set_tests_properties(provision_commands PROPERTIES LABELS "integration" TIMEOUT 120)
