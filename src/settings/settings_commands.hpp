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

boost::asio::awaitable<CommandResult> get_config(AppHandle& app);
boost::asio::awaitable<CommandResult> set_config(AppHandle& app, SetConfigArgs args);
boost::asio::awaitable<CommandResult> clear_api_key(AppHandle& app);

// The settings subsystem's commands.
std::span<const CommandEntry> settings_commands();

}  // namespace quibex
