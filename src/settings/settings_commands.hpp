#pragma once

// The settings commands. Each replies with the AppConfig as stored (api_key empty), or fails
// with one error text.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "shell/command.hpp"

namespace quibex {

boost::asio::awaitable<CommandResult> get_config(AppHandle& app);
// `config` is a JSON object or array (kind checked by the dispatcher); read it with the strict
// record reader and reject a failure with argument_rejection("set_config", "config", error).
boost::asio::awaitable<CommandResult> set_config(AppHandle& app, nlohmann::json config);
boost::asio::awaitable<CommandResult> clear_api_key(AppHandle& app);

}  // namespace quibex
