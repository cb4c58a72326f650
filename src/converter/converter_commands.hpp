#pragma once

// The sidecar-backed commands: their argument records and their table.

#include <map>
#include <optional>
#include <span>
#include <string>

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

// The conversion engine's commands.
std::span<const CommandEntry> converter_commands();

}  // namespace quibex
