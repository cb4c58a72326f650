# Framework pieces that need no display: plug-in commands, the navigation policy, the paths of
# dropped files, and dialog filters checked against the toolkit itself.
if(QUIBEX_GUI)
  add_executable(quibex_framework_tests ${CMAKE_CURRENT_LIST_DIR}/dialog_filter_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/file_drop_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/navigation_policy_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/plugin_router_test.cpp)
  target_link_libraries(quibex_framework_tests PRIVATE quibex_framework GTest::gtest GTest::gtest_main)
  gtest_discover_tests(quibex_framework_tests TEST_PREFIX framework. DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS unit)

  # Needs an X display and xdotool; runs alone because it types into the focused window.
  add_executable(quibex_system_services_tests ${CMAKE_CURRENT_LIST_DIR}/system_services_test.cpp)
  target_include_directories(quibex_system_services_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(quibex_system_services_tests PRIVATE quibex_framework GTest::gtest GTest::gtest_main)
  add_test(NAME gui.system_services COMMAND quibex_system_services_tests)
  set_tests_properties(gui.system_services PROPERTIES LABELS gui TIMEOUT 120 RUN_SERIAL TRUE)
endif()
