#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quibex {

// Opens a URL with the handler of its scheme, or a local folder or file with the handler of its
// type. GIO starts the handler directly, never through a shell. Fails with the system's text.
std::expected<void, std::string> open_with_system_handler(std::string_view path_or_url);

}  // namespace quibex
