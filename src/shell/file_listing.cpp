#include "shell/file_listing.hpp"

#include <filesystem>
#include <system_error>

#include "platform/file_read.hpp"
#include "platform/paths.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace fs = std::filesystem;

namespace {
constexpr unsigned kMaxScanDepth = 32;
}

std::expected<void, std::string> scan_folder(const std::string& folder,
                                             std::vector<std::string>& out,
                                             const std::vector<std::string>& extensions,
                                             unsigned depth) {
  if (depth > kMaxScanDepth) return {};
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) return std::unexpected("Cannot read directory: " + ec.message());
  const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // These tests use the type the listing delivered (no metadata query) where the file system
    // provides one; links are skipped whatever they lead to.
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || type_ec) continue;
    const bool is_folder = it->is_directory(type_ec);
    if (type_ec) continue;
    const std::string entry = prefix + it->path().filename().native();
    if (is_folder) {
      if (auto sub = scan_folder(entry, out, extensions, depth + 1); !sub) return sub;
      continue;
    }
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    if (has_supported_extension(entry, extensions)) out.push_back(unicode::lossy_utf8(entry));
  }
  return {};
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
