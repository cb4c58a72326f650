#include "shell/read_access.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/shared_state.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace fs = std::filesystem;

namespace {
constexpr const char* kAccessDenied =
    "Access denied: this file is outside the app's output directories.";

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}
}  // namespace

bool is_under_folder(const fs::path& path, const fs::path& folder) {
  // Empty components come from trailing separators; they name nothing.
  auto next = [](fs::path::const_iterator it, fs::path::const_iterator end) {
    while (it != end && it->empty()) ++it;
    return it;
  };
  auto p = next(path.begin(), path.end());
  auto f = next(folder.begin(), folder.end());
  while (f != folder.end()) {
    if (p == path.end() || *p != *f) return false;
    p = next(++p, path.end());
    f = next(++f, folder.end());
  }
  return true;
}

bool read_access_allowed(const fs::path& canonical_path, const ReadAccessAreas& areas) {
  if (areas.app_data_dir) {
    if (auto dir = canonical_or_none(*areas.app_data_dir);
        dir && is_under_folder(canonical_path, *dir)) {
      return true;
    }
  }
  if (!areas.output_folder.empty()) {
    if (auto dir = canonical_or_none(fs::path(areas.output_folder));
        dir && is_under_folder(canonical_path, *dir)) {
      return true;
    }
  }
  return areas.written != nullptr && is_written_path(*areas.written, canonical_path);
}

std::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno != 0 ? errno : EIO;
    return std::unexpected(std::error_code(err, std::generic_category()).message());
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::error_code(EIO, std::generic_category()).message());
  if (!unicode::is_valid_utf8(content)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return content;
}

std::expected<fs::path, std::string> canonical_for_read(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected("Could not read file: " + ec.message());
  return canonical;
}

std::expected<std::string, std::string> read_canonical_checked(const fs::path& canonical,
                                                               const ReadAccessAreas& areas) {
  if (!read_access_allowed(canonical, areas)) return std::unexpected(std::string(kAccessDenied));
  auto text = read_utf8_file(canonical);
  if (!text) return std::unexpected("Could not read file: " + text.error());
  return text;
}

std::expected<std::string, std::string> read_text_file_checked(const std::string& path,
                                                               const ReadAccessAreas& areas) {
  auto canonical = canonical_for_read(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return read_canonical_checked(*canonical, areas);
}

}  // namespace quibex
