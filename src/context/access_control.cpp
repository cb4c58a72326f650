/*
 * Decides whether a page may call a command and which addresses the opener may be given.
 * build_access_list turns the built-in table into a map from full command names to grants;
 * check_command looks a call up there, keeps the grants that fit its origin, window and webview,
 * and splits the name into plug-in and command. The program's own commands skip the lookup when
 * called from a local page. Anything without a matching grant is refused, and glob_match does the
 * comparing for labels, remote addresses and opener patterns.
 */
#include "context/access_control.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace quibex {

namespace {

constexpr std::string_view kLocalScheme = "quibex://";
constexpr std::string_view kLocalHost = "localhost";

// The granted commands per plug-in name: the core defaults (app, event, image, menu, path,
// resources, tray, webview, window and the window title), the dialog and fs defaults with writing
// text files, and the opener default. "scope-app-index" and "scope-app-recursive" are scope
// permission names that the fs defaults list among their commands.
const std::pair<std::string_view, std::vector<std::string_view>> kGranted[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "toolkit_version", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "write_text_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_title",
      "theme",
      "title"}},
};

// The one grant used for every entry of the table: local pages in the window labelled "main". The
// pattern has no wildcard, so a label such as "main2" does not match.
CommandGrant main_window_grant() {
  return CommandGrant{.local = true,
                      .remote_url_pattern = {},
                      .window_patterns = {"main"},
                      .webview_patterns = {},
                      .scope_ref = std::nullopt};
}

std::string not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

bool grant_matches(const CommandGrant& grant, std::string_view window_label,
                   std::string_view webview_label, const CallOrigin& origin) {
  // A grant serves either local or remote callers, not both, so a remote page gains nothing from a
  // local grant even in the right window.
  if (grant.local != origin.local) return false;
  if (!grant.local && !glob_match(grant.remote_url_pattern, origin.url)) return false;
  auto any = [](const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return glob_match(p, label); });
  };
  // One matching label is enough. An empty pattern list matches nothing, so for the grants built
  // here the window label alone decides, whichever webview inside it makes the call.
  return any(grant.webview_patterns, webview_label) || any(grant.window_patterns, window_label);
}

}  // namespace

CommandAccessList build_access_list() {
  CommandAccessList acl;
  // Keys have the form "plugin:fs|exists". check_command looks up the name exactly as called, so
  // the two spellings must stay the same.
  for (const auto& [plugin, commands] : kGranted)
    for (auto command : commands)
      acl.allowed["plugin:" + std::string(plugin) + "|" + std::string(command)].push_back(
          main_window_grant());
  // Saving is granted twice: by the dialog defaults and on its own.
  acl.allowed["plugin:dialog|save"].push_back(main_window_grant());

  acl.global_scopes["fs"] = AccessScope{};
  // Addresses the opener accepts, as patterns: "tel:112" fits "tel:*", while a file: address fits
  // none of the four and is refused.
  AccessScope opener;
  for (auto pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allow.push_back(nlohmann::json{{"url", pattern}});
  acl.global_scopes["opener"] = std::move(opener);
  // Lets local pages call the program's own commands without an entry in `allowed`. Turning this
  // on without adding such entries would refuse them all.
  acl.check_own_commands = false;
  return acl;
}

bool is_local_origin(std::string_view url) {
  if (!url.starts_with(kLocalScheme)) return false;
  std::string_view rest = url.substr(kLocalScheme.size());
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  return authority == kLocalHost;
}

// All refusals give the same text, whether the command is denied, unlisted or granted only to
// another window or origin.
std::expected<AdmittedCall, std::string> check_command(const CommandAccessList& acl,
                                                       std::string_view name,
                                                       std::string_view window_label,
                                                       std::string_view webview_label,
                                                       const CallOrigin& origin) {
  constexpr std::string_view kPrefix = "plugin:";
  bool plugin = name.starts_with(kPrefix);
  // This way in looks at neither the window nor the deny list, and returns no grants. An own
  // command called from a remote page goes on to the lookup below.
  if (!plugin && origin.local && !acl.check_own_commands)
    return AdmittedCall{
        .plugin = false, .plugin_name = {}, .command = std::string(name), .grants = {}};

  std::string key(name);
  // Denial is checked first, so it wins over any grant for the same name.
  if (acl.denied.contains(key)) return std::unexpected(not_allowed(name));
  auto entries = acl.allowed.find(key);
  if (entries == acl.allowed.end()) return std::unexpected(not_allowed(name));
  // Collects every matching grant instead of stopping at the first, since the caller receives them
  // all; "plugin:dialog|save" called from the main window yields two.
  std::vector<CommandGrant> matching;
  for (const auto& grant : entries->second)
    if (grant_matches(grant, window_label, webview_label, origin)) matching.push_back(grant);
  if (matching.empty()) return std::unexpected(not_allowed(name));
  if (!plugin)
    return AdmittedCall{.plugin = false,
                        .plugin_name = {},
                        .command = std::string(name),
                        .grants = std::move(matching)};

  std::string_view rest = name.substr(kPrefix.size());
  // "plugin:window|set_title" gives "window" and "set_title". Without a bar the whole rest is the
  // plug-in name and the command is empty.
  auto bar = rest.find('|');
  AdmittedCall call;
  call.plugin = true;
  call.plugin_name = std::string(rest.substr(0, bar));
  call.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  call.grants = std::move(matching);
  return call;
}

// Compares bytes, with letter case counting, and has to use up the whole text. It goes back only
// to the latest star, so it needs no recursion and no extra memory.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for nothing; `mark` remembers where its run in the text begins.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // After a mismatch the latest star takes one more byte and the rest of the pattern is tried
      // again. For "a*c" and "abcbc", the first "c" fits but text is left over, so the star grows
      // until the last "c" ends both.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool opener_url_allowed(const AccessScope& scope, std::string_view url) {
  auto matches = [&](const std::vector<nlohmann::json>& entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const nlohmann::json& entry) {
      // The order of these tests matters: reading a missing key of a const JSON object is
      // undefined, and get_ref throws on a value that is not a string. A malformed entry matches
      // nothing, in either list.
      if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
      return glob_match(entry["url"].get_ref<const std::string&>(), url);
    });
  };
  // A deny match overrides any allow match, and an empty allow list refuses every address.
  return matches(scope.allow) && !matches(scope.deny);
}

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace quibex
