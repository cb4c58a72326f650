# The sidecar-backed commands through the headless command driver and the test sidecar, with a
# private credential store (keyring_session.sh): the API key must be stored for real.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(sidecar_commands_args $<TARGET_FILE:quibex_command_driver> ${CMAKE_SOURCE_DIR}/tests/sidecar/main.py)
if(QUIBEX_DEV_PROFILE AND QUIBEX_GUI)
  # The development profile places the test sidecar beside the program: convert through that one.
  list(APPEND sidecar_commands_args $<TARGET_FILE_DIR:quibex>)
endif()
add_test(NAME converter.sidecar_commands
         COMMAND ${CMAKE_SOURCE_DIR}/tests/settings/keyring_session.sh keyring ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/sidecar_commands_test.py ${sidecar_commands_args})
set_tests_properties(converter.sidecar_commands PROPERTIES LABELS "integration;keyring" TIMEOUT 300)

# save_markdown through the headless command driver with scripted dialog answers; on a bus
# without a credential store, so that a settings load answers at once.
add_test(NAME converter.save_markdown
         COMMAND ${CMAKE_SOURCE_DIR}/tests/settings/keyring_session.sh none ${Python3_EXECUTABLE}
                 ${CMAKE_CURRENT_LIST_DIR}/save_markdown_test.py
                 $<TARGET_FILE:quibex_command_driver>)
set_tests_properties(converter.save_markdown PROPERTIES LABELS "integration" TIMEOUT 120)
