#pragma once

#include <string>

#include "app/command.hpp"
#include "app/command_args.hpp"

namespace quibex {

// Handles one call of the program's own commands (shell/command_table.hpp). An unknown name is
// answered "Command {name} not found" at once; an inline command (get_legal_documents) runs on
// the calling thread; every other command runs as a task on app.runtime(), which reads the
// arguments, runs the command and answers through `reply` exactly once. Never blocks otherwise.
void dispatch_command(AppHandle& app, std::string name, std::string args_json, CommandReply reply);

// The same for arguments already in hand (a raw byte payload included).
void dispatch_command_with(AppHandle& app, std::string name, CallArgs args, CommandReply reply);

}  // namespace quibex
