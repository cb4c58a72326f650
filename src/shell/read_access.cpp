/*
 * Decides which files may be read back as text, and reads them. A checked read has two steps:
 * open_for_read opens the file and takes the real path from the open handle, then
 * read_opened_checked tests that path against the allowed areas and reads through the same handle.
 * Folders are resolved to real paths before the comparison, so links do not distort it.
 */
#include "shell/read_access.hpp"

#include <system_error>
#include <utility>

#include "app/shared_state.hpp"
#include "platform/paths.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace fs = std::filesystem;

namespace {
constexpr const char* kAccessDenied =
    "Access denied: this file is outside the app's output directories.";

// A folder that cannot be resolved, such as one that does not exist, gives none, and its area then
// grants nothing.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}
}  // namespace

// Compares whole components, not characters: "/out/a.md" is under "/out", but "/output/a.md" is
// not. A folder counts as under itself. An empty folder has nothing to compare and gives true, so
// resolve it first, as read_access_allowed does.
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

// The caller must pass a path with its links already resolved, since only the folders are resolved
// here.
bool read_access_allowed(const fs::path& canonical_path, const ReadAccessAreas& areas) {
  if (areas.app_data_dir) {
    if (auto dir = canonical_or_none(*areas.app_data_dir);
        dir && is_under_folder(canonical_path, *dir)) {
      return true;
    }
  }
  if (!areas.output_folder.empty()) {
    // A folder text holding a NUL names no folder.
    const auto folder = platform::path_from_text(areas.output_folder);
    if (auto dir = folder ? canonical_or_none(*folder) : std::nullopt;
        dir && is_under_folder(canonical_path, *dir)) {
      return true;
    }
  }
  // A file outside both folders is still allowed if the record of written paths has it; a null
  // record grants nothing.
  return areas.written != nullptr && is_written_path(*areas.written, canonical_path);
}

namespace {
std::expected<std::string, std::string> checked_utf8(
    std::expected<std::string, std::string> content) {
  // A read error passes through unchanged; only content that was read is tested.
  if (content && !unicode::is_valid_utf8(*content)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return content;
}
}  // namespace

// Makes no area check, unlike the functions below.
std::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
  return checked_utf8(platform::read_regular_file(path, kReadBackCap));
}

std::expected<OpenedForRead, std::string> open_for_read(std::string_view path) {
  auto file = platform::FileHandle::open(path);
  if (!file) return std::unexpected("Could not read file: " + file.error());
  auto real = file->real_path();
  if (!real) return std::unexpected("Could not read file: " + real.error());
  return OpenedForRead{std::move(*file), std::move(*real)};
}

std::expected<std::string, std::string> read_opened_checked(const OpenedForRead& opened,
                                                            const ReadAccessAreas& areas) {
  // Tested before any content is read, so a refused file yields only the denial text.
  if (!read_access_allowed(opened.real_path, areas)) {
    return std::unexpected(std::string(kAccessDenied));
  }
  auto text = checked_utf8(opened.file.read_all(kReadBackCap));
  if (!text) return std::unexpected("Could not read file: " + text.error());
  return text;
}

std::expected<std::string, std::string> read_text_file_checked(std::string_view path,
                                                               const ReadAccessAreas& areas) {
  auto opened = open_for_read(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return read_opened_checked(*opened, areas);
}

}  // namespace quibex
