#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/folders.hpp"
#include "platform/credential_store.hpp"
#include "settings/app_config.hpp"

namespace quibex {

// The one credential entry holding the language-model API key.
inline constexpr std::string_view kCredentialService = "com.wexo.quibex";
inline constexpr std::string_view kCredentialAccount = "jbusdedq-tzb-hxg";
// How long one change to the credential entry, or one read of it, may wait for the store before
// it is given up (a locked keyring may wait for a password prompt that nobody answers).
inline constexpr std::chrono::seconds kCredentialDeadline{30};

// The changes to the credential entry (storing the key, deleting it, moving a plain key out of
// the file) take turns (settings_commands.hpp), and the deadline of each counts from when its
// command arrived (`arrived`): the wait for its turn is part of it, and a change whose deadline
// has passed before its turn fails with the store's time-out text without asking the store. A
// read counts its deadline from when it begins.
using CredentialClock = platform::CredentialStore::Clock;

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
                                               std::string_view key,
                                               CredentialClock::time_point arrived);

// Whether `address` is the stored API address `stored_base_url` (AppConfig::api_base_url), the one
// address the stored key may be sent to. Both are compared as texts after removing white space
// at both ends and every "/" at the end; nothing else is normalised (letter case, a default port,
// escapes), so an address written any other way counts as another address and gets no key.
bool is_stored_api_address(std::string_view address, std::string_view stored_base_url);

// A settings load takes these steps (load_settings, settings_commands.hpp): read_config_file;
// when plain_api_key finds a key, `api_key_configured` set and migrate_plain_key (the record is
// done when that fails); read_stored_key and apply_stored_key. A load never fails: a missing,
// unreadable or unparsable file gives the defaults silently; a plain key left in the file by an
// earlier version is moved into the credential store; each credential-store problem costs one
// line on `io.diagnostics`.

// The settings file's record, or the defaults when it is missing, unreadable (a folder or a FIFO
// in its place, a read error) or unparsable. Touches nothing else.
AppConfig read_config_file(const std::filesystem::path& path);
// The plain key that an earlier version left in the file, trimmed; empty when there is none.
std::string_view plain_api_key(const AppConfig& from_file);
// Stores the file's plain key in the credential store and rewrites the file without it (and with
// `api_key_configured` true). False when the key could not be stored; each problem costs a line.
bool migrate_plain_key(const std::filesystem::path& path, const AppConfig& from_file, SettingsIo io,
                       CredentialClock::time_point arrived);

// What one read of the credential entry answered: the stored key ("" when none is stored), or
// nothing when the store could not be read.
struct StoredKey {
  std::optional<std::string> key;
};
// Reads the credential entry; a problem costs one line on `io.diagnostics`.
StoredKey read_stored_key(SettingsIo io);
// Puts what was read into `config`: the key and whether one is stored; when the store could not
// be read, no key, and `api_key_configured` stays as it was.
void apply_stored_key(AppConfig& config, const StoredKey& stored);

// The steps of set_config: check_output_folder, then store_new_api_key, then
// write_saved_config; nothing is stored when the output folder is refused, and the file is not
// written when the key could not be stored.
// "Cannot use output folder: No such file or directory" when `sent.output_folder` holds a NUL,
// which names no folder.
std::expected<void, std::string> check_output_folder(const AppConfig& sent);
// Stores the non-blank key `sent` carries, trimmed; false when it carries none (nothing is done).
std::expected<bool, std::string> store_new_api_key(platform::CredentialStore& credentials,
                                                   const AppConfig& sent,
                                                   CredentialClock::time_point arrived);
// Writes `sent` without its key; `api_key_configured` true when a key was just stored.
std::expected<void, std::string> write_saved_config(const AppFolders& folders, AppConfig sent,
                                                    bool key_stored);

// The steps of clear_api_key: delete_api_key (none stored is fine), then write_cleared_config,
// which rewrites the file with `api_key_configured` false.
std::expected<void, std::string> delete_api_key(platform::CredentialStore& credentials,
                                                CredentialClock::time_point arrived);
std::expected<void, std::string> write_cleared_config(const AppFolders& folders);

// The system's credential store (the Secret Service, its calls limited to kCredentialDeadline).
std::unique_ptr<platform::CredentialStore> make_system_credential_store();

}  // namespace quibex
