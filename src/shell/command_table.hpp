#pragma once

// The program's 24 command names and the reading of each command's keyed arguments, apart from
// running the commands (see dispatch.cpp), so that both can be tested without a runtime.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "batch/batch_commands.hpp"
#include "converter/converter_commands.hpp"

namespace quibex {

enum class CommandId {
  pick_file,
  pick_folder,
  list_files,
  stat_files,
  read_text_file,
  open_folder,
  get_legal_documents,
  get_config,
  set_config,
  clear_api_key,
  run_health_check,
  get_capabilities,
  check_provider,
  convert_file,
  cancel_conversion,
  cleanup_markdown,
  save_markdown,
  get_provision_status,
  start_provision,
  optional_engine_status,
  install_engine,
  start_batch,
  retry_failed,
  cancel_batch,
};

inline constexpr std::size_t kCommandCount = 24;

// Exact, case-sensitive match of a command name; no trimming, no prefixes.
std::optional<CommandId> find_command(std::string_view name);
std::string_view command_name(CommandId id);

// Every keyed argument of every command; each command fills only its own.
struct CommandArguments {
  std::vector<std::string> paths;  // list_files, stat_files
  std::string path;                // read_text_file, open_folder, convert_file
  nlohmann::json config;           // set_config (object or array)
  std::string provider;            // check_provider
  std::string base_url;
  std::string key;
  std::string markdown;  // cleanup_markdown
  std::string source_format;
  std::string method;
  std::map<std::string, bool> rules;
  SaveMarkdownArgs save;  // save_markdown
  bool force = false;     // start_provision
  std::string engine;     // optional_engine_status, install_engine
  BatchArgs batch;        // start_batch, retry_failed
};

// Reads the command's keyed arguments in the command's order; the first that cannot be read
// gives the rejection text. Commands without keyed arguments ignore whatever was sent.
std::expected<CommandArguments, std::string> read_command_arguments(CommandId id,
                                                                    const CallArgs& args);

}  // namespace quibex
