#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_read.hpp"

namespace quibex {

class WrittenPaths;

// Whether `path` lies under `folder`, comparing whole path components (so "/out2/a.md" is not
// under "/out"); a folder lies under itself. Both are taken as given, without normalising.
bool is_under_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// The areas the front end may read back: the application-data folder, the configured output
// folder (empty text means none configured) and the files this process wrote.
struct ReadAccessAreas {
  std::optional<std::filesystem::path> app_data_dir;
  std::string output_folder;
  const WrittenPaths* written = nullptr;
};

// Whether an already canonical path lies in one of the areas. Folders that cannot be
// canonicalised (they do not exist) are skipped.
bool read_access_allowed(const std::filesystem::path& canonical_path, const ReadAccessAreas& areas);

// The largest file read back: far beyond any converted document, far below what would exhaust
// the memory.
inline constexpr std::uint64_t kReadBackCap = std::uint64_t{256} << 20;

// Reads a whole regular file of at most kReadBackCap bytes as strict UTF-8 (a byte-order mark is
// kept); the error is the system's text, a refusal of a folder, a FIFO or device, or a file too
// large, or a note that the content is not UTF-8.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// A file opened for reading back, and the real path of the file that was opened.
struct OpenedForRead {
  platform::FileHandle file;
  std::filesystem::path real_path;
};

// Opens `path` (links followed) and takes the real path of what was opened, or
// "Could not read file: {e}". Done before anything else (the settings load included), so a
// missing file fails first. A text holding a NUL names no file.
std::expected<OpenedForRead, std::string> open_for_read(std::string_view path);

// Checks the opened file's real path against the areas, then reads that same file through its
// handle, so a path changed in between cannot lead elsewhere. Fails with the access-denied text
// or "Could not read file: {e}".
std::expected<std::string, std::string> read_opened_checked(const OpenedForRead& opened,
                                                            const ReadAccessAreas& areas);

// Both steps in one.
std::expected<std::string, std::string> read_text_file_checked(std::string_view path,
                                                               const ReadAccessAreas& areas);

}  // namespace quibex
