#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/supported_extensions.hpp"
#include "shell/shell_records.hpp"

namespace quibex {

// Appends every supported regular file below `folder` (given as the caller wrote it) to `out`,
// depth first in the order of the directory listing. Links inside the tree are skipped, and so is
// an entry whose name is not UTF-8 (reaches_page_unchanged), a folder with all it holds; folders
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
