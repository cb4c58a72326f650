#include "shell/file_listing.hpp"

#include <filesystem>
#include <system_error>

#include "app/page_paths.hpp"
#include "platform/directory_reader.hpp"
#include "platform/file_read.hpp"
#include "platform/paths.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kMaxScanDepth = 32;

// The walk below `path` (a folder; "/" is appended when missing). `path` is one buffer for the
// whole walk: each entry's path is written into it, and only a kept file's path is copied out.
std::expected<void, std::string> walk(std::string& path, std::vector<std::string>& out,
                                      const std::vector<std::string>& extensions, unsigned depth) {
  if (depth > kMaxScanDepth) return {};
  std::error_code ec;
  auto reader = platform::DirectoryReader::open(path.c_str(), ec);
  if (!reader) return std::unexpected("Cannot read directory: " + ec.message());
  if (!path.ends_with('/')) path += '/';
  const std::size_t base = path.size();
  // The type comes from the listing (no metadata query) where the file system provides one;
  // links are skipped whatever they lead to, and so is an entry whose type cannot be read. A
  // listing that fails part way ends this folder's walk with what was found.
  while (const auto entry = reader->next(ec)) {
    // The folder's path came from the page; a name the page cannot hold would come back naming
    // another file, or none. Such an entry is left out, and with a folder all it holds.
    if (!reaches_page_unchanged(entry->name)) continue;
    if (entry->kind == platform::EntryKind::directory) {
      path.resize(base);
      path.append(entry->name);
      if (auto sub = walk(path, out, extensions, depth + 1); !sub) return sub;
      continue;
    }
    if (entry->kind != platform::EntryKind::regular) continue;
    // A listed name is a final component of its own: never empty, ".", ".." or holding a "/".
    const auto ext = name_extension(entry->name);
    if (!ext || !is_listed_extension(*ext, extensions)) continue;
    path.resize(base);
    path.append(entry->name);
    out.push_back(path);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> scan_folder(const std::string& folder,
                                             std::vector<std::string>& out,
                                             const std::vector<std::string>& extensions,
                                             unsigned depth) {
  std::string path;
  path.reserve(folder.size() + 256);
  path = folder;
  return walk(path, out, extensions, depth);
}

std::expected<std::vector<std::string>, std::string> list_supported_files(
    const std::vector<std::string>& paths) {
  const std::vector<std::string> extensions = supported_extensions();
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    // A text holding a NUL names no file; the walk below would otherwise see only the part
    // before it, and every entry's path would lead back to that same folder.
    const auto native = platform::path_from_text(path);
    if (!native) continue;
    std::error_code ec;
    const fs::file_status status = fs::status(*native, ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      if (auto scanned = scan_folder(path, out, extensions, 0); !scanned) {
        return std::unexpected(scanned.error());
      }
    } else if (fs::is_regular_file(status) && has_supported_extension(path, extensions)) {
      out.push_back(path);
    }
  }
  return out;
}

FileInfo describe_file(const std::string& path) {
  FileInfo info;
  info.path = path;
  const auto name = final_component(path);
  info.name = name ? unicode::lossy_utf8(*name) : path;
  const auto ext = path_extension(path);
  info.ext = ext ? unicode::to_upper(unicode::lossy_utf8(*ext)) : std::string();
  // Any kind of file has a size in its metadata, a folder too.
  const auto native = platform::path_from_text(path);
  info.size = native ? platform::metadata_size(*native).value_or(0) : 0;
  return info;
}

}  // namespace quibex
