# The core library must stay free of the window toolkit so every command runs headlessly.
add_test(NAME core.no_gtk_dependency
         COMMAND sh -c "! ldd \"$<TARGET_FILE:quibex_unit_tests>\" | grep -E 'libgtk|libgdk|libwebkit'")
set_tests_properties(core.no_gtk_dependency PROPERTIES LABELS unit)

# Folders under src/ include only downward, in the layers the README names (platform, support,
# app, the subsystems, shell, framework, main), and no two folders include each other.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME core.include_layers
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/include_layers.py
                 ${CMAKE_SOURCE_DIR}/src)
set_tests_properties(core.include_layers PROPERTIES LABELS unit)
