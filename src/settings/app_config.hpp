#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/strict_json.hpp"

namespace quibex {

// The settings record. In memory every key has a value; on input every key is optional and takes
// the default below. No value is checked or normalised here: the users of a key do that.
struct AppConfig {
  std::string locale = "zh-CN";
  std::string llm_mode = "off";
  std::string local_base_url = "http://127.0.0.1:11434";
  std::string api_type = "openai_compat";
  std::string api_base_url = "https://api.openai.com/v1";
  // The real key, in memory only: never written to config.json, always emptied in replies.
  std::string api_key;
  bool api_key_configured = false;
  std::string cleanup_model;
  bool cleanup_seen = false;
  std::string conversion_model;
  bool llm_conversion = false;
  bool extract_images = true;
  std::string audio_model = "base";
  std::string output_rule = "next_to_source";
  std::string output_profile = "standard";
  std::uint32_t rag_chunk_size = 1200;
  std::uint32_t rag_chunk_overlap = 120;
  std::string rag_chunk_strategy = "balanced";
  bool rag_include_manifest = true;
  std::string output_folder;  // empty: no fixed output folder
  std::string naming_template = "{stem}";
  std::string naming_case = "keep";
  bool open_after_convert = false;

  bool operator==(const AppConfig&) const = default;
};

inline constexpr std::size_t kAppConfigFieldCount = 23;

// Declaration order: the order of the reply text and of the array form.
inline auto describe_record(strict_json::type_tag<AppConfig>) {
  using namespace strict_json;
  using C = AppConfig;
  return record<C>(
      "AppConfig", defaulted("locale", &C::locale), defaulted("llm_mode", &C::llm_mode),
      defaulted("local_base_url", &C::local_base_url), defaulted("api_type", &C::api_type),
      defaulted("api_base_url", &C::api_base_url), defaulted("api_key", &C::api_key),
      defaulted("api_key_configured", &C::api_key_configured),
      defaulted("cleanup_model", &C::cleanup_model), defaulted("cleanup_seen", &C::cleanup_seen),
      defaulted("conversion_model", &C::conversion_model),
      defaulted("llm_conversion", &C::llm_conversion),
      defaulted("extract_images", &C::extract_images), defaulted("audio_model", &C::audio_model),
      defaulted("output_rule", &C::output_rule), defaulted("output_profile", &C::output_profile),
      defaulted("rag_chunk_size", &C::rag_chunk_size),
      defaulted("rag_chunk_overlap", &C::rag_chunk_overlap),
      defaulted("rag_chunk_strategy", &C::rag_chunk_strategy),
      defaulted("rag_include_manifest", &C::rag_include_manifest),
      defaulted("output_folder", &C::output_folder),
      defaulted("naming_template", &C::naming_template), defaulted("naming_case", &C::naming_case),
      defaulted("open_after_convert", &C::open_after_convert));
}

// Every key at its default.
AppConfig default_config();

// Reads the whole text of config.json: one record in object or array form, only white space after
// it. A known key written twice, a value of the wrong kind or malformed JSON fails the read.
std::expected<AppConfig, std::string> parse_config_file(std::string_view text);

// A JSON object of all 23 keys, api_key included, members in ascending key order (the file form).
std::expected<nlohmann::json, std::string> config_to_value(const AppConfig& config);

// Compact JSON text of all 23 keys in declaration order (the reply form).
std::expected<std::string, std::string> config_to_json(AppConfig config);

}  // namespace quibex
