#include "converter/converter_commands.hpp"

#include "app/shared_state.hpp"
#include "converter/sidecar_manager.hpp"

namespace quibex {

namespace {

constexpr CommandEntry kConverterCommands[] = {
    // Reply: HealthReport.
    task_command<NoArgs, not_built, ManagerState>("run_health_check"),
    // Reply: CapabilitiesReport.
    task_command<NoArgs, not_built, ManagerState>("get_capabilities"),
    // Reply: ProviderCheckResult.
    task_command<CheckProviderArgs, not_built, ManagerState>("check_provider"),
    // Reply: ConvertResponse.
    task_command<ConvertFileArgs, not_built, ManagerState>("convert_file"),
    // Reply: null.
    task_command<NoArgs, not_built, ManagerState>("cancel_conversion"),
    // Reply: CleanupResult.
    task_command<CleanupMarkdownArgs, not_built, ManagerState>("cleanup_markdown"),
    // Reply: true when saved, false when the user cancelled the dialog.
    task_command<SaveMarkdownArgs, not_built, WrittenState>("save_markdown"),
};

}  // namespace

std::span<const CommandEntry> converter_commands() {
  return kConverterCommands;
}

}  // namespace quibex
