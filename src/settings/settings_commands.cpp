#include "settings/settings_commands.hpp"

#include <iostream>

#include "app/app_handle.hpp"
#include "settings/settings_store.hpp"
#include "support/blocking.hpp"
#include "support/runtime.hpp"

namespace quibex {

namespace asio = boost::asio;

namespace {

// The credential store may wait for a prompt nobody answers until its deadline: the settings work
// runs on the runtime's credential pool, so that neither a runtime worker nor the blocking pool
// waits with it.
template <typename Work>
auto off_runtime(AppHandle& app, Work work) {
  return run_blocking(app.runtime().credential_executor(), std::move(work));
}

}  // namespace

asio::awaitable<AppConfig> load_settings(AppHandle& app) {
  auto load = [folders = app.folders(), &credentials = app.credentials()] {
    return load_config(folders, SettingsIo{credentials, std::cerr});
  };
  co_return co_await off_runtime(app, std::move(load));
}

asio::awaitable<CommandResult> get_config(AppHandle& app) {
  auto load = [folders = app.folders(), &credentials = app.credentials()] {
    return get_config_command(folders, SettingsIo{credentials, std::cerr});
  };
  co_return co_await off_runtime(app, std::move(load));
}

asio::awaitable<CommandResult> set_config(AppHandle& app, SetConfigArgs args) {
  auto save = [folders = app.folders(), &credentials = app.credentials(),
               config = std::move(args.config)] {
    return set_config_command(folders, SettingsIo{credentials, std::cerr}, config);
  };
  co_return co_await off_runtime(app, std::move(save));
}

asio::awaitable<CommandResult> clear_api_key(AppHandle& app) {
  auto clear = [folders = app.folders(), &credentials = app.credentials()] {
    return clear_api_key_command(folders, SettingsIo{credentials, std::cerr});
  };
  co_return co_await off_runtime(app, std::move(clear));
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
