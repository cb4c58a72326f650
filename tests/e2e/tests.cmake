# End-to-end tests of the real program: WebKitWebDriver drives it started with --automation,
# xdotool drops a file on its window. They need an X display (tests/with-services.sh).
if(QUIBEX_GUI)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_executable(quibex_drag_source ${CMAKE_CURRENT_LIST_DIR}/drag_source.cpp)
  target_link_libraries(quibex_drag_source PRIVATE PkgConfig::WEBKIT)
  add_test(NAME e2e.window
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_test.py $<TARGET_FILE:quibex>
                   $<TARGET_FILE:quibex_drag_source> ${CMAKE_CURRENT_BINARY_DIR}/e2e)
  # Runs alone: it moves the one pointer of the display and needs its window on top.
  set_tests_properties(e2e.window PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE)
  # The shell on fresh data folders: first-run notice, set-up, restart, error screen, languages
  # and the about view; writes screenshots of each view in both languages.
  add_test(NAME e2e.shell
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shell_e2e_test.py $<TARGET_FILE:quibex>
                   ${CMAKE_CURRENT_BINARY_DIR}/e2e ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(e2e.shell PROPERTIES LABELS e2e TIMEOUT 600)
  # Intake and the result view on a fresh data folder: set-up through the fake uv, a dropped
  # folder, a conversion through the test sidecar, clean-up and the three kinds of save; checks the
  # language of the staging and result views and writes their screenshots in both languages.
  add_test(NAME e2e.intake
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/intake_e2e_test.py
                   $<TARGET_FILE:quibex> $<TARGET_FILE:quibex_drag_source> ${CMAKE_CURRENT_BINARY_DIR}/e2e
                   ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(e2e.intake PROPERTIES LABELS e2e TIMEOUT 600 RUN_SERIAL TRUE)
  # The settings view across a restart, the provider check against a loopback model server, on a
  # private credential store (the API key must be stored for real). Screenshots of the views in
  # both languages go to screenshots/ in the build folder.
  add_test(NAME e2e.views
           COMMAND ${CMAKE_SOURCE_DIR}/tests/settings/keyring_session.sh keyring ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_LIST_DIR}/views_e2e_test.py $<TARGET_FILE:quibex>
                   ${CMAKE_CURRENT_BINARY_DIR}/e2e ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(e2e.views PROPERTIES LABELS "e2e;keyring" TIMEOUT 600 RUN_SERIAL TRUE)
  # Batches of dropped folders through the test sidecar (slowed by a scenario): failures, the
  # summary, the document viewer, retry and cancel, with the outputs read back from disk. On a
  # private session bus without a Secret Service; screenshots in both languages as above.
  add_test(NAME e2e.batch
           COMMAND ${CMAKE_SOURCE_DIR}/tests/settings/keyring_session.sh none ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_LIST_DIR}/batch_e2e_test.py $<TARGET_FILE:quibex>
                   $<TARGET_FILE:quibex_drag_source> ${CMAKE_CURRENT_BINARY_DIR}/e2e
                   ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(e2e.batch PROPERTIES LABELS e2e TIMEOUT 600 RUN_SERIAL TRUE)
endif()
