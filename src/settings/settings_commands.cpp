#include "settings/settings_commands.hpp"

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_handle.hpp"
#include "platform/credential_store.hpp"
#include "settings/settings_store.hpp"
#include "support/blocking.hpp"
#include "support/runtime.hpp"
#include "support/single_flight.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace asio = boost::asio;

namespace {

using StoreId = const platform::CredentialStore*;

// Loads that overlap share one read of the credential entry: a store that does not answer costs
// all of them one deadline together, not one each in turn. Keyed by the application's store, so
// that applications sharing a process (in tests) never share a read. Nothing is kept once a read
// has ended: the next load reads again.
SingleFlight<StoreId, StoredKey>& key_reads() {
  // Never destroyed: a read may still end while the process exits.
  static auto* reads = new SingleFlight<StoreId, StoredKey>;
  return *reads;
}

// Likewise, loads that find the same plain key in the file (left there by an earlier version)
// move it into the store once.
SingleFlight<std::pair<StoreId, std::string>, bool>& key_migrations() {
  static auto* migrations = new SingleFlight<std::pair<StoreId, std::string>, bool>;
  return *migrations;
}

// After the stored key changed, a read that began before may answer what was there before: the
// loads from now on read again.
void key_changed(platform::CredentialStore& store) {
  key_reads().forget(&store);
}

}  // namespace

asio::awaitable<AppConfig> load_settings(AppHandle& app) {
  const CredentialClock::time_point arrived = CredentialClock::now();
  Runtime& runtime = app.runtime();
  platform::CredentialStore& store = app.credentials();
  const std::filesystem::path path = config_path(app.folders());
  // The file is read afresh by every load, and never waits for the credential store.
  auto read_file = [path] { return read_config_file(path); };
  AppConfig config = co_await run_blocking(runtime.blocking_executor(), std::move(read_file));

  if (const std::string_view plain = plain_api_key(config); !plain.empty()) {
    std::pair<StoreId, std::string> key{&store, std::string(plain)};
    config.api_key_configured = true;
    // A migration changes the store: it takes its turn with the other changes, within the
    // deadline of the load that began it.
    auto migrate = [path, config, &store, arrived] {
      const bool moved = migrate_plain_key(path, config, SettingsIo{store, std::cerr}, arrived);
      if (moved) key_changed(store);
      return moved;
    };
    const bool moved = co_await key_migrations().run(
        std::move(key), runtime.credential_write_executor(), std::move(migrate));
    // Not stored: this load works with the key as found in the file.
    if (!moved) co_return config;
  }

  auto read_key = [&store] { return read_stored_key(SettingsIo{store, std::cerr}); };
  const StoredKey stored =
      co_await key_reads().run(&store, runtime.credential_executor(), std::move(read_key));
  apply_stored_key(config, stored);
  co_return config;
}

asio::awaitable<AppConfig> load_settings_without_key(AppHandle& app) {
  auto read_file = [path = config_path(app.folders())] {
    AppConfig config = read_config_file(path);
    // A plain key left in the file by an earlier version is no key to use.
    config.api_key.clear();
    return config;
  };
  co_return co_await run_blocking(app.runtime().blocking_executor(), std::move(read_file));
}

asio::awaitable<CommandResult> get_config(AppHandle& app) {
  AppConfig config = co_await load_settings(app);
  config.api_key.clear();
  co_return config_to_json(std::move(config));
}

asio::awaitable<CommandResult> set_config(AppHandle& app, SetConfigArgs args) {
  const CredentialClock::time_point arrived = CredentialClock::now();
  // Nothing is stored when the output folder is refused.
  if (auto usable = check_output_folder(args.config); !usable)
    co_return std::unexpected(std::move(usable.error()));
  Runtime& runtime = app.runtime();
  platform::CredentialStore& store = app.credentials();
  bool key_stored = false;
  // A blank key leaves the store alone, and so waits for none of its calls.
  if (!unicode::trim(args.config.api_key).empty()) {
    // Its turn may come late: the store gets only what is left of the deadline counted from the
    // arrival.
    auto store_key = [&store, sent = args.config, arrived] {
      auto stored = store_new_api_key(store, sent, arrived);
      if (stored) key_changed(store);
      return stored;
    };
    auto stored = co_await run_blocking(runtime.credential_write_executor(), std::move(store_key));
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    key_stored = *stored;
  }
  auto write = [folders = app.folders(), sent = std::move(args.config), key_stored] {
    return write_saved_config(folders, sent, key_stored);
  };
  auto written = co_await run_blocking(runtime.blocking_executor(), std::move(write));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return co_await get_config(app);
}

asio::awaitable<CommandResult> clear_api_key(AppHandle& app) {
  const CredentialClock::time_point arrived = CredentialClock::now();
  Runtime& runtime = app.runtime();
  platform::CredentialStore& store = app.credentials();
  // As for set_config: the wait for its turn counts against its deadline.
  auto remove = [&store, arrived] {
    auto deleted = delete_api_key(store, arrived);
    if (deleted) key_changed(store);
    return deleted;
  };
  auto deleted = co_await run_blocking(runtime.credential_write_executor(), std::move(remove));
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  auto write = [folders = app.folders()] { return write_cleared_config(folders); };
  auto written = co_await run_blocking(runtime.blocking_executor(), std::move(write));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return co_await get_config(app);
}

namespace {

constexpr CommandEntry kSettingsCommands[] = {
    task_command<NoArgs, get_config>("get_config"),
    task_command<SetConfigArgs, set_config>("set_config"),
    task_command<NoArgs, clear_api_key>("clear_api_key"),
};

}  // namespace

std::span<const CommandEntry> settings_commands() {
  return kSettingsCommands;
}

}  // namespace quibex
