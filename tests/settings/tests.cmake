# Credential-store tests against a real Secret Service, each suite on a private session bus.
add_executable(quibex_keyring_tests ${CMAKE_CURRENT_LIST_DIR}/keyring_test.cpp)
target_include_directories(quibex_keyring_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(quibex_keyring_tests PRIVATE quibex_core GTest::gtest GTest::gtest_main)

foreach(mode IN ITEMS keyring locked none)
  add_test(NAME settings.keyring.${mode}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/keyring_session.sh ${mode}
                   $<TARGET_FILE:quibex_keyring_tests>)
  set_tests_properties(settings.keyring.${mode} PROPERTIES LABELS "settings;keyring" TIMEOUT 120)
endforeach()
