#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell_records.hpp"

namespace quibex {

// The accepted input extensions, lower case without the dot, in their fixed order: 16 document,
// 8 image and 6 audio types. The front end holds the same list in the same order.
inline constexpr std::array<std::string_view, 30> kSupportedExtensions{
    // documents
    "pdf", "docx", "pptx", "xlsx", "xls", "xlsb", "ods", "html", "htm", "csv", "json", "xml",
    "epub", "txt", "md", "markdown",
    // images
    "jpg", "jpeg", "png", "gif", "webp", "tiff", "tif", "bmp",
    // audio
    "mp3", "wav", "m4a", "ogg", "flac", "aac"};

// kSupportedExtensions as a list of its own for the caller (list_files, the batch pre-flight).
std::vector<std::string> supported_extensions();

// The last component of `path` (trailing "/" and "." components ignored); empty when there is
// none (a root, an empty path, a path ending in "..").
std::optional<std::string_view> final_component(std::string_view path);

// The part of the final component after its last "."; none without a final component, without a
// ".", or when the only "." is the first character. "notes." has the empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

// Whether `path`'s extension, lower-cased with full Unicode case mapping, is in `extensions`.
bool has_supported_extension(std::string_view path, const std::vector<std::string>& extensions);

// Appends every supported regular file below `folder` (given as the caller wrote it) to `out`,
// depth first in the order of the directory listing. Links inside the tree are skipped; folders
// more than 32 levels below the top one (depth 0) are ignored. Fails with
// "Cannot read directory: {e}" for the first folder that cannot be listed.
std::expected<void, std::string> scan_folder(const std::string& folder,
                                             std::vector<std::string>& out,
                                             const std::vector<std::string>& extensions,
                                             unsigned depth);

// Expands folders into their supported files and keeps supported files given directly (links
// given directly are followed), in argument order, duplicates kept. A text holding a NUL names
// nothing and is skipped.
std::expected<std::vector<std::string>, std::string> list_supported_files(
    const std::vector<std::string>& paths);

// Describes one path for the staging view; never fails. The size is what the metadata reports
// (a folder's too), 0 when it cannot be read or the text holds a NUL.
FileInfo describe_file(const std::string& path);

}  // namespace quibex
