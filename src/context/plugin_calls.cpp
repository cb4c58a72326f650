#include "context/plugin_calls.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

namespace quibex {

namespace {

using nlohmann::json;

std::expected<json, std::string> parse_object(std::string_view args_json,
                                              std::string_view command) {
  json value = json::parse(args_json, nullptr, false);
  if (!value.is_object())
    return std::unexpected("Command " + std::string(command) + " expects an object of arguments");
  return value;
}

std::string bad_arg(std::string_view command, std::string_view key, std::string_view kind) {
  return "Command " + std::string(command) + " needs the argument " + std::string(key) + " (" +
         std::string(kind) + ")";
}

std::expected<std::string, std::string> text_arg(const json& args, std::string_view command,
                                                 std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::unexpected(bad_arg(command, key, "text"));
  return it->get<std::string>();
}

std::expected<std::uint64_t, std::string> number_arg(const json& args, std::string_view command,
                                                     std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned())
    return std::unexpected(bad_arg(command, key, "number"));
  return it->get<std::uint64_t>();
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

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

std::expected<UnlistenRequest, std::string> parse_unlisten(std::string_view args_json) {
  auto args = parse_object(args_json, "unlisten");
  if (!args) return std::unexpected(args.error());
  auto event = text_arg(*args, "unlisten", "event");
  if (!event) return std::unexpected(event.error());
  auto id = number_arg(*args, "unlisten", "eventId");
  if (!id) return std::unexpected(id.error());
  return UnlistenRequest{*event, *id};
}

std::expected<OpenDialogOptions, std::string> parse_open_dialog(std::string_view args_json) {
  auto args = parse_object(args_json, "open");
  if (!args) return std::unexpected(args.error());
  OpenDialogOptions options;
  auto it = args->find("options");
  if (it == args->end() || it->is_null()) return options;
  if (!it->is_object()) return std::unexpected(bad_arg("open", "options", "object"));
  const json& o = *it;
  auto flag = [&](std::string_view key, bool& out) -> std::expected<void, std::string> {
    auto f = o.find(key);
    if (f == o.end() || f->is_null()) return {};
    if (!f->is_boolean()) return std::unexpected(bad_arg("open", key, "boolean"));
    out = f->get<bool>();
    return {};
  };
  if (auto r = flag("directory", options.directory); !r) return std::unexpected(r.error());
  if (auto r = flag("multiple", options.multiple); !r) return std::unexpected(r.error());
  if (auto t = o.find("title"); t != o.end() && !t->is_null()) {
    if (!t->is_string()) return std::unexpected(bad_arg("open", "title", "text"));
    options.title = t->get<std::string>();
  }
  if (auto d = o.find("defaultPath"); d != o.end() && !d->is_null()) {
    if (!d->is_string()) return std::unexpected(bad_arg("open", "defaultPath", "text"));
    options.default_path = std::filesystem::path(d->get<std::string>());
  }
  if (auto f = o.find("filters"); f != o.end() && !f->is_null()) {
    if (!f->is_array()) return std::unexpected(bad_arg("open", "filters", "list"));
    for (const auto& entry : *f) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
          !entry.contains("extensions") || !entry["extensions"].is_array())
        return std::unexpected(bad_arg("open", "filters", "list of {name, extensions}"));
      DialogFilter filter{entry["name"].get<std::string>(), {}};
      for (const auto& ext : entry["extensions"]) {
        if (!ext.is_string())
          return std::unexpected(bad_arg("open", "filters", "list of {name, extensions}"));
        filter.extensions.push_back(ext.get<std::string>());
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

std::string open_dialog_reply(const std::optional<std::vector<std::filesystem::path>>& chosen,
                              bool multiple) {
  if (!chosen || chosen->empty()) return "null";
  auto text = [](const std::filesystem::path& p) { return json(p.string()); };
  if (!multiple) return text(chosen->front()).dump(-1, ' ', false, json::error_handler_t::replace);
  json list = json::array();
  for (const auto& p : *chosen) list.push_back(text(p));
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool dialog_filter_accepts(const std::vector<DialogFilter>& filters, std::string_view file_name) {
  if (filters.empty()) return true;
  std::string name = lower(file_name);
  for (const auto& filter : filters) {
    for (const auto& ext : filter.extensions) {
      if (ext == "*") return true;
      std::string suffix = "." + lower(ext);
      if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
    }
  }
  return false;
}

std::string dialog_filter_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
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
  return *url;
}

std::string fs_refusal(std::string_view command, std::string_view args_json) {
  static constexpr std::array<std::string_view, 7> kPathCommands = {
      "exists",         "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "write_text_file"};
  if (command == "read_text_file_lines_next") {
    // Reading on needs a file opened by read_text_file_lines, which the scope never allows.
    return "Unknown resource: no file was opened for reading by lines";
  }
  if (std::find(kPathCommands.begin(), kPathCommands.end(), command) == kPathCommands.end())
    return command_not_found(command);
  auto args = parse_object(args_json, command);
  if (!args) return args.error();
  auto path = text_arg(*args, command, "path");
  if (!path) return path.error();
  return "forbidden path: " + *path;
}

}  // namespace quibex
