#pragma once

#include <string>

#include "shell/command.hpp"

namespace quibex {

// Maps a command name to its handler and replies through `reply`.
void dispatch_command(AppHandle& app, std::string name, std::string args_json, CommandReply reply);

}  // namespace quibex
