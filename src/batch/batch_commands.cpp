#include "batch/batch_commands.hpp"

#include "app/shared_state.hpp"
#include "converter/sidecar_manager.hpp"

namespace quibex {

namespace {

constexpr CommandEntry kBatchCommands[] = {
    // Reply: BatchStartResult.
    task_command<BatchArgs, not_built, ManagerState, BatchState>("start_batch"),
    task_command<BatchArgs, not_built, ManagerState, BatchState>("retry_failed"),
    // Reply: null.
    task_command<NoArgs, not_built, ManagerState, BatchState>("cancel_batch"),
};

}  // namespace

std::span<const CommandEntry> batch_commands() {
  return kBatchCommands;
}

}  // namespace quibex
