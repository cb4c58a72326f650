# The provisioning status commands through the headless command driver.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME provision_commands
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/provision_commands_test.py
                 $<TARGET_FILE:quibex_command_driver>)
set_tests_properties(provision_commands PROPERTIES LABELS "integration" TIMEOUT 120)

# The development profile's first run: set-up from the built-in fake-uv archive, then the
# sidecar from the environment that was made. A release build has no local archive to use.
if(QUIBEX_DEV_PROFILE)
  if(QUIBEX_GUI)
    set(first_run_resources $<TARGET_FILE_DIR:quibex>)
  else()
    set(first_run_resources "")
  endif()
  add_test(NAME provision_first_run
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/first_run_test.py
                   $<TARGET_FILE:quibex_command_driver> "${first_run_resources}")
  set_tests_properties(provision_first_run PROPERTIES LABELS "integration" TIMEOUT 300)
endif()
