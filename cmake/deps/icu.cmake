# ICU: full Unicode case mapping independent of the process locale.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
target_link_libraries(quibex_core PUBLIC PkgConfig::ICU)
