/*
 * Routes a named call to its command entry and passes the outcome to the reply callback. Both
 * public functions wrap their arguments in PendingArgs and share one path: an unknown name is
 * answered first, an inline command runs on the calling thread, and anything else becomes a
 * coroutine on the runtime's executor.
 */
#include "shell/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <optional>

#include "app/app_handle.hpp"
#include "shell/command_table.hpp"
#include "support/exception_text.hpp"
#include "support/runtime.hpp"

namespace quibex {

namespace {

// The arguments as the call brought them; JSON text is parsed where the command runs, not on
// the thread that dispatches a task.
struct PendingArgs {
  std::optional<CallArgs> ready;
  std::string text;
  // Moves ready arguments out, so call it once per request.
  CallArgs take() { return ready ? std::move(*ready) : CallArgs::from_text(text); }
};

// The task owns its arguments, but app and entry are references that must stay valid until it
// ends.
asio::awaitable<CommandResult> run_task(AppHandle& app, const CommandEntry& entry,
                                        PendingArgs pending) {
  // Kept in the coroutine frame, so the arguments outlive every suspension of the command.
  const CallArgs call = pending.take();
  co_return co_await entry.run_task(app, entry.name, call);
}

std::string exception_text(const std::exception_ptr& e) {
  const std::optional<std::string> what = exception_what(e);
  return what ? "Internal error: " + *what : std::string("Internal error.");
}

void dispatch(AppHandle& app, const std::string& name, PendingArgs args, CommandReply reply) {
  const CommandEntry* entry = find_command(name);
  if (entry == nullptr) {
    reply(std::unexpected("Command " + name + " not found"));
    return;
  }
  if (entry->run_inline != nullptr) {
    const CallArgs call = args.take();
    reply(entry->run_inline(app, entry->name, call));
    return;
  }
  asio::co_spawn(app.runtime().executor(), run_task(app, *entry, std::move(args)),
                 [reply = std::move(reply)](std::exception_ptr e, CommandResult result) {
                   // An exception that escapes the task arrives here with no command outcome in
                   // result, so e is tested first.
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
