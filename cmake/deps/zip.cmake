# The ZIP reader's decompressors: zlib (deflate, CRC-32), bzip2, liblzma (LZMA, XZ) and zstd.
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
target_link_libraries(quibex_core PUBLIC ZLIB::ZLIB BZip2::BZip2 LibLZMA::LibLZMA PkgConfig::ZSTD)
