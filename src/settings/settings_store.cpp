/*
 * Keeps the settings in two places: config.json for everything but the API key, and the system
 * credential store for the key. A load reads the file, moves a plain key found there into the
 * store, then lays the stored key over the record. A save or a clear changes the store first and
 * the file second, so the file's flag follows a change that has already succeeded. The steps share
 * no variables; they meet only in the file, its lock and the credential entry.
 */
#include "settings/settings_store.hpp"

#include <ostream>
#include <system_error>

#include "platform/file_lock.hpp"
#include "platform/file_read.hpp"
#include "platform/file_write.hpp"
#include "platform/paths.hpp"
#include "support/unicode.hpp"

namespace quibex {
namespace {

// Held while config.json is replaced, so that running copies of the program never write the
// shared temporary file at once.
std::filesystem::path config_lock_path(const std::filesystem::path& path) {
  std::filesystem::path lock = path;
  // Appends to the file name itself, giving "config.json.lock"; the / operator would have made a
  // path below the file.
  lock += ".lock";
  return lock;
}

std::string store_problem(std::string_view action, std::string_view detail) {
  std::string text(action);
  text += ": ";
  text += detail;
  return text;
}

// Every use of the key goes through here, so all of them open the same entry. The deadline counts
// from `since`, which may lie well before this call when a change has waited for its turn.
std::expected<std::unique_ptr<platform::CredentialEntry>, std::string> open_key_entry(
    platform::CredentialStore& credentials, CredentialClock::time_point since) {
  auto entry = credentials.open(kCredentialService, kCredentialAccount, since);
  if (!entry) {
    return std::unexpected(
        store_problem("Cannot access the system credential store", entry.error()));
  }
  return std::move(*entry);
}

void write_line(std::ostream& out, std::string_view prefix, std::string_view detail) {
  // One write per line, so lines from concurrent loads do not interleave.
  std::string line(prefix);
  line += detail;
  line += '\n';
  out << line << std::flush;
}

}  // namespace

// Trims first, then drops the slashes: " host/v1// " becomes "host/v1" and matches a stored
// "host/v1/". White space that stands before a trailing slash is kept, so "host/v1 /" does not
// match.
bool is_stored_api_address(std::string_view address, std::string_view stored_base_url) {
  auto normalised = [](std::string_view url) {
    url = unicode::trim(url);
    while (url.ends_with('/')) url.remove_suffix(1);
    return url;
  };
  return normalised(address) == normalised(stored_base_url);
}

std::unique_ptr<platform::CredentialStore> make_system_credential_store() {
  return platform::make_secret_service_store(kCredentialDeadline);
}

std::filesystem::path config_path(const AppFolders& folders) {
  const std::filesystem::path base =
      folders.app_data ? *folders.app_data : std::filesystem::path(".");
  return base / "config.json";
}

std::expected<void, std::string> write_config(const std::filesystem::path& path,
                                              const AppConfig& config) {
  // The folder must exist before the lock is taken, because the lock file lies beside config.json.
  if (path.has_parent_path()) {
    // The application-data folder holds settings and state: its owner's alone.
    if (auto ec = platform::create_private_folder(path.parent_path())) {
      return std::unexpected("Cannot create config directory: " + ec.message());
    }
  }
  // The key is emptied in a copy before serialising, so its text never enters the JSON value, and
  // the member itself is then erased. On the next read the absent key takes its empty default.
  AppConfig copy = config;
  copy.api_key.clear();
  auto value = config_to_value(copy);
  if (!value) return std::unexpected("Config serialisation error: " + value.error());
  value->erase("api_key");
  std::string text;
  // Text that is not valid UTF-8 makes dump throw. The whole text is built before the file is
  // touched, so such a failure leaves the old settings in place.
  try {
    text = value->dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("Config serialisation error: ") + e.what());
  }

  // Held until the function returns, and taken only once the text is ready, so other writers wait
  // for the replacement alone.
  auto lock = platform::FileLock::acquire(config_lock_path(path));
  if (!lock) return std::unexpected("Cannot write config: " + lock.error());
  if (auto replaced = platform::replace_file(path, text); !replaced) {
    const bool writing = replaced.error().step == platform::ReplaceFileError::Step::Write;
    return std::unexpected((writing ? "Cannot write config: " : "Cannot finalise config: ") +
                           replaced.error().error.message());
  }
  return {};
}

std::expected<void, std::string> store_api_key(platform::CredentialStore& credentials,
                                               std::string_view key,
                                               CredentialClock::time_point arrived) {
  auto entry = open_key_entry(credentials, arrived);
  if (!entry) return std::unexpected(entry.error());
  if (auto set = (*entry)->set_secret(key); !set) {
    return std::unexpected(
        store_problem("Cannot save the API key in the system credential store", set.error()));
  }
  return {};
}

AppConfig read_config_file(const std::filesystem::path& path) {
  auto text = platform::read_regular_file(path);
  // A failed read and a failed parse end alike in the full defaults; no part of a broken file is
  // used.
  if (!text) return default_config();
  auto parsed = parse_config_file(*text);
  return parsed ? std::move(*parsed) : default_config();
}

std::string_view plain_api_key(const AppConfig& from_file) {
  // The view points into `from_file`, which must outlive it and keep its key unchanged meanwhile.
  return unicode::trim(from_file.api_key);
}

bool migrate_plain_key(const std::filesystem::path& path, const AppConfig& from_file, SettingsIo io,
                       CredentialClock::time_point arrived) {
  // The store comes first: if it refuses, the file is left as it was and the key is not lost.
  if (auto stored = store_api_key(io.credentials, plain_api_key(from_file), arrived); !stored) {
    write_line(io.diagnostics,
               "Could not migrate the API key to the system credential store: ", stored.error());
    return false;
  }
  AppConfig moved = from_file;
  moved.api_key_configured = true;
  // Still a success when the rewrite fails, since the store has the key by now. The plain key then
  // remains in the file, and the next load that finds it moves it again.
  if (auto written = write_config(path, moved); !written) {
    write_line(io.diagnostics,
               "Could not remove the migrated API key from config.json: ", written.error());
  }
  return true;
}

StoredKey read_stored_key(SettingsIo io) {
  auto read = [&]() -> std::expected<std::string, std::string> {
    // A read counts its deadline from here, unlike the changes, which count from their command's
    // arrival.
    auto entry = open_key_entry(io.credentials, CredentialClock::now());
    if (!entry) return std::unexpected(entry.error());
    auto secret = (*entry)->get_secret();
    if (secret) return std::move(*secret);
    // No entry is an answer, not a problem: it gives an empty key, which apply_stored_key turns
    // into a false flag. A real failure gives no key at all, and the flag is left alone.
    if (secret.error().no_entry) return std::string();
    return std::unexpected(store_problem("Cannot read the API key from the system credential store",
                                         secret.error().message));
  }();
  if (!read) {
    write_line(io.diagnostics, "Could not load the API key: ", read.error());
    return StoredKey{};
  }
  return StoredKey{std::move(*read)};
}

void apply_stored_key(AppConfig& config, const StoredKey& stored) {
  if (!stored.key) {
    // The store could not be read: no key, and the file's flag stands.
    config.api_key.clear();
    return;
  }
  config.api_key = *stored.key;
  // The store's answer overrides the flag from the file, so a flag left true without a stored key
  // is corrected in the record.
  config.api_key_configured = !stored.key->empty();
}

std::expected<bool, std::string> store_new_api_key(platform::CredentialStore& credentials,
                                                   const AppConfig& sent,
                                                   CredentialClock::time_point arrived) {
  const std::string_view trimmed = unicode::trim(sent.api_key);
  // False tells the caller that nothing was stored, which is different from an error: saving goes
  // on and the existing entry stays.
  if (trimmed.empty()) return false;
  if (auto stored = store_api_key(credentials, trimmed, arrived); !stored) {
    return std::unexpected(stored.error());
  }
  return true;
}

std::expected<void, std::string> write_saved_config(const AppFolders& folders, AppConfig sent,
                                                    bool key_stored) {
  // Without a newly stored key the flag is written as it was sent.
  if (key_stored) sent.api_key_configured = true;
  sent.api_key.clear();
  return write_config(config_path(folders), sent);
}

std::expected<void, std::string> delete_api_key(platform::CredentialStore& credentials,
                                                CredentialClock::time_point arrived) {
  auto entry = open_key_entry(credentials, arrived);
  if (!entry) return std::unexpected(entry.error());
  // A missing entry counts as deleted, so clearing twice succeeds both times.
  if (auto deleted = (*entry)->delete_secret(); !deleted && !deleted.error().no_entry) {
    return std::unexpected(store_problem(
        "Cannot remove the API key from the system credential store", deleted.error().message));
  }
  return {};
}

std::expected<void, std::string> write_cleared_config(const AppFolders& folders) {
  const std::filesystem::path path = config_path(folders);
  // Starts from the file's current record so that the other settings survive the rewrite.
  AppConfig config = read_config_file(path);
  config.api_key.clear();
  config.api_key_configured = false;
  return write_config(path, config);
}

std::expected<void, std::string> check_output_folder(const AppConfig& sent) {
  // An output folder holding a NUL names no folder; the system would see only the part before
  // it, and the outputs would land there.
  if (!platform::path_from_text(sent.output_folder)) {
    return std::unexpected("Cannot use output folder: " +
                           std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  return {};
}

}  // namespace quibex
