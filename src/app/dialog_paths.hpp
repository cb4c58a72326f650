#pragma once

// What the paths a native dialog answers with mean to a command: the shell's pickers and the
// converter's save dialog read them the same way.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/dialogs.hpp"

namespace quibex {

// What a picker replies for a dialog's outcome: the chosen path as text, none when cancelled or
// when the path is not UTF-8 (reaches_page_unchanged), or "Dialog error: {e}".
std::expected<std::optional<std::string>, std::string> picked_path(const DialogResult& result);

// A location a dialog gave as a file-system path: a path as it is, a file URL of this machine
// (no host, or localhost) decoded; any other URL fails with a text that names it.
std::expected<std::filesystem::path, std::string> dialog_location_path(
    const std::filesystem::path& location);

}  // namespace quibex
