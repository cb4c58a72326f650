#include "converter/converter_commands.hpp"

#include <filesystem>
#include <system_error>

#include "app/app_handle.hpp"
#include "app/plain_replies.hpp"
#include "app/shared_state.hpp"
#include "converter/command_replies.hpp"
#include "converter/record_writers.hpp"
#include "converter/save_markdown.hpp"
#include "converter/sidecar_manager.hpp"
#include "converter/source_checks.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_store.hpp"
#include "support/runtime.hpp"

// g++ 12 takes the frames of Asio's awaitables, allocated by their own operator new, for memory
// freed by a mismatched operator delete once enough coroutines are inlined into one unit (a false
// positive: both sides are awaitable_frame_base's own pair).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quibex {

namespace {

using Started = std::expected<void, std::string>;

// Finds the interpreter and the script, then makes sure a sidecar runs (a sidecar that has
// exited is replaced here).
asio::awaitable<Started> start_sidecar(AppHandle& app, SidecarManager& manager) {
  auto paths = locate_sidecar(app.folders());
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  co_return co_await manager.ensure_running(std::move(paths->interpreter),
                                            std::move(paths->script));
}

// A request under the next number of the shared counter. Taken only once the sidecar runs, so
// a command that fails before uses up no number.
json numbered_request(std::string method, json params) {
  return make_request(std::to_string(next_request_id()), std::move(method), std::move(params));
}

// Any file system object at the interpreter's path will do; the interpreter is not run here.
bool environment_present(const AppFolders& folders) {
  std::error_code ec;
  auto status = std::filesystem::status(venv_python(folders), ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

template <typename Record, typename Write>
CommandResult reply_with(std::expected<Record, std::string> record, Write write) {
  if (!record) return std::unexpected(std::move(record.error()));
  return write(std::move(*record));
}

}  // namespace

asio::awaitable<CommandResult> run_health_check(AppHandle& app,
                                                std::shared_ptr<SidecarManager> manager) {
  // A missing environment is noticed here first: the provisioning state answers from its file.
  if (!environment_present(app.folders()))
    co_return std::unexpected(std::string(kEnvironmentNotFound));
  if (auto started = co_await start_sidecar(app, *manager); !started)
    co_return std::unexpected(std::move(started.error()));
  auto reply = co_await manager->request(numbered_request("health", json::object()));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply_with(health_from_reply(*reply), health_report_to_json);
}

asio::awaitable<CommandResult> get_capabilities(AppHandle& app,
                                                std::shared_ptr<SidecarManager> manager) {
  if (auto started = co_await start_sidecar(app, *manager); !started)
    co_return std::unexpected(std::move(started.error()));
  auto reply = co_await manager->request(numbered_request("capabilities", json::object()));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply_with(capabilities_from_reply(*reply), capabilities_report_to_json);
}

asio::awaitable<CommandResult> check_provider(AppHandle& app, CheckProviderArgs args,
                                              std::shared_ptr<SidecarManager> manager) {
  if (auto started = co_await start_sidecar(app, *manager); !started)
    co_return std::unexpected(std::move(started.error()));
  std::string key = std::move(args.key);
  if (provider_check_uses_stored_key(args.provider, key)) {
    // The only settings load of this command: a key typed by the user is checked as typed.
    AppConfig settings = co_await load_settings(app);
    // The stored key goes only where conversions and clean-ups send it, the stored address (the
    // settings view saves a changed address before it checks); any other address gets no key.
    if (is_stored_api_address(args.base_url, settings.api_base_url)) {
      key = std::move(settings.api_key);
    } else {
      key.clear();
    }
  }
  json params = provider_check_params(args.provider, args.base_url, key);
  auto reply = co_await manager->request(numbered_request("check-provider", std::move(params)));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply_with(provider_check_from_reply(*reply), provider_check_result_to_json);
}

asio::awaitable<CommandResult> convert_file(AppHandle& app, ConvertFileArgs args,
                                            std::shared_ptr<SidecarManager> manager) {
  // A folder, a FIFO, a socket or a device never reaches the converter, whose open of a FIFO
  // would wait for a writer for as long as it lives; a batch's pre-flight refuses it the same
  // way. Any other path goes as given: the converter says what it makes of a missing file.
  if (source_kind(args.path) == SourceKind::other) {
    co_return convert_response_to_json(
        ConvertResponse{false, std::nullopt, file_not_found_error(source_display_name(args.path))});
  }
  if (auto started = co_await start_sidecar(app, *manager); !started)
    co_return std::unexpected(std::move(started.error()));
  AppConfig settings = co_await load_settings(app);
  json params = convert_params(args.path, settings);
  // The message goes out as it came, keys in ascending order; its text was checked as UTF-8
  // when it was read, so writing it cannot fail.
  ProgressHook forward = [&app](const json& message) {
    app.emit("convert:progress", message.dump(-1, ' ', false, json::error_handler_t::replace));
  };
  auto reply =
      co_await manager->request(numbered_request("convert-one", std::move(params)), forward);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply_with(convert_response_from_reply(*reply), convert_response_to_json);
}

asio::awaitable<CommandResult> cancel_conversion(AppHandle&,
                                                 std::shared_ptr<SidecarManager> manager) {
  // The sidecar decides what it abandons; the conversion it stops ends through its own reply.
  if (auto cancelled = co_await manager->cancel(); !cancelled)
    co_return std::unexpected(std::move(cancelled.error()));
  co_return null_reply();
}

asio::awaitable<CommandResult> cleanup_markdown(AppHandle& app, CleanupMarkdownArgs args,
                                                std::shared_ptr<SidecarManager> manager) {
  if (auto started = co_await start_sidecar(app, *manager); !started)
    co_return std::unexpected(std::move(started.error()));
  AppConfig settings = co_await load_settings(app);
  json params =
      cleanup_params(args.markdown, args.source_format, args.method, args.rules, settings);
  auto reply = co_await manager->request(numbered_request("cleanup", std::move(params)));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply_with(cleanup_from_reply(*reply), cleanup_result_to_json);
}

namespace {

constexpr CommandEntry kConverterCommands[] = {
    task_command<NoArgs, run_health_check, ManagerState>("run_health_check"),
    task_command<NoArgs, get_capabilities, ManagerState>("get_capabilities"),
    task_command<CheckProviderArgs, check_provider, ManagerState>("check_provider"),
    task_command<ConvertFileArgs, convert_file, ManagerState>("convert_file"),
    task_command<NoArgs, cancel_conversion, ManagerState>("cancel_conversion"),
    task_command<CleanupMarkdownArgs, cleanup_markdown, ManagerState>("cleanup_markdown"),
    // Reply: true when saved, false when the user cancelled the dialog.
    task_command<SaveMarkdownArgs, save_markdown, WrittenState>("save_markdown"),
};

}  // namespace

std::span<const CommandEntry> converter_commands() {
  return kConverterCommands;
}

}  // namespace quibex
