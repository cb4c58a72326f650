#pragma once

// Files for the provisioning tests: small gzip-compressed tar archives made in memory, and
// whole-file reads.

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/sha256.hpp"

namespace quibex::testing {

struct TarEntry {
  std::string name;
  std::string content;  // a regular file's bytes, or a symbolic link's target
  enum class Kind { file, directory, symlink } kind = Kind::file;
};

inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  auto write = [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(a, &out, nullptr, write, nullptr) != ARCHIVE_OK) {
    archive_write_free(a);
    throw std::runtime_error("archive_write_open failed");
  }
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::Kind::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The whole content of `path`; empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Content standing in for the uv executable: larger than the reuse threshold.
// The digest a release of `bytes` is checked against: 64 lower-case hexadecimal characters.
inline std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.add(bytes);
  return hex_text(digest.finish());
}

inline std::string fake_executable(char fill = 'u') {
  return "#!/bin/sh\n# " + std::string(2000, fill) + "\necho uv\n";
}

}  // namespace quibex::testing
