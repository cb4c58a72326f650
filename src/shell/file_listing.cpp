#include "shell/file_listing.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/directory_reader.hpp"
#include "platform/file_read.hpp"
#include "platform/paths.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace fs = std::filesystem;

namespace {
constexpr unsigned kMaxScanDepth = 32;
}

std::vector<std::string> supported_extensions() {
  return {kSupportedExtensions.begin(), kSupportedExtensions.end()};
}

std::optional<std::string_view> final_component(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty()) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    const auto slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == ".") {
      // "dir/." names "dir"; a lone "." names nothing.
      if (slash == std::string_view::npos) return std::nullopt;
      rest = rest.substr(0, slash);
      continue;
    }
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

std::optional<std::string_view> path_extension(std::string_view path) {
  const auto name = final_component(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

namespace {

// Whether `ext` lower-cased is in `extensions`. Nearly every extension is short ASCII text, which
// the full case mapping maps byte by byte: that one is lowered in place, without allocating.
bool is_listed_extension(std::string_view ext, const std::vector<std::string>& extensions) {
  char lowered[16];
  bool ascii = ext.size() <= sizeof lowered;
  for (std::size_t i = 0; ascii && i < ext.size(); ++i) {
    const auto c = static_cast<unsigned char>(ext[i]);
    ascii = c < 0x80;
    lowered[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (ascii) {
    const std::string_view key(lowered, ext.size());
    return std::find(extensions.begin(), extensions.end(), key) != extensions.end();
  }
  const std::string key = unicode::to_lower(unicode::lossy_utf8(ext));
  return std::find(extensions.begin(), extensions.end(), key) != extensions.end();
}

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
    if (entry->kind == platform::EntryKind::directory) {
      path.resize(base);
      path.append(entry->name);
      if (auto sub = walk(path, out, extensions, depth + 1); !sub) return sub;
      continue;
    }
    if (entry->kind != platform::EntryKind::regular) continue;
    // A listed name is a final component of its own: never empty, ".", ".." or holding a "/".
    const auto dot = entry->name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    if (!is_listed_extension(entry->name.substr(dot + 1), extensions)) continue;
    path.resize(base);
    path.append(entry->name);
    out.push_back(unicode::is_valid_utf8(path) ? path : unicode::lossy_utf8(path));
  }
  return {};
}

}  // namespace

bool has_supported_extension(std::string_view path, const std::vector<std::string>& extensions) {
  const auto ext = path_extension(path);
  return ext && is_listed_extension(*ext, extensions);
}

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
