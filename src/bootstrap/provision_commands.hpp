#pragma once

// The provisioning commands: their argument records, the commands built so far and the table.

#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/command_entry.hpp"

namespace quibex {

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

// The provisioning subsystem's commands.
std::span<const CommandEntry> provision_commands();

}  // namespace quibex
