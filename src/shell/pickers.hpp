#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/dialog_paths.hpp"
#include "app/dialogs.hpp"

namespace quibex {

// The open-file dialog: "Open File", the 25 extensions offered under "Supported files" (a table
// of its own: xlsb, ods, txt, md and markdown are reachable through "All files"), one file.
OpenDialogOptions open_file_dialog_options();

// The local folder `open_folder` shows: a regular file's parent (links followed), otherwise the
// path itself, resolved to its absolute real path. Fails with "Could not open folder: {e}" when
// that names no folder: nothing there, a text holding a NUL, a URL (taken as a path, it names
// nothing), anything but a folder.
std::expected<std::filesystem::path, std::string> folder_to_open(const std::string& path);

}  // namespace quibex
