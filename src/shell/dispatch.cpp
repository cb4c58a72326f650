#include "shell/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <memory>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "batch/batch_commands.hpp"
#include "bootstrap/provision_commands.hpp"
#include "converter/converter_commands.hpp"
#include "converter/sidecar_manager.hpp"
#include "settings/settings_commands.hpp"
#include "shell/command_table.hpp"
#include "shell/file_commands.hpp"
#include "support/runtime.hpp"

namespace quibex {

namespace {

// Shared state objects are registered at start-up for the whole run; a missing one is a fault
// of the host, reported instead of crashing.
template <typename T>
std::expected<std::shared_ptr<T>, std::string> state_of(AppHandle& app, std::string_view command,
                                                        std::string_view param) {
  auto value = app.state().try_get<T>();
  if (!value) {
    return std::unexpected("state not managed for field `" + std::string(param) + "` on command `" +
                           std::string(command) + "`");
  }
  return value;
}

// The arguments as the call brought them; JSON text is parsed on the command's task, not on the
// thread that dispatches.
struct PendingArgs {
  std::optional<CallArgs> ready;
  std::string text;
  CallArgs take() { return ready ? std::move(*ready) : CallArgs::from_text(text); }
};

asio::awaitable<CommandResult> run_command(AppHandle& app, CommandId id, PendingArgs pending) {
  const CallArgs call = pending.take();
  auto read = read_command_arguments(id, call);
  if (!read) co_return std::unexpected(std::move(read.error()));
  CommandArguments& a = *read;
  const std::string_view name = command_name(id);

  auto manager = [&] { return state_of<SidecarManager>(app, name, "manager"); };
  auto batch = [&] { return state_of<BatchManager>(app, name, "batch"); };
  auto written = [&] { return state_of<WrittenPaths>(app, name, "written"); };

  switch (id) {
    case CommandId::pick_file:
      co_return co_await pick_file(app);
    case CommandId::pick_folder:
      co_return co_await pick_folder(app);
    case CommandId::list_files:
      co_return co_await list_files(std::move(a.paths));
    case CommandId::stat_files:
      co_return co_await stat_files(app, std::move(a.paths));
    case CommandId::read_text_file: {
      auto w = written();
      if (!w) co_return std::unexpected(w.error());
      co_return co_await read_text_file(app, std::move(a.path), *w);
    }
    case CommandId::open_folder:
      co_return co_await open_folder(app, std::move(a.path));
    case CommandId::get_legal_documents:
      co_return get_legal_documents(app);
    case CommandId::get_config:
      co_return co_await get_config(app);
    case CommandId::set_config:
      co_return co_await set_config(app, std::move(a.config));
    case CommandId::clear_api_key:
      co_return co_await clear_api_key(app);
    case CommandId::get_provision_status:
      co_return co_await get_provision_status(app);
    case CommandId::optional_engine_status:
      co_return co_await optional_engine_status(app, std::move(a.engine));
    default:
      break;
  }

  // The remaining commands all use the sidecar manager.
  auto m = manager();
  if (!m) co_return std::unexpected(m.error());
  switch (id) {
    case CommandId::run_health_check:
      co_return co_await run_health_check(app, *m);
    case CommandId::get_capabilities:
      co_return co_await get_capabilities(app, *m);
    case CommandId::check_provider:
      co_return co_await check_provider(app, std::move(a.provider), std::move(a.base_url),
                                        std::move(a.key), *m);
    case CommandId::convert_file:
      co_return co_await convert_file(app, std::move(a.path), *m);
    case CommandId::cancel_conversion:
      co_return co_await cancel_conversion(*m);
    case CommandId::cleanup_markdown:
      co_return co_await cleanup_markdown(app, std::move(a.markdown), std::move(a.source_format),
                                          std::move(a.method), std::move(a.rules), *m);
    case CommandId::save_markdown: {
      auto w = written();
      if (!w) co_return std::unexpected(w.error());
      co_return co_await save_markdown(app, std::move(a.save), *w);
    }
    case CommandId::start_provision:
      co_return co_await start_provision(app, a.force, *m);
    case CommandId::install_engine: {
      auto lock = state_of<InstallLock>(app, name, "installLock");
      if (!lock) co_return std::unexpected(lock.error());
      co_return co_await install_engine(app, std::move(a.engine), *m, *lock);
    }
    case CommandId::start_batch:
    case CommandId::retry_failed:
    case CommandId::cancel_batch: {
      auto b = batch();
      if (!b) co_return std::unexpected(b.error());
      if (id == CommandId::start_batch)
        co_return co_await start_batch(app, std::move(a.batch), *m, *b);
      if (id == CommandId::retry_failed)
        co_return co_await retry_failed(app, std::move(a.batch), *m, *b);
      co_return co_await cancel_batch(*m, *b);
    }
    default:
      break;
  }
  co_return std::unexpected("Command " + std::string(name) + " not found");
}

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("Internal error: ") + ex.what();
  } catch (...) {
    return "Internal error.";
  }
}

void dispatch(AppHandle& app, const std::string& name, PendingArgs args, CommandReply reply) {
  auto id = find_command(name);
  if (!id) {
    reply(std::unexpected("Command " + name + " not found"));
    return;
  }
  if (*id == CommandId::get_legal_documents) {
    reply(get_legal_documents(app));  // the one command that runs on the calling thread
    return;
  }
  asio::co_spawn(app.runtime().executor(), run_command(app, *id, std::move(args)),
                 [reply = std::move(reply)](std::exception_ptr e, CommandResult result) {
                   if (e) {
                     reply(std::unexpected(exception_text(e)));
                   } else {
                     reply(std::move(result));
                   }
                 });
}

}  // namespace

void dispatch_command_with(AppHandle& app, std::string name, CallArgs args, CommandReply reply) {
  dispatch(app, name, PendingArgs{std::move(args), {}}, std::move(reply));
}

void dispatch_command(AppHandle& app, std::string name, std::string args_json, CommandReply reply) {
  dispatch(app, name, PendingArgs{std::nullopt, std::move(args_json)}, std::move(reply));
}

}  // namespace quibex
