#pragma once

// The sidecar-backed commands: their argument records and their table.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/command_entry.hpp"

namespace quibex {

struct CheckProviderArgs {
  std::string provider;
  std::string base_url;
  std::string key;
  static CheckProviderArgs read(ArgReader& a) {
    return {a.string("provider"), a.string("baseUrl"), a.string("key")};
  }
};

struct ConvertFileArgs {
  std::string path;
  static ConvertFileArgs read(ArgReader& a) { return {a.string("path")}; }
};

struct CleanupMarkdownArgs {
  std::string markdown;
  std::string source_format;
  std::string method;
  std::map<std::string, bool> rules;
  static CleanupMarkdownArgs read(ArgReader& a) {
    return {a.string("markdown"), a.string("sourceFormat"), a.string("method"),
            a.bool_map("rules")};
  }
};

struct SaveMarkdownArgs {
  std::string content;
  std::string suggested_name;
  std::optional<std::string> source_path;
  std::optional<bool> extract_images;  // absent: the setting extract_images
  std::optional<std::string> manifest;
  std::optional<std::string> output_profile;  // absent: "standard"
  static SaveMarkdownArgs read(ArgReader& a) {
    return {a.string("content"),
            a.string("suggestedName"),
            a.optional_string("sourcePath"),
            a.optional_boolean("extractImages"),
            a.optional_string("manifest"),
            a.optional_string("outputProfile")};
  }
};

class SidecarManager;

// The sidecar-backed commands. Each finds the sidecar, makes sure it runs, sends one request and
// reads the final reply its own way; a failure is one error text for the user.

// Reply: HealthReport. Fails first with "Python environment not found. Click Repair to
// reinstall." when the environment's interpreter is missing.
boost::asio::awaitable<CommandResult> run_health_check(AppHandle& app,
                                                       std::shared_ptr<SidecarManager> manager);
// Reply: CapabilitiesReport.
boost::asio::awaitable<CommandResult> get_capabilities(AppHandle& app,
                                                       std::shared_ptr<SidecarManager> manager);
// Reply: ProviderCheckResult. A blank key for a provider other than "local" is replaced by the
// stored one.
boost::asio::awaitable<CommandResult> check_provider(AppHandle& app, CheckProviderArgs args,
                                                     std::shared_ptr<SidecarManager> manager);
// Reply: ConvertResponse. Each progress message goes out unchanged as `convert:progress`. A path
// naming a folder, a FIFO, a socket or a device is answered not ok with FILE_NOT_FOUND before
// any sidecar is involved.
boost::asio::awaitable<CommandResult> convert_file(AppHandle& app, ConvertFileArgs args,
                                                   std::shared_ptr<SidecarManager> manager);
// Reply: null. Asks a running sidecar to abandon its work; with none running, does nothing.
boost::asio::awaitable<CommandResult> cancel_conversion(AppHandle& app,
                                                        std::shared_ptr<SidecarManager> manager);
// Reply: CleanupResult.
boost::asio::awaitable<CommandResult> cleanup_markdown(AppHandle& app, CleanupMarkdownArgs args,
                                                       std::shared_ptr<SidecarManager> manager);

// The conversion engine's commands.
std::span<const CommandEntry> converter_commands();

}  // namespace quibex
