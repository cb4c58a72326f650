#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quibex {

// The two folders the program reads and writes outside what the user picks. Either may be
// unavailable; the error says why.
struct AppFolders {
  // The per-user application-data folder named by the identifier (settings, state, venv).
  std::expected<std::filesystem::path, std::string> app_data =
      std::unexpected(std::string("application-data folder not set"));
  // The folder of the resources installed beside the executable.
  std::expected<std::filesystem::path, std::string> resources =
      std::unexpected(std::string("resource folder not set"));
};

// This process's folders: the application-data folder for `identifier` and the executable's
// folder, looked up now.
AppFolders process_folders(std::string_view identifier);

}  // namespace quibex
