# Framework pieces checked against the toolkit itself (no display needed).
if(QUIBEX_GUI)
  add_executable(quibex_framework_tests ${CMAKE_CURRENT_LIST_DIR}/dialog_filter_test.cpp)
  target_link_libraries(quibex_framework_tests PRIVATE quibex_framework GTest::gtest GTest::gtest_main)
  add_test(NAME framework.dialog_filter COMMAND quibex_framework_tests)
  set_tests_properties(framework.dialog_filter PROPERTIES LABELS unit)
endif()
