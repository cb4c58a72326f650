/*
 * Turns the JSON argument text of plug-in commands into typed requests, and builds the dialog
 * reply and the file filter patterns. A parser first gets the argument object from parse_object,
 * then reads its keys one at a time through the helpers for text, numbers, options and filters.
 * The first failure ends the parse and its text is returned as the error, so a caller never sees a
 * half-filled request. The functions keep no state between calls. parse_save_dialog and
 * reveal_item_folder also query the file system, so their results depend on what exists at that
 * moment.
 */
#include "context/plugin_calls.hpp"

#include <nlohmann/json.hpp>

#include "app/page_paths.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace {

using nlohmann::json;

std::expected<json, std::string> parse_object(std::string_view args_json,
                                              std::string_view command) {
  // With exceptions turned off, malformed text yields a discarded value instead of a throw. That
  // value is not an object, so broken JSON, empty text and valid non-objects such as [] all end in
  // the same error below.
  json value = json::parse(args_json, nullptr, false);
  if (!value.is_object())
    return std::unexpected("Command " + std::string(command) + " expects an object of arguments");
  return value;
}

// For example, "listen", "handler" and "number" give "Command listen needs the argument handler
// (number)".
std::string bad_arg(std::string_view command, std::string_view key, std::string_view kind) {
  return "Command " + std::string(command) + " needs the argument " + std::string(key) + " (" +
         std::string(kind) + ")";
}

// Missing, null and wrongly typed values share one error. Empty text passes, so a caller that
// cannot use it has to test for it.
std::expected<std::string, std::string> text_arg(const json& args, std::string_view command,
                                                 std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::unexpected(bad_arg(command, key, "text"));
  return it->get<std::string>();
}

std::expected<std::uint64_t, std::string> number_arg(const json& args, std::string_view command,
                                                     std::string_view key) {
  auto it = args.find(key);
  // The JSON parser stores only non-negative integers that fit 64 bits as unsigned. 7 passes,
  // while -1, 7.0, "7" and a larger integer, which is stored as floating point, are refused.
  if (it == args.end() || !it->is_number_unsigned())
    return std::unexpected(bad_arg(command, key, "number"));
  return it->get<std::uint64_t>();
}

// A key that may be missing or null.
std::expected<std::optional<std::string>, std::string> optional_text_arg(const json& args,
                                                                         std::string_view command,
                                                                         std::string_view key) {
  auto it = args.find(key);
  // Success has two shapes here: an empty optional for an absent key and a filled one for text.
  // Callers test the outer result for an error first, then the inner one for presence. Empty text
  // counts as present.
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(bad_arg(command, key, "text"));
  return it->get<std::string>();
}

// The dialogs' "filters": [{name, extensions: [text]}].
std::expected<std::vector<DialogFilter>, std::string> filters_arg(const json& options,
                                                                  std::string_view command) {
  std::vector<DialogFilter> filters;
  auto f = options.find("filters");
  if (f == options.end() || f->is_null()) return filters;
  if (!f->is_array()) return std::unexpected(bad_arg(command, "filters", "list"));
  for (const auto& entry : *f) {
    // The order matters: indexing a const object with a key it lacks is undefined, so contains()
    // comes before each lookup. One bad entry refuses the whole list instead of being skipped.
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("extensions") || !entry["extensions"].is_array())
      return std::unexpected(bad_arg(command, "filters", "list of {name, extensions}"));
    DialogFilter filter{entry["name"].get<std::string>(), {}};
    // An empty extensions list is accepted and leaves a filter that has a name but no extensions.
    for (const auto& ext : entry["extensions"]) {
      if (!ext.is_string())
        return std::unexpected(bad_arg(command, "filters", "list of {name, extensions}"));
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// The "options" object of a dialog command; an empty object when missing or null.
std::expected<json, std::string> options_arg(const json& args, std::string_view command) {
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return json::object();
  if (!it->is_object()) return std::unexpected(bad_arg(command, "options", "object"));
  return *it;
}

// Writes JSON on one line without padding and keeps non-ASCII characters as UTF-8. The replace
// handler puts U+FFFD in place of invalid bytes, where the default handler would throw.
std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The event name and payload shared by emit and emit_to.
std::expected<EmitRequest, std::string> emit_fields(const json& args, std::string_view command) {
  auto event = text_arg(args, command, "event");
  if (!event) return std::unexpected(event.error());
  if (event->empty()) return std::unexpected(std::string("Event name must not be empty"));
  EmitRequest request{*event};
  // Without a payload the request keeps its default "null", the same text an explicit null gives,
  // so the two cases look alike to a listener.
  if (auto p = args.find("payload"); p != args.end()) request.payload_json = compact(*p);
  return request;
}

}  // namespace

// The empty-name check repeats the one in emit_fields, so an event that cannot be emitted cannot
// be listened for either.
std::expected<ListenRequest, std::string> parse_listen(std::string_view args_json) {
  auto args = parse_object(args_json, "listen");
  if (!args) return std::unexpected(args.error());
  auto event = text_arg(*args, "listen", "event");
  if (!event) return std::unexpected(event.error());
  if (event->empty()) return std::unexpected(std::string("Event name must not be empty"));
  auto handler = number_arg(*args, "listen", "handler");
  if (!handler) return std::unexpected(handler.error());
  return ListenRequest{*event, *handler};
}

// Unlike parse_listen, this accepts an empty event name: the name is only checked to be text and
// is then dropped.
std::expected<UnlistenRequest, std::string> parse_unlisten(std::string_view args_json) {
  auto args = parse_object(args_json, "unlisten");
  if (!args) return std::unexpected(args.error());
  // The event name is required, though the id alone names the registration.
  if (auto event = text_arg(*args, "unlisten", "event"); !event)
    return std::unexpected(event.error());
  auto id = number_arg(*args, "unlisten", "eventId");
  if (!id) return std::unexpected(id.error());
  return UnlistenRequest{*id};
}

std::expected<EmitRequest, std::string> parse_emit(std::string_view args_json) {
  auto args = parse_object(args_json, "emit");
  if (!args) return std::unexpected(args.error());
  return emit_fields(*args, "emit");
}

// A well-formed target that does not reach this window is a success with deliver set to false;
// only a malformed one is an error. The event and payload are read first, so their errors win over
// those of the target.
std::expected<EmitRequest, std::string> parse_emit_to(std::string_view args_json,
                                                      std::string_view window_label) {
  auto args = parse_object(args_json, "emit_to");
  if (!args) return std::unexpected(args.error());
  auto request = emit_fields(*args, "emit_to");
  if (!request) return request;
  auto target = args->find("target");
  if (target != args->end() && target->is_string()) {
    // Plain text is always a label, compared exactly. The text "Any" therefore reaches only a
    // window labelled "Any", unlike the object {kind: "Any"}.
    request->deliver = target->get<std::string>() == window_label;
    return request;
  }
  static constexpr std::string_view kTargetKind =
      "text or {kind: Any | AnyLabel | App | Window | Webview | WebviewWindow, label}";
  // Each test guards the next: the iterator must be valid before it is read, and kind must exist
  // before it is indexed.
  if (target == args->end() || !target->is_object() || !target->contains("kind") ||
      !(*target)["kind"].is_string())
    return std::unexpected(bad_arg("emit_to", "target", kTargetKind));
  const std::string kind = (*target)["kind"].get<std::string>();
  if (kind == "Any") {
    request->deliver = true;
  } else if (kind == "App") {
    request->deliver = false;
  } else if (kind == "AnyLabel" || kind == "Window" || kind == "Webview" ||
             kind == "WebviewWindow") {
    // Only these four kinds need a label. A missing one is reported under the key "label" rather
    // than "target"; Any and App ignore a label that is present.
    auto label = text_arg(*target, "emit_to", "label");
    if (!label) return std::unexpected(label.error());
    request->deliver = *label == window_label;
  } else {
    return std::unexpected(bad_arg("emit_to", "target", kTargetKind));
  }
  return request;
}

std::expected<OpenDialogOptions, std::string> parse_open_dialog(std::string_view args_json) {
  auto args = parse_object(args_json, "open");
  if (!args) return std::unexpected(args.error());
  OpenDialogOptions options;
  auto opts = options_arg(*args, "open");
  if (!opts) return std::unexpected(opts.error());
  // This reference points into opts, which must stay alive while the options are read.
  const json& o = *opts;
  // Writes to out only when the key holds a boolean, so a missing or null flag keeps the default
  // from OpenDialogOptions. A number such as 1 is refused, not converted.
  auto flag = [&](std::string_view key, bool& out) -> std::expected<void, std::string> {
    auto f = o.find(key);
    if (f == o.end() || f->is_null()) return {};
    if (!f->is_boolean()) return std::unexpected(bad_arg("open", key, "boolean"));
    out = f->get<bool>();
    return {};
  };
  if (auto r = flag("directory", options.directory); !r) return std::unexpected(r.error());
  if (auto r = flag("multiple", options.multiple); !r) return std::unexpected(r.error());
  auto title = optional_text_arg(o, "open", "title");
  if (!title) return std::unexpected(title.error());
  options.title = std::move(*title);
  auto default_path = optional_text_arg(o, "open", "defaultPath");
  if (!default_path) return std::unexpected(default_path.error());
  // The path is handed on whole, without asking the file system; parse_save_dialog is the one that
  // splits it.
  if (*default_path) options.default_path = std::filesystem::path(**default_path);
  auto filters = filters_arg(o, "open");
  if (!filters) return std::unexpected(filters.error());
  options.filters = std::move(*filters);
  return options;
}

std::expected<SaveDialogOptions, std::string> parse_save_dialog(std::string_view args_json) {
  auto args = parse_object(args_json, "save");
  if (!args) return std::unexpected(args.error());
  auto opts = options_arg(*args, "save");
  if (!opts) return std::unexpected(opts.error());
  SaveDialogOptions options;
  auto title = optional_text_arg(*opts, "save", "title");
  if (!title) return std::unexpected(title.error());
  options.title = std::move(*title);
  auto default_path = optional_text_arg(*opts, "save", "defaultPath");
  if (!default_path) return std::unexpected(default_path.error());
  // Empty text is treated like a missing path, leaving both folder and name unset.
  if (*default_path && !(*default_path)->empty()) {
    std::filesystem::path path(**default_path);
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be examined counts as no folder
    // and is split below.
    if (std::filesystem::is_directory(path, ec)) {
      options.default_folder = path;
    } else {
      // If "/a/b.md" is not a folder, it gives folder "/a" and name "b.md"; a bare "b.md" gives
      // only the name. The comparison leaves out a root, which is its own parent.
      if (path.has_parent_path() && path.parent_path() != path)
        options.default_folder = path.parent_path();
      // A trailing slash means no file name: "/a/new/" sets only the folder "/a/new".
      if (path.has_filename()) options.default_name = path.filename().string();
    }
  }
  auto filters = filters_arg(*opts, "save");
  if (!filters) return std::unexpected(filters.error());
  options.filters = std::move(*filters);
  return options;
}

std::expected<MessageRequest, std::string> parse_message_dialog(std::string_view args_json) {
  auto args = parse_object(args_json, "message");
  if (!args) return std::unexpected(args.error());
  auto message = text_arg(*args, "message", "message");
  if (!message) return std::unexpected(message.error());
  MessageRequest request{*message};
  auto title = optional_text_arg(*args, "message", "title");
  if (!title) return std::unexpected(title.error());
  request.title = std::move(*title);
  auto kind = optional_text_arg(*args, "message", "kind");
  if (!kind) return std::unexpected(kind.error());
  // An absent kind keeps Info. The match is exact, so "Info" or empty text is refused.
  if (*kind) {
    if (**kind == "info") {
      request.kind = MessageKind::Info;
    } else if (**kind == "warning") {
      request.kind = MessageKind::Warning;
    } else if (**kind == "error") {
      request.kind = MessageKind::Error;
    } else {
      return std::unexpected(bad_arg("message", "kind", "info, warning or error"));
    }
  }
  auto ok_label = optional_text_arg(*args, "message", "okButtonLabel");
  if (!ok_label) return std::unexpected(ok_label.error());
  // An empty label is ignored, so the button keeps its default text.
  if (*ok_label && !(*ok_label)->empty()) request.ok_label = **ok_label;
  return request;
}

std::string open_dialog_reply(const std::optional<std::vector<std::filesystem::path>>& chosen,
                              bool multiple) {
  if (!chosen || chosen->empty()) return "null";
  // A path the page cannot hold unchanged would come back naming another file: it is left out.
  json list = json::array();
  for (const auto& p : *chosen) {
    // In single mode only the first path is considered. If it is left out, the reply is null even
    // when later ones would qualify.
    if (reaches_page_unchanged(p.native())) list.push_back(p.native());
    if (!multiple) break;
  }
  // This also guards front() below, which is undefined on an empty array.
  if (list.empty()) return "null";
  // The shape follows the mode, not the count: one path in multiple mode is still an array,
  // ["/a/x.pdf"], while single mode gives "/a/x.pdf".
  return (multiple ? list : list.front()).dump();
}

std::string dialog_filter_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  // Letters become two-case sets and other ordinary characters stay as they are: "mp3" gives
  // "*.[mM][pP]3" and "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]". Only ASCII letters are folded, so
  // an accented letter matches just in the case given.
  for (char c : extension) {
    if (unicode::is_ascii_letter(c)) {
      pattern += '[';
      pattern += unicode::ascii_lower(c);
      pattern += unicode::ascii_upper(c);
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::expected<std::string, std::string> check_open_url(const AccessScope& scope,
                                                       std::string_view args_json) {
  auto args = parse_object(args_json, "open_url");
  if (!args) return std::unexpected(args.error());
  auto url = text_arg(*args, "open_url", "url");
  if (!url) return std::unexpected(url.error());
  if (!opener_url_allowed(scope, *url)) return std::unexpected("Not allowed to open url " + *url);
  // The text returned is the one the scope check saw, unchanged, so what was admitted is what gets
  // opened.
  return *url;
}

std::expected<std::filesystem::path, std::string> reveal_item_folder(std::string_view args_json) {
  auto args = parse_object(args_json, "reveal_item_in_dir");
  if (!args) return std::unexpected(args.error());
  auto text = text_arg(*args, "reveal_item_in_dir", "path");
  if (!text) return std::unexpected(text.error());
  std::filesystem::path path(*text);
  // A relative path would be resolved against the program's working folder, which means nothing
  // to the page.
  if (!path.is_absolute()) return std::unexpected("Path is not absolute: " + *text);
  // With the error code, a path that cannot be examined is reported as not existing instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected("Path does not exist: " + *text);
  // This folds "." and ".." by text alone, without reading links.
  path = path.lexically_normal();
  if (!path.has_filename()) path = path.parent_path();  // "/a/b/" names the folder b
  // Traced for "/a/./b/": normalised to "/a/b/", cut to "/a/b", and the result is "/a". Without
  // the cut above, the result would be "/a/b", the item itself. The root gives itself.
  return path.parent_path();
}

// Returns plain text because there is no success case. Errors in the arguments come before the
// refusal.
std::string fs_path_refusal(std::string_view command, std::string_view args_json) {
  auto args = parse_object(args_json, command);
  if (!args) return args.error();
  auto path = text_arg(*args, command, "path");
  if (!path) return path.error();
  return "forbidden path: " + *path;
}

}  // namespace quibex
