# Tests of the real window and start-up. They need an X display (tests/with-services.sh).
if(QUIBEX_GUI)
  add_executable(quibex_gui_tests ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp)
  target_include_directories(quibex_gui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(quibex_gui_tests PRIVATE quibex_framework GTest::gtest GTest::gtest_main)
  add_test(NAME gui.window COMMAND quibex_gui_tests)
  set_tests_properties(gui.window PROPERTIES LABELS gui TIMEOUT 120)

  add_test(NAME gui.no_display_exits_101
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/no_display_test.sh $<TARGET_FILE:quibex>)
  set_tests_properties(gui.no_display_exits_101 PROPERTIES LABELS gui TIMEOUT 60)
endif()
