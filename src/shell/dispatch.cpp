#include "shell/dispatch.hpp"

namespace quibex {

void dispatch_command(AppHandle&, std::string name, std::string, CommandReply reply) {
  reply(std::unexpected("Command " + name + " not found"));
}

}  // namespace quibex
