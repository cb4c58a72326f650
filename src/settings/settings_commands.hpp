#pragma once

// The settings commands. Each replies with the AppConfig as stored (api_key empty), or fails
// with one error text.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/command.hpp"

namespace quibex {

boost::asio::awaitable<CommandResult> get_config(AppHandle& app);
// `config` is a JSON object or array already accepted by check_app_config while the arguments
// were read.
boost::asio::awaitable<CommandResult> set_config(AppHandle& app, nlohmann::json config);
boost::asio::awaitable<CommandResult> clear_api_key(AppHandle& app);

// The record readers the dispatcher runs while it reads a command's arguments, so that a record
// its reader refuses is rejected in its place in the argument order (before the arguments after
// it are looked at). Each takes a JSON object or array and gives the reader's error text.
// Until the records' readers are built these accept any object or array (commands_not_built.cpp).
std::expected<void, std::string> check_app_config(const nlohmann::json& value);
std::expected<void, std::string> check_rag_settings(const nlohmann::json& value);
std::expected<void, std::string> check_cleanup_options(const nlohmann::json& value);

}  // namespace quibex
