# The credential store speaks to the Secret Service of the session bus through libsecret (GIO).
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1 gio-2.0)
target_link_libraries(quibex_core PUBLIC PkgConfig::SECRET)
