# Provisioning downloads uv over HTTP(S) with libcurl, checks its SHA-256 digest with OpenSSL and
# unpacks the Linux release (a tar.gz) with libarchive.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
find_package(OpenSSL REQUIRED)
target_link_libraries(quibex_core PUBLIC PkgConfig::LIBCURL PkgConfig::LIBARCHIVE OpenSSL::Crypto)
