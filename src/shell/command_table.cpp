#include "shell/command_table.hpp"

#include <array>

#include "settings/settings_commands.hpp"

namespace quibex {

namespace {

constexpr std::array<std::string_view, kCommandCount> kNames = {
    "pick_file",        "pick_folder",          "list_files",        "stat_files",
    "read_text_file",   "open_folder",          "get_legal_documents", "get_config",
    "set_config",       "clear_api_key",        "run_health_check",  "get_capabilities",
    "check_provider",   "convert_file",         "cancel_conversion", "cleanup_markdown",
    "save_markdown",    "get_provision_status", "start_provision",   "optional_engine_status",
    "install_engine",   "start_batch",          "retry_failed",      "cancel_batch",
};

void read_batch_args(ArgReader& a, BatchArgs& out) {
  out.files = a.strings("files");
  out.output_folder = a.optional_string("outputFolder");
  out.output_rule = a.optional_string("outputRule");
  out.output_profile = a.optional_string("outputProfile");
  out.rag_settings = a.optional_record("ragSettings", "RagSettings", check_rag_settings);
  out.cleanup = a.optional_record("cleanup", "CleanupOptions", check_cleanup_options);
  out.extract_images = a.optional_boolean("extractImages");
}

}  // namespace

std::optional<CommandId> find_command(std::string_view name) {
  // The shortest name has 9 characters and the longest 22; anything else costs one test.
  if (name.size() < 9 || name.size() > 22) return std::nullopt;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].size() == name.size() && kNames[i] == name) return static_cast<CommandId>(i);
  }
  return std::nullopt;
}

std::string_view command_name(CommandId id) { return kNames[static_cast<std::size_t>(id)]; }

std::expected<CommandArguments, std::string> read_command_arguments(CommandId id,
                                                                    const CallArgs& args) {
  CommandArguments out;
  ArgReader a(command_name(id), args);
  switch (id) {
    case CommandId::list_files:
    case CommandId::stat_files:
      out.paths = a.strings("paths");
      break;
    case CommandId::read_text_file:
    case CommandId::open_folder:
    case CommandId::convert_file:
      out.path = a.string("path");
      break;
    case CommandId::set_config:
      out.config = a.record("config", "AppConfig", check_app_config);
      break;
    case CommandId::check_provider:
      out.provider = a.string("provider");
      out.base_url = a.string("baseUrl");
      out.key = a.string("key");
      break;
    case CommandId::cleanup_markdown:
      out.markdown = a.string("markdown");
      out.source_format = a.string("sourceFormat");
      out.method = a.string("method");
      out.rules = a.bool_map("rules");
      break;
    case CommandId::save_markdown:
      out.save.content = a.string("content");
      out.save.suggested_name = a.string("suggestedName");
      out.save.source_path = a.optional_string("sourcePath");
      out.save.extract_images = a.optional_boolean("extractImages");
      out.save.manifest = a.optional_string("manifest");
      out.save.output_profile = a.optional_string("outputProfile");
      break;
    case CommandId::start_provision:
      out.force = a.boolean("force");
      break;
    case CommandId::optional_engine_status:
    case CommandId::install_engine:
      out.engine = a.string("engine");
      break;
    case CommandId::start_batch:
    case CommandId::retry_failed:
      read_batch_args(a, out.batch);
      break;
    case CommandId::pick_file:
    case CommandId::pick_folder:
    case CommandId::get_legal_documents:
    case CommandId::get_config:
    case CommandId::clear_api_key:
    case CommandId::run_health_check:
    case CommandId::get_capabilities:
    case CommandId::cancel_conversion:
    case CommandId::get_provision_status:
    case CommandId::cancel_batch:
      break;  // no keyed arguments: whatever was sent is ignored
  }
  if (a.failed()) return std::unexpected(a.rejection());
  return out;
}

}  // namespace quibex
