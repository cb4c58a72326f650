# The asset tests compress their own fixtures.
pkg_check_modules(QUIBEX_TEST_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(quibex_unit_tests PRIVATE PkgConfig::QUIBEX_TEST_BROTLIENC)
