#pragma once

// What the plug-in commands read from their arguments and send back, without the window:
// the window layer only carries out the dialogs, the opening and the event delivery.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/access_control.hpp"
#include "shell/app.hpp"

namespace quibex {

// plugin:event|listen {event, handler} and plugin:event|unlisten {event, eventId}.
struct ListenRequest {
  std::string event;
  std::uint64_t handler = 0;  // the page's callback number
};
struct UnlistenRequest {
  std::string event;
  std::uint64_t event_id = 0;
};
std::expected<ListenRequest, std::string> parse_listen(std::string_view args_json);
std::expected<UnlistenRequest, std::string> parse_unlisten(std::string_view args_json);

// plugin:dialog|open {options: {title?, directory?, multiple?, filters?: [{name, extensions}],
// defaultPath?}}.
std::expected<OpenDialogOptions, std::string> parse_open_dialog(std::string_view args_json);
// null when cancelled; one path as text; several (multiple) as an array of texts.
std::string open_dialog_reply(const std::optional<std::vector<std::filesystem::path>>& chosen,
                              bool multiple);

// Whether a file name passes a filter list (case-insensitive on the extension; "*" admits all;
// no filters admit everything).
bool dialog_filter_accepts(const std::vector<DialogFilter>& filters, std::string_view file_name);

// The glob pattern that admits files with `extension` in any letter case ("pdf" gives
// "*.[pP][dD][fF]"); "*" admits every file.
std::string dialog_filter_pattern(std::string_view extension);

// plugin:opener|open_url {url}: the URL when the opener's scope admits it, else the refusal.
std::expected<std::string, std::string> check_open_url(const AccessScope& scope,
                                                       std::string_view args_json);

// plugin:fs|<command>: the fs plug-in's answer. The program grants the plug-in an empty scope, so
// every path is refused and no file operation exists behind it; names that are not fs commands
// are not found.
std::string fs_refusal(std::string_view command, std::string_view args_json);

}  // namespace quibex
