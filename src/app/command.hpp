#pragma once

#include <expected>
#include <functional>
#include <string>

namespace quibex {

class AppHandle;

// A command's outcome: its JSON reply text, or one error text for the user.
using CommandResult = std::expected<std::string, std::string>;
// Called exactly once per command, from any thread.
using CommandReply = std::function<void(CommandResult)>;
// Handles one of the program's own commands (names without the "plugin:" prefix). `args_json`
// is the arguments' JSON text exactly as the page sent it.
using CommandHandler = std::function<void(AppHandle& app, std::string name, std::string args_json,
                                          CommandReply reply)>;

}  // namespace quibex
