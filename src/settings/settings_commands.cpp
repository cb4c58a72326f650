#include "settings/settings_commands.hpp"

#include "app/app_handle.hpp"
#include "settings/settings_store.hpp"

namespace quibex {

namespace asio = boost::asio;

// The store and file work runs right here on the command's task: it is short, and each
// credential-store call is bounded by its own deadline.

asio::awaitable<CommandResult> get_config(AppHandle& app) {
  co_return get_config_command(app.folders());
}

asio::awaitable<CommandResult> set_config(AppHandle& app, SetConfigArgs args) {
  co_return set_config_command(app.folders(), args.config);
}

asio::awaitable<CommandResult> clear_api_key(AppHandle& app) {
  co_return clear_api_key_command(app.folders());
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
