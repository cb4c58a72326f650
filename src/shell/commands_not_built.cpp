// Commands whose work is not in this build yet. Each fails with a plain sentence so the front
// end shows why nothing happened. Delete a function here when its real one lands.

#include <boost/asio/awaitable.hpp>

#include "batch/batch_commands.hpp"
#include "bootstrap/provision_commands.hpp"
#include "converter/converter_commands.hpp"

namespace quibex {

namespace {
// Builds the error side of CommandResult, so a caller handles it like a command that ran and
// failed. For "convert_file" the text is "Command convert_file is not available in this build."
CommandResult not_available(std::string_view name) {
  // A literal and a string_view cannot be joined with +, so the name is copied into a string
  // first.
  return std::unexpected("Command " + std::string(name) + " is not available in this build.");
}
}  // namespace

namespace asio = boost::asio;

// The co_return makes this a coroutine, so the error is produced only once the caller awaits it.
// The parameter types and their order must match the declaration, or this would define a separate
// overload and leave the declared function without a body.
asio::awaitable<CommandResult> run_health_check(AppHandle&, std::shared_ptr<SidecarManager>) {
  co_return not_available("run_health_check");
}
asio::awaitable<CommandResult> get_capabilities(AppHandle&, std::shared_ptr<SidecarManager>) {
  co_return not_available("get_capabilities");
}
asio::awaitable<CommandResult> check_provider(AppHandle&, std::string, std::string, std::string,
                                              std::shared_ptr<SidecarManager>) {
  co_return not_available("check_provider");
}
asio::awaitable<CommandResult> convert_file(AppHandle&, std::string,
                                            std::shared_ptr<SidecarManager>) {
  co_return not_available("convert_file");
}
asio::awaitable<CommandResult> cancel_conversion(std::shared_ptr<SidecarManager>) {
  co_return not_available("cancel_conversion");
}
// The strings and the map are taken by value, so they belong to the coroutine; the AppHandle is
// only referenced and must outlive the call.
asio::awaitable<CommandResult> cleanup_markdown(AppHandle&, std::string, std::string, std::string,
                                                std::map<std::string, bool>,
                                                std::shared_ptr<SidecarManager>) {
  co_return not_available("cleanup_markdown");
}
// Writes no file and leaves WrittenPaths as it was, so a later read_text_file gains no access from
// this call.
asio::awaitable<CommandResult> save_markdown(AppHandle&, SaveMarkdownArgs,
                                             std::shared_ptr<WrittenPaths>) {
  co_return not_available("save_markdown");
}

asio::awaitable<CommandResult> start_provision(AppHandle&, bool, std::shared_ptr<SidecarManager>) {
  co_return not_available("start_provision");
}
// The InstallLock is received but not acquired, so failing here leaves nothing to release.
asio::awaitable<CommandResult> install_engine(AppHandle&, std::string,
                                              std::shared_ptr<SidecarManager>,
                                              std::shared_ptr<InstallLock>) {
  co_return not_available("install_engine");
}

asio::awaitable<CommandResult> start_batch(AppHandle&, BatchArgs, std::shared_ptr<SidecarManager>,
                                           std::shared_ptr<BatchManager>) {
  co_return not_available("start_batch");
}
asio::awaitable<CommandResult> retry_failed(AppHandle&, BatchArgs, std::shared_ptr<SidecarManager>,
                                            std::shared_ptr<BatchManager>) {
  co_return not_available("retry_failed");
}
// Neither manager is told anything; the caller gets the error and no batch state changes.
asio::awaitable<CommandResult> cancel_batch(std::shared_ptr<SidecarManager>,
                                            std::shared_ptr<BatchManager>) {
  co_return not_available("cancel_batch");
}

}  // namespace quibex
