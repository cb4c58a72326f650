/*
 * Gathers the subsystems' command tables into one list of pointers at start-up and finds a command
 * by scanning that list for its exact name. The shortest and longest name lengths, worked out
 * once, let a look-up turn away an impossible length before it touches an entry.
 */
#include "shell/command_table.hpp"

#include <algorithm>
#include <vector>

#include "batch/batch_commands.hpp"
#include "bootstrap/provision_commands.hpp"
#include "converter/converter_commands.hpp"
#include "settings/settings_commands.hpp"
#include "shell/file_commands.hpp"

namespace quibex {

namespace {

struct CommandIndex {
  std::vector<const CommandEntry*> entries;
  std::size_t shortest = 0;
  std::size_t longest = 0;

  CommandIndex() {
    for (auto table : {shell_commands(), settings_commands(), converter_commands(),
                       provision_commands(), batch_commands()}) {
      // Points into the tables themselves, so they must outlive the index. Table order matters
      // only for a duplicate name: the earlier entry wins.
      for (const CommandEntry& entry : table) entries.push_back(&entry);
    }
    // Starts from a real name's length, because a start of 0 would remain the minimum.
    shortest = entries.empty() ? 0 : entries.front()->name.size();
    for (const CommandEntry* entry : entries) {
      shortest = std::min(shortest, entry->name.size());
      longest = std::max(longest, entry->name.size());
    }
  }
};

// Built before main from tables that are constants, so a look-up never builds anything.
const CommandIndex kIndex;

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kIndex.shortest || name.size() > kIndex.longest) return nullptr;
  for (const CommandEntry* entry : kIndex.entries) {
    if (entry->name.size() == name.size() && entry->name == name) return entry;
  }
  return nullptr;
}

}  // namespace quibex
