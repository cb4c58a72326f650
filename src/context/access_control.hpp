#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quibex {

// Who may call one framework or plug-in command.
struct CommandGrant {
  bool local = true;               // the program's own pages; else remote
  std::string remote_url_pattern;  // remote grants only
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope_ref;
  bool operator==(const CommandGrant&) const = default;
};

// Scope entries handed to a plug-in; their meaning is the plug-in's.
struct AccessScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// The framework and plug-in commands the front end may call, fixed for the life of the process.
struct CommandAccessList {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // key "plugin:<name>|<command>"
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, AccessScope> command_scopes;
  std::map<std::string, AccessScope> global_scopes;  // by namespace: "fs", "opener"
  bool check_own_commands = false;
};

// The compiled-in list: the main window's own pages may call the granted plug-in commands.
CommandAccessList build_access_list();

// The page a call comes from.
struct CallOrigin {
  bool local = false;  // served from the program's own assets
  std::string url;     // the page's address
};

// True for an address of the program's own content (the asset scheme's origin).
bool is_local_origin(std::string_view url);

// Where an admitted call goes.
struct AdmittedCall {
  bool plugin = false;               // plug-in command, else one of the program's own
  std::string plugin_name;           // "dialog", "event", …
  std::string command;               // text after "|" (plug-in) or the whole name (own)
  std::vector<CommandGrant> grants;  // the matching entries (plug-in calls)
};

// Examines one call before any handler runs. A refusal is the text for the caller:
// "Command {name} not allowed by ACL".
std::expected<AdmittedCall, std::string> check_command(const CommandAccessList& acl,
                                                       std::string_view name,
                                                       std::string_view window_label,
                                                       std::string_view webview_label,
                                                       const CallOrigin& origin);

// Glob match with "*" (any run of characters) and "?" (one character).
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the opener may open `url`: some "url" allow pattern of its scope matches and no deny
// pattern does.
bool opener_url_allowed(const AccessScope& scope, std::string_view url);

// The answer for a plug-in command that the plug-in does not have.
std::string command_not_found(std::string_view command);

}  // namespace quibex
