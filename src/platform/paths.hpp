#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quibex::platform {

// The per-user application-data folder named by `identifier`:
// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not
// absolute. The folder is not created.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The folder holding the running executable; resources are installed beside it.
std::expected<std::filesystem::path, std::string> resource_dir();

}  // namespace quibex::platform
