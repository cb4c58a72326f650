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

#include "app/dialogs.hpp"
#include "context/access_control.hpp"

namespace quibex {

// plugin:event|listen {event, handler} and plugin:event|unlisten {event, eventId}.
struct ListenRequest {
  std::string event;
  std::uint64_t handler = 0;  // the page's callback number
};
struct UnlistenRequest {
  std::uint64_t event_id = 0;
};
std::expected<ListenRequest, std::string> parse_listen(std::string_view args_json);
std::expected<UnlistenRequest, std::string> parse_unlisten(std::string_view args_json);

// plugin:event|emit {event, payload?} and plugin:event|emit_to {target, event, payload?}, the
// page sending an event to listeners. `target` is either a window label as text or an object
// {kind, label?}: kind "Any" reaches every listener; "AnyLabel", "Window", "Webview" and
// "WebviewWindow" name a label; "App" names the native side, which listens to nothing. Only the
// program's one window has page listeners, so only a target that reaches it delivers.
struct EmitRequest {
  std::string event;
  std::string payload_json = "null";  // compact JSON
  bool deliver = true;                // whether the target reaches the window's page
};
std::expected<EmitRequest, std::string> parse_emit(std::string_view args_json);
std::expected<EmitRequest, std::string> parse_emit_to(std::string_view args_json,
                                                      std::string_view window_label);

// plugin:dialog|open {options: {title?, directory?, multiple?, filters?: [{name, extensions}],
// defaultPath?}}.
std::expected<OpenDialogOptions, std::string> parse_open_dialog(std::string_view args_json);
// null when cancelled; one path as text; several (multiple) as an array of texts. A path that is
// not UTF-8 (reaches_page_unchanged) is left out; null when none is left.
std::string open_dialog_reply(const std::optional<std::vector<std::filesystem::path>>& chosen,
                              bool multiple);

// plugin:dialog|save {options: {title?, defaultPath?, filters?: [{name, extensions}]}}. A
// defaultPath naming an existing folder opens there; any other splits into folder and file name.
// The reply is open_dialog_reply(chosen, false): the chosen path or null.
std::expected<SaveDialogOptions, std::string> parse_save_dialog(std::string_view args_json);

// plugin:dialog|message {message, title?, kind?: "info" | "warning" | "error", okButtonLabel?}:
// a modal message with one button; the reply (null) comes when it is closed.
enum class MessageKind { Info, Warning, Error };
struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  std::string ok_label = "OK";
};
std::expected<MessageRequest, std::string> parse_message_dialog(std::string_view args_json);

// The glob pattern that admits files with `extension` in any letter case ("pdf" gives
// "*.[pP][dD][fF]"); "*" admits every file.
std::string dialog_filter_pattern(std::string_view extension);

// plugin:opener|open_url {url}: the URL when the opener's scope admits it, else the refusal.
std::expected<std::string, std::string> check_open_url(const AccessScope& scope,
                                                       std::string_view args_json);

// plugin:opener|reveal_item_in_dir {path}: the folder to show, the one that contains `path`. The
// path must be absolute and exist.
std::expected<std::filesystem::path, std::string> reveal_item_folder(std::string_view args_json);

// plugin:fs|<command> {path, ...}: the fs plug-in's answer to a command on a path. The program
// grants the plug-in an empty scope, so every path is refused ("forbidden path: <path>").
std::string fs_path_refusal(std::string_view command, std::string_view args_json);

}  // namespace quibex
