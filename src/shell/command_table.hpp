#pragma once

// The program's commands, gathered from each subsystem's own table (see app/command_entry.hpp).

#include <string_view>

#include "app/command_entry.hpp"

namespace quibex {

// Exact, case-sensitive match of a command name; no trimming, no prefixes. An unknown name costs
// a length test and at most a few comparisons, and allocates nothing.
const CommandEntry* find_command(std::string_view name);

}  // namespace quibex
