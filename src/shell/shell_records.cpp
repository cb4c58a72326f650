/*
 * Writes the shell's own command replies as compact JSON: compact_text supplies the writer, the
 * lambda fills it, and the finished text comes back as a string.
 */
#include "shell/shell_records.hpp"

namespace quibex {

namespace {

using json_out::compact_text;
using json_out::write_array;
using json_out::Writer;

}  // namespace

// Also serves as the element writer for file_infos_to_json, so it must write exactly one value.
void write_file_info(Writer& w, const FileInfo& v) {
  w.begin_object();
  w.key("path").string(v.path);
  w.key("name").string(v.name);
  w.key("ext").string(v.ext);
  w.key("size").u64(v.size);
  w.end_object();
}

std::string legal_documents_to_json(LegalDocuments v) {
  return compact_text([&](Writer& w) {
    w.begin_object();
    w.key("license").string(v.license);
    w.key("notice").string(v.notice);
    w.key("privacy").string(v.privacy);
    w.key("third_party").string(v.third_party);
    w.key("services").string(v.services);
    w.end_object();
  });
}

std::string file_infos_to_json(const std::vector<FileInfo>& rows) {
  return compact_text([&](Writer& w) { write_array(w, rows, write_file_info); });
}

}  // namespace quibex
