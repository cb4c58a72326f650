# The core library must stay free of the window toolkit so every command runs headlessly.
add_test(NAME core.no_gtk_dependency
         COMMAND sh -c "! ldd \"$<TARGET_FILE:quibex_unit_tests>\" | grep -E 'libgtk|libgdk|libwebkit'")
set_tests_properties(core.no_gtk_dependency PROPERTIES LABELS unit)
