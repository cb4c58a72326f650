#pragma once

// Records of the conversion engine: what the sidecar replies and the commands hand on to the
// front end. Plain values; their JSON writers are in converter/record_writers.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quibex {

// A structured error carried inside replies and events, never as a command's failure.
struct IpcError {
  std::string code;  // upper snake case, e.g. "FILE_NOT_FOUND", "CANCELLED"
  std::string title;
  std::string detail;
  std::string suggested_action;
  std::optional<std::string> diagnostics_key;  // left out when absent
};

struct ConvertMeta {
  std::string detected_format;
  std::string converter_path;
  std::vector<std::string> warnings;         // left out when empty
  std::optional<std::string> assets_folder;  // left out when absent
};

struct ConvertResult {
  std::string markdown;
  ConvertMeta meta;
};

// The reply of convert_file: ok with a result, or not ok with an error.
struct ConvertResponse {
  bool ok = false;
  std::optional<ConvertResult> result;  // null when absent
  std::optional<IpcError> error;        // null when absent
};

struct CleanupRuleSummary {
  std::string key;
  std::string label;
  bool applied = false;
  std::uint32_t changes = 0;
};

struct CleanupSummary {
  std::vector<CleanupRuleSummary> rules;
  std::int64_t char_delta = 0;
  std::int64_t line_delta = 0;
};

struct CleanupResult {
  std::string markdown;
  CleanupSummary summary;
  bool llm_applied = false;
  std::optional<std::string> llm_notice;  // null when absent
};

struct HealthReport {
  std::string python_version;
  std::optional<std::string> markitdown_version;  // null when absent
  std::unordered_map<std::string, bool> extras;   // written in no fixed order
};

struct RuntimeInfo {
  std::string python_version;
  std::string sidecar_version;
  std::string markitdown_version;
  std::string venv_path;
};

// One input format the sidecar supports.
struct FormatEntry {
  std::string key;
  std::string label;
  std::vector<std::string> extensions;
  std::optional<std::string> module;          // null when absent
  std::optional<std::string> module_version;  // null when absent
  std::optional<std::string> converter;       // null when absent
  std::string status;
  std::optional<std::string> error;  // null when absent
  std::optional<std::string> note;   // null when absent
};

struct OptionalCapability {
  std::string status;
  std::string engine;
  std::string size_hint;
  std::string note;
};

struct OptionalCapabilities {
  OptionalCapability ocr;
  OptionalCapability audio;
};

struct CapabilitiesReport {
  RuntimeInfo runtime;
  std::vector<FormatEntry> formats;
  OptionalCapabilities optional;
};

struct ProviderCheckResult {
  std::optional<std::string> server;  // left out when absent
  bool reachable = false;
  std::string detail;
  std::optional<std::vector<std::string>> models;  // left out when absent; [] when empty
  bool usable = false;
};

}  // namespace quibex
