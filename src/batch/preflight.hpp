#pragma once

// What happens to a batch's files before any is converted: each path is checked (it exists, its
// extension is accepted, it is not too large) and becomes a row, and the deepest folder holding
// them all is found for the mirror-tree output rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_records.hpp"

namespace quibex {

// Size limits: images and audio may be far larger than documents.
inline constexpr std::uint64_t kMediaSizeLimit = 2048ull * 1024 * 1024;
inline constexpr std::uint64_t kDocumentSizeLimit = 100ull * 1024 * 1024;

// The row of the file at position `n` of batch `batch_id`: "pending", or "failed" with the
// first check that fails (FILE_NOT_FOUND, UNSUPPORTED_FORMAT, FILE_TOO_LARGE). Anything with an
// accepted extension that is not a regular file (links followed), a FIFO or a folder, fails as
// FILE_NOT_FOUND. Never fails.
BatchItem preflight_file(std::string_view batch_id, std::size_t n, const std::string& path);

// The deepest folder holding every path, compared component by component: none for an empty
// list or a first path without a parent folder; the empty text for relative paths with no
// common folder.
std::optional<std::string> common_parent_dir(const std::vector<std::string>& paths);

// The root of a batch's mirror-tree outputs: common_parent_dir of the files' resolved paths
// (outputs::resolved_source_path), so that ".." and a mix of relative and absolute paths compare
// as the folders they name. A text that names no file (it holds a NUL) is left out.
std::optional<std::string> batch_root(const std::vector<std::string>& files);

}  // namespace quibex
