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

// The settings as stored now (load_config, the API key from the credential store included),
// loaded on the runtime's credential pool: the one way a command off this subsystem loads them.
boost::asio::awaitable<AppConfig> load_settings(AppHandle& app);

boost::asio::awaitable<CommandResult> get_config(AppHandle& app);
boost::asio::awaitable<CommandResult> set_config(AppHandle& app, SetConfigArgs args);
boost::asio::awaitable<CommandResult> clear_api_key(AppHandle& app);

// The settings subsystem's commands.
std::span<const CommandEntry> settings_commands();

}  // namespace quibex
