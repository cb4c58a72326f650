#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quibex::platform {

// Writes `bytes` to `path` (created or truncated) and flushes it to the disk before returning, so
// that a rename that follows can never expose a file whose content has not reached the disk.
// The error is the operating system's text.
std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::string_view bytes);

}  // namespace quibex::platform
