#pragma once

// Records the shell's own commands reply with, and their JSON writers. Keys follow the records'
// field order. Writing cannot fail: text that is not valid UTF-8 is written with U+FFFD.

#include <cstdint>
#include <string>
#include <vector>

#include "support/json_writer.hpp"

namespace quibex {

// The reply of get_legal_documents: the five documents' texts, unchanged.
struct LegalDocuments {
  std::string license;
  std::string notice;
  std::string privacy;
  std::string third_party;
  std::string services;
};

// One row of stat_files.
struct FileInfo {
  std::string path;
  std::string name;
  std::string ext;
  std::uint64_t size = 0;  // 0 when the metadata cannot be read
};

void write_file_info(json_out::Writer& out, const FileInfo& value);

std::string legal_documents_to_json(LegalDocuments value);
std::string file_infos_to_json(const std::vector<FileInfo>& rows);

}  // namespace quibex
