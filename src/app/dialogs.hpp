#pragma once

// The native dialogs a command may ask the window for.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quibex {

struct DialogFilter {
  std::string name;                     // "Supported files"
  std::vector<std::string> extensions;  // without dots; matched case-insensitively
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  bool directory = false;  // pick a folder instead of files
  bool multiple = false;
  std::vector<DialogFilter> filters;
  std::optional<std::filesystem::path> default_path;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  std::optional<std::filesystem::path> default_folder;
  std::optional<std::string> default_name;
};

// A dialog that picks one folder, titled `title`.
inline OpenDialogOptions folder_dialog_options(std::string title) {
  OpenDialogOptions options;
  options.title = std::move(title);
  options.directory = true;
  return options;
}

// The chosen paths; an empty optional when the user cancelled. The error is the system's text.
using DialogResult = std::expected<std::optional<std::vector<std::filesystem::path>>, std::string>;
using DialogCallback = std::function<void(DialogResult)>;

}  // namespace quibex
