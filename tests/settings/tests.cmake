# Credential-store and settings-command tests against a real Secret Service, each on a private
# session bus (keyring_session.sh).
add_executable(quibex_keyring_tests ${CMAKE_CURRENT_LIST_DIR}/keyring_test.cpp)
target_include_directories(quibex_keyring_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(quibex_keyring_tests PRIVATE quibex_core GTest::gtest GTest::gtest_main)

set(QUIBEX_KEYRING_SESSION ${CMAKE_CURRENT_LIST_DIR}/keyring_session.sh)
# The locked suite has a daemon of its own: once locked, a keyring stays locked.
foreach(suite IN ITEMS "keyring|Keyring" "locked|LockedKeyring" "none|NoSecretService")
  string(REPLACE "|" ";" parts "${suite}")
  list(GET parts 0 name)
  list(GET parts 1 filter)
  set(mode keyring)
  if(name STREQUAL "none")
    set(mode none)
  endif()
  add_test(NAME settings.keyring.${name}
           COMMAND ${QUIBEX_KEYRING_SESSION} ${mode} $<TARGET_FILE:quibex_keyring_tests>
                   --gtest_filter=${filter}.*)
  set_tests_properties(settings.keyring.${name} PROPERTIES LABELS "settings;keyring" TIMEOUT 120)
endforeach()

# The settings commands through the headless command driver, byte for byte.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(mode IN ITEMS keyring none)
  add_test(NAME settings.commands.${mode}
           COMMAND ${QUIBEX_KEYRING_SESSION} ${mode} ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_LIST_DIR}/settings_commands_test.py
                   $<TARGET_FILE:quibex_command_driver> ${mode})
  set_tests_properties(settings.commands.${mode} PROPERTIES LABELS "settings;keyring" TIMEOUT 120)
endforeach()
