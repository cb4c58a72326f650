#pragma once

// One table entry per command. Each subsystem lists its own commands; the dispatcher only looks
// names up and runs entries. An entry names:
//   - the command;
//   - its argument record, a struct whose static `read(ArgReader&)` reads the keyed arguments in
//     the command's order (NoArgs for a command that takes none); a braced list is evaluated
//     left to right, so `return {a.string("x"), a.string("y")};` reads x before y;
//   - the shared state objects it takes, by type under their parameter names (StateParam);
//   - its runner, called with the application handle, the record (left out for NoArgs) and the
//     state objects, in that order;
//   - whether it runs as a task on the runtime or at once on the calling thread.
//
//   struct ConvertFileArgs {
//     std::string path;
//     static ConvertFileArgs read(ArgReader& a) { return {a.string("path")}; }
//   };
//   asio::awaitable<CommandResult> convert_file(AppHandle&, ConvertFileArgs,
//                                               std::shared_ptr<SidecarManager>);
//   task_command<ConvertFileArgs, convert_file, ManagerState>("convert_file")

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "app/command_args.hpp"

namespace quibex {

// The argument record of a command without keyed arguments: whatever was sent is ignored.
struct NoArgs {
  static NoArgs read(ArgReader&) { return {}; }
};

struct CommandEntry {
  using TaskRunner = boost::asio::awaitable<CommandResult> (*)(AppHandle&, std::string_view name,
                                                               const CallArgs&);
  using InlineRunner = CommandResult (*)(AppHandle&, std::string_view name, const CallArgs&);
  using Check = std::optional<std::string> (*)(std::string_view name, const CallArgs&);

  std::string_view name;
  // Reads the arguments without running anything: the rejection text, or none.
  Check check = nullptr;
  // Exactly one of the two is set.
  TaskRunner run_task = nullptr;
  InlineRunner run_inline = nullptr;
};

namespace command_detail {

template <typename Args>
std::expected<Args, std::string> read_args(std::string_view name, const CallArgs& call) {
  ArgReader reader(name, call);
  Args args = Args::read(reader);
  if (reader.failed()) return std::unexpected(reader.rejection());
  return args;
}

template <typename Args>
std::optional<std::string> check_args(std::string_view name, const CallArgs& call) {
  auto args = read_args<Args>(name, call);
  if (!args) return std::move(args.error());
  return std::nullopt;
}

// The state object, or null with `missing` set (the first missing one is reported).
template <typename S>
std::shared_ptr<typename S::type> state_of(AppHandle& app, std::string_view name,
                                           std::optional<std::string>& missing) {
  auto value = app.state().template try_get<typename S::type>();
  if (!value && !missing) {
    missing = "state not managed for field `" + std::string(S::param) + "` on command `" +
              std::string(name) + "`";
  }
  return value;
}

// The arguments in table order, then the shared state objects.
template <typename Args, typename... States>
using Inputs = std::tuple<Args, std::shared_ptr<typename States::type>...>;

template <typename Args, typename... States>
std::expected<Inputs<Args, States...>, std::string> read_inputs(AppHandle& app,
                                                                std::string_view name,
                                                                const CallArgs& call) {
  auto args = read_args<Args>(name, call);
  if (!args) return std::unexpected(std::move(args.error()));
  std::optional<std::string> missing;
  Inputs<Args, States...> inputs{std::move(*args), state_of<States>(app, name, missing)...};
  if (missing) return std::unexpected(std::move(*missing));
  return inputs;
}

template <auto Run, typename Args, typename... State>
decltype(auto) invoke(AppHandle& app, Args&& args, State&&... state) {
  if constexpr (std::is_same_v<std::remove_cvref_t<Args>, NoArgs>) {
    return Run(app, std::forward<State>(state)...);
  } else {
    return Run(app, std::forward<Args>(args), std::forward<State>(state)...);
  }
}

template <typename Args, auto Run, typename... States>
boost::asio::awaitable<CommandResult> run_task(AppHandle& app, std::string_view name,
                                               const CallArgs& call) {
  auto inputs = read_inputs<Args, States...>(app, name, call);
  if (!inputs) co_return std::unexpected(std::move(inputs.error()));
  co_return co_await std::apply(
      [&app](auto&&... in) { return invoke<Run>(app, std::move(in)...); }, std::move(*inputs));
}

template <typename Args, auto Run, typename... States>
CommandResult run_inline(AppHandle& app, std::string_view name, const CallArgs& call) {
  auto inputs = read_inputs<Args, States...>(app, name, call);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  return std::apply([&app](auto&&... in) { return invoke<Run>(app, std::move(in)...); },
                    std::move(*inputs));
}

}  // namespace command_detail

// A command that runs as a task on the application's runtime.
template <typename Args, auto Run, typename... States>
constexpr CommandEntry task_command(std::string_view name) {
  return {name, &command_detail::check_args<Args>, &command_detail::run_task<Args, Run, States...>,
          nullptr};
}

// A command that runs at once on the thread that dispatches it.
template <typename Args, auto Run, typename... States>
constexpr CommandEntry inline_command(std::string_view name) {
  return {name, &command_detail::check_args<Args>, nullptr,
          &command_detail::run_inline<Args, Run, States...>};
}

}  // namespace quibex
