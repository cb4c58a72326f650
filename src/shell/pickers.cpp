#include "shell/pickers.hpp"

#include <filesystem>
#include <system_error>

#include "platform/paths.hpp"

namespace quibex {

namespace fs = std::filesystem;

OpenDialogOptions open_file_dialog_options() {
  OpenDialogOptions options;
  options.title = "Open File";
  // Not kSupportedExtensions: the single-file dialog offers 25 of its 30 entries. xlsb, ods, txt,
  // md and markdown are left out of "Supported files" on purpose (they stay reachable through
  // "All files" and are accepted once picked); the page's own multi-file dialog offers all 30.
  // Keep this list apart from the table rather than deriving it.
  options.filters = {
      {"Supported files", {"pdf", "docx", "pptx", "xlsx", "xls", "html", "htm",  "csv",  "json",
                           "xml", "epub", "jpg",  "jpeg", "png", "gif",  "webp", "tiff", "tif",
                           "bmp", "mp3",  "wav",  "m4a",  "ogg", "flac", "aac"}},
      {"All files", {"*"}},
  };
  return options;
}

std::expected<fs::path, std::string> folder_to_open(const std::string& path) {
  auto failed = [](std::error_code ec) {
    return std::unexpected("Could not open folder: " + ec.message());
  };
  auto native = platform::path_from_text(path);
  if (!native) return failed(std::make_error_code(std::errc::no_such_file_or_directory));
  std::error_code ec;
  fs::path target = *native;
  if (fs::is_regular_file(target, ec)) {
    target = target.parent_path();
    if (target.empty()) target = ".";
  }
  fs::path folder = fs::canonical(target, ec);
  if (ec) return failed(ec);
  if (!fs::is_directory(folder, ec)) {
    return failed(ec ? ec : std::make_error_code(std::errc::not_a_directory));
  }
  return folder;
}

}  // namespace quibex
