#include "bootstrap/provision_commands.hpp"

#include <stdexcept>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "bootstrap/provision_state.hpp"
#include "converter/sidecar_manager.hpp"
#include "support/json_writer.hpp"

namespace quibex {

namespace asio = boost::asio;

namespace {

// Provisioning takes the application-data folder to be always there; without it the command
// ends as an internal fault (the dispatcher's "Internal error: …"), never as a reply of its own.
std::filesystem::path app_data_or_fault(const AppHandle& app) {
  auto folders = app.folders();
  if (!folders.app_data) throw std::runtime_error("app data dir unavailable");
  return std::move(*folders.app_data);
}

}  // namespace

asio::awaitable<CommandResult> get_provision_status(AppHandle& app) {
  // ProvisionStatusResult: {"state": "ready" | "not_provisioned"}.
  std::string reply;
  json_out::Writer w(reply);
  w.begin_object();
  w.key("state").string(is_provisioned(app_data_or_fault(app)) ? "ready" : "not_provisioned");
  w.end_object();
  co_return reply;
}

asio::awaitable<CommandResult> optional_engine_status(AppHandle& app, EngineArgs args) {
  co_return optional_engine_state_to_json(engine_state(app_data_or_fault(app), args.engine));
}

namespace {

constexpr CommandEntry kProvisionCommands[] = {
    task_command<NoArgs, get_provision_status>("get_provision_status"),
    // Reply: null.
    task_command<StartProvisionArgs, not_built, ManagerState>("start_provision"),
    task_command<EngineArgs, optional_engine_status>("optional_engine_status"),
    // Reply: null.
    task_command<EngineArgs, not_built, ManagerState, InstallLockState>("install_engine"),
};

}  // namespace

std::span<const CommandEntry> provision_commands() {
  return kProvisionCommands;
}

}  // namespace quibex
