#include "settings/settings_commands.hpp"

#include "app/app_handle.hpp"
#include "app/command_args.hpp"
#include "settings/app_config.hpp"
#include "settings/settings_store.hpp"

namespace quibex {

namespace asio = boost::asio;

// The store and file work runs right here on the command's task: it is short, and each
// credential-store call is bounded by its own deadline.

asio::awaitable<CommandResult> get_config(AppHandle& app) {
  co_return get_config_command(app.folders());
}

namespace {
std::expected<AppConfig, std::string> read_config_argument(const nlohmann::json& value) {
  return value.is_array() ? parse_config_array(value) : parse_config_value(value);
}
}  // namespace

asio::awaitable<CommandResult> set_config(AppHandle& app, nlohmann::json config) {
  // The dispatcher has already accepted `config` with check_app_config; reading it again cannot
  // fail, but a failure would still be a rejection of the argument, never a save.
  auto record = read_config_argument(config);
  if (!record) {
    co_return std::unexpected(argument_rejection("set_config", "config", record.error()));
  }
  co_return set_config_command(app.folders(), *record);
}

asio::awaitable<CommandResult> clear_api_key(AppHandle& app) {
  co_return clear_api_key_command(app.folders());
}

}  // namespace quibex
