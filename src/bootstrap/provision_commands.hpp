#pragma once

// The provisioning commands: their argument records, the commands and the table.

#include <memory>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/command_entry.hpp"
#include "bootstrap/uv_setup.hpp"

namespace quibex {

class SidecarManager;
struct InstallLock;

struct StartProvisionArgs {
  bool force = false;
  static StartProvisionArgs read(ArgReader& a) { return {a.boolean("force")}; }
};

// optional_engine_status and install_engine.
struct EngineArgs {
  std::string engine;
  static EngineArgs read(ArgReader& a) { return {a.string("engine")}; }
};

// Reply: ProvisionStatusResult, from the state file alone.
boost::asio::awaitable<CommandResult> get_provision_status(AppHandle& app);
// Reply: OptionalEngineState.
boost::asio::awaitable<CommandResult> optional_engine_status(AppHandle& app, EngineArgs args);

// Sets the sidecar's Python environment up: uv (downloaded and verified when it is not there
// yet), the environment, the locked base packages, with "provision:progress" events and the
// state file's status kept in step. `force` first stops the sidecar and removes the old
// environment and set-up tools. Reply: null once the environment is ready; the first failure
// ends it with one text, and nothing made so far is undone.
boost::asio::awaitable<CommandResult> start_provision(AppHandle& app, StartProvisionArgs args,
                                                      std::shared_ptr<SidecarManager> manager);
// start_provision with uv taken from `fetch` instead of the built-in release.
boost::asio::awaitable<CommandResult> provision_environment(AppHandle& app, bool force,
                                                            SidecarManager& manager, UvFetch fetch);

// Installs the packages of the optional engine "ocr" or "audio" into the environment, one
// installation at a time under the install lock, with "engine:install-progress" events and the
// engine's entry of the state file; on success the sidecar is stopped so that the next request
// starts one that sees the new packages. Reply: null, or one error text.
boost::asio::awaitable<CommandResult> install_engine(AppHandle& app, EngineArgs args,
                                                     std::shared_ptr<SidecarManager> manager,
                                                     std::shared_ptr<InstallLock> install_lock);

// The provisioning subsystem's commands.
std::span<const CommandEntry> provision_commands();

}  // namespace quibex
