# The headless command driver and its integration tests.
add_executable(quibex_command_driver ${CMAKE_CURRENT_LIST_DIR}/command_driver.cpp)
target_include_directories(quibex_command_driver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quibex_command_driver PRIVATE quibex_core)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME command_driver
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/driver_test.py
                 $<TARGET_FILE:quibex_command_driver>)
set_tests_properties(command_driver PROPERTIES LABELS "integration" TIMEOUT 120)
