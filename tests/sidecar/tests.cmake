# The test sidecar's own behaviour where the program's tests do not reach it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME sidecar.provider_check
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/provider_check_test.py)
set_tests_properties(sidecar.provider_check PROPERTIES LABELS integration TIMEOUT 60)
