#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/folders.hpp"
#include "platform/credential_store.hpp"
#include "settings/app_config.hpp"

namespace quibex {

// The one credential entry holding the language-model API key.
inline constexpr std::string_view kCredentialService = "com.wexo.quibex";
inline constexpr std::string_view kCredentialAccount = "jbusdedq-tzb-hxg";
// How long one credential-store call may take before it is given up (a locked keyring may wait
// for a password prompt that nobody answers).
inline constexpr std::chrono::seconds kCredentialDeadline{30};

// What the settings operations reach outside the settings file: the credential store and the
// stream that takes the loader's problem lines (standard error in the program).
struct SettingsIo {
  platform::CredentialStore& credentials;
  std::ostream& diagnostics;
};

// config.json in the application-data folder; "config.json" in the working folder when that
// folder cannot be resolved.
std::filesystem::path config_path(const AppFolders& folders);

// Writes `config` without its key: pretty-printed with a two-space indent, keys in ascending
// order, no final line feed, through "config.json.tmp" (platform::replace_file: flushed to disk,
// then renamed over `path`), readable by its owner only. Writers, in this process or another,
// take turns on the lock file "config.json.lock" beside it; each replaces the file whole and the
// last rename wins. A missing parent folder is created, owner-only.
std::expected<void, std::string> write_config(const std::filesystem::path& path,
                                              const AppConfig& config);

// Puts `key` into the credential entry, creating it or replacing its secret.
std::expected<void, std::string> store_api_key(platform::CredentialStore& credentials,
                                               std::string_view key);

// Whether `address` is the stored API address `stored_base_url` (AppConfig::api_base_url), the one
// address the stored key may be sent to. Both are compared as texts after removing white space
// at both ends and every "/" at the end; nothing else is normalised (letter case, a default port,
// escapes), so an address written any other way counts as another address and gets no key.
bool is_stored_api_address(std::string_view address, std::string_view stored_base_url);

// The one settings loader. Never fails: a missing, unreadable or unparsable file gives the
// defaults silently; a plain key left in the file by an earlier version is moved into the
// credential store; each credential-store problem costs one line on `io.diagnostics`.
AppConfig load_config(const AppFolders& folders, SettingsIo io);

// The body of set_config: stores a non-blank key (trimmed) first, then writes the record.
std::expected<void, std::string> save_config(const AppFolders& folders, SettingsIo io,
                                             const AppConfig& config);
// The body of clear_api_key: deletes the key (none stored is fine), then rewrites the file with
// `api_key_configured` false.
std::expected<void, std::string> remove_api_key(const AppFolders& folders, SettingsIo io);

// The three settings commands: each answers the settings as reloaded, with `api_key` empty.
// set_config refuses an output folder holding a NUL, which names no folder ("Cannot use output
// folder: No such file or directory"), before anything is stored.
CommandResult get_config_command(const AppFolders& folders, SettingsIo io);
CommandResult set_config_command(const AppFolders& folders, SettingsIo io, const AppConfig& config);
CommandResult clear_api_key_command(const AppFolders& folders, SettingsIo io);

// The system's credential store (the Secret Service, calls limited to kCredentialDeadline).
std::unique_ptr<platform::CredentialStore> make_system_credential_store();

}  // namespace quibex
