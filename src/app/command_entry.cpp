/*
 * Builds the error result naming a command that this build cannot run.
 */
#include "app/command_entry.hpp"

namespace quibex::command_detail {

CommandResult not_available(std::string_view name) {
  return std::unexpected("Command " + std::string(name) + " is not available in this build.");
}

}  // namespace quibex::command_detail
