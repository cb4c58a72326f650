#pragma once

// The provisioning commands: their argument records and their table.

#include <span>
#include <string>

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

// The provisioning subsystem's commands.
std::span<const CommandEntry> provision_commands();

}  // namespace quibex
