/*
 * Finds out what a path names by asking the file system for its status, and builds the name and
 * the error shown for a source.
 */
#include "converter/source_checks.hpp"

#include <filesystem>
#include <system_error>

#include "app/supported_extensions.hpp"
#include "platform/paths.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace fs = std::filesystem;

SourceKind source_kind(const std::string& path) {
  const auto native = platform::path_from_text(path);
  if (!native) return SourceKind::unreadable;
  std::error_code ec;
  // A link to a folder therefore counts as other, and a link whose target is gone as unreadable.
  const fs::file_status found = fs::status(*native, ec);
  // Testing the type as well as the error code covers a missing path whichever way status()
  // reports it.
  if (ec || found.type() == fs::file_type::not_found || found.type() == fs::file_type::none)
    return SourceKind::unreadable;
  return found.type() == fs::file_type::regular ? SourceKind::regular_file : SourceKind::other;
}

std::string source_display_name(std::string_view path) {
  const auto name = final_component(path);
  return unicode::lossy_utf8(name ? *name : path);
}

IpcError file_not_found_error(std::string_view name) {
  return IpcError{"FILE_NOT_FOUND", "File not found", "'" + std::string(name) + "' does not exist.",
                  "Check the file hasn't been moved or deleted.", std::nullopt};
}

}  // namespace quibex
