# Output naming needs full Unicode case mapping and character properties.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(quibex_core PUBLIC PkgConfig::ICU_UC)
