#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "shell/command_table.hpp"

namespace quibex::test {

// How the dispatcher takes a command's arguments, without running the command: the rejection
// text, or "<accepted>".
inline std::string argument_outcome(std::string_view command, const CallArgs& args) {
  const CommandEntry* entry = find_command(command);
  EXPECT_NE(entry, nullptr) << command;
  if (entry == nullptr) return "<not found>";
  auto rejection = entry->check(entry->name, args);
  return rejection ? *rejection : std::string("<accepted>");
}

}  // namespace quibex::test
