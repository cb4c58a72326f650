#include "bootstrap/provision_commands.hpp"

#include "app/shared_state.hpp"
#include "converter/sidecar_manager.hpp"

namespace quibex {

namespace {

constexpr CommandEntry kProvisionCommands[] = {
    // Reply: ProvisionStatusResult.
    task_command<NoArgs, not_built>("get_provision_status"),
    // Reply: null.
    task_command<StartProvisionArgs, not_built, ManagerState>("start_provision"),
    // Reply: OptionalEngineState.
    task_command<EngineArgs, not_built>("optional_engine_status"),
    // Reply: null.
    task_command<EngineArgs, not_built, ManagerState, InstallLockState>("install_engine"),
};

}  // namespace

std::span<const CommandEntry> provision_commands() {
  return kProvisionCommands;
}

}  // namespace quibex
