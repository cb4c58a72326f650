#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quibex::platform {

// The per-user application-data folder named by `identifier`:
// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not
// absolute. The folder is not created.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The folder holding the running executable; resources are installed beside it.
std::expected<std::filesystem::path, std::string> resource_dir();

// The native path a path text from the front end names, or none when the text holds a NUL
// byte: such a text names no file, and the system would only see it up to the NUL (a different
// path). The text is taken unchanged otherwise.
std::optional<std::filesystem::path> path_from_text(std::string_view text);

// The file:// URI of an absolute local path: every byte but the unreserved characters and "/"
// percent-encoded, so the URI names exactly this path whatever its bytes (no host, no query, no
// fragment can arise from it).
std::string file_uri(const std::filesystem::path& absolute_path);

}  // namespace quibex::platform
