#pragma once

// The settings commands. Each replies with the AppConfig as stored (api_key empty), or fails
// with one error text.

#include <span>

#include <boost/asio/awaitable.hpp>

#include "app/command_entry.hpp"
#include "settings/app_config.hpp"

namespace quibex {

struct SetConfigArgs {
  AppConfig config;
  static SetConfigArgs read(ArgReader& a) { return {a.record<AppConfig>("config")}; }
};

// The settings as stored now (the steps settings_store.hpp lists, the API key from the
// credential store included): the way a command that may use the key loads them. The file is
// read afresh by each load, on the blocking pool. The credential store is read on the runtime's
// credential pool, and the loads that overlap share one read of it: a store that does not answer
// costs them one deadline together. Calls that change the store take turns, apart from the
// reads, and a load that begins after such a change reads again. A change (set_config storing a
// key, clear_api_key, a load moving a plain key out of the file) waits for its turn and the store
// together for at most one deadline from its command's arrival.
boost::asio::awaitable<AppConfig> load_settings(AppHandle& app);

// The settings file alone, for a command that never uses the key: it never waits for the
// credential store. `api_key` is empty and `api_key_configured` is the file's.
boost::asio::awaitable<AppConfig> load_settings_without_key(AppHandle& app);

boost::asio::awaitable<CommandResult> get_config(AppHandle& app);
boost::asio::awaitable<CommandResult> set_config(AppHandle& app, SetConfigArgs args);
boost::asio::awaitable<CommandResult> clear_api_key(AppHandle& app);

// The settings subsystem's commands.
std::span<const CommandEntry> settings_commands();

}  // namespace quibex
