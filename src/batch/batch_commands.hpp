#pragma once

// The batch commands: their argument records and their table.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_entry.hpp"
#include "settings/batch_options.hpp"

namespace quibex {

// The arguments of start_batch and retry_failed.
struct BatchArgs {
  std::vector<std::string> files;
  std::optional<std::string> output_folder;
  std::optional<std::string> output_rule;
  std::optional<std::string> output_profile;
  std::optional<RagSettings> rag_settings;
  std::optional<CleanupOptions> cleanup;
  std::optional<bool> extract_images;
  static BatchArgs read(ArgReader& a) {
    return {a.strings("files"),
            a.optional_string("outputFolder"),
            a.optional_string("outputRule"),
            a.optional_string("outputProfile"),
            a.optional_record<RagSettings>("ragSettings"),
            a.optional_record<CleanupOptions>("cleanup"),
            a.optional_boolean("extractImages")};
  }
};

// The batch subsystem's commands.
std::span<const CommandEntry> batch_commands();

}  // namespace quibex
