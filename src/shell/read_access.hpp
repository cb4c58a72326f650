#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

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

// Reads a whole file as strict UTF-8 (a byte-order mark is kept); the error is the system's
// text, or a note that the content is not UTF-8.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// `path` with links and ".." resolved, or "Could not read file: {e}". Done before anything else
// (the settings load included), so a missing file fails first.
std::expected<std::filesystem::path, std::string> canonical_for_read(const std::string& path);

// Checks an already canonical path against the areas, then reads it. Fails with the
// access-denied text or "Could not read file: {e}".
std::expected<std::string, std::string> read_canonical_checked(
    const std::filesystem::path& canonical, const ReadAccessAreas& areas);

// Both steps in one.
std::expected<std::string, std::string> read_text_file_checked(const std::string& path,
                                                               const ReadAccessAreas& areas);

}  // namespace quibex
