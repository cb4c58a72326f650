#include "converter/llm_options.hpp"

#include <string>

namespace quibex {

namespace {

nlohmann::json llm_options(const AppConfig& config, const std::string& model) {
  // Modes are compared whole and with case: "API" or " api" is another mode.
  const bool api = config.llm_mode == "api";
  const bool local = config.llm_mode == "local";
  nlohmann::json options = nlohmann::json::object();
  options["mode"] = config.llm_mode;
  options["api_type"] = config.api_type;
  options["base_url"] = api ? config.api_base_url : local ? config.local_base_url : std::string();
  // The key goes only to a hosted API, never to a local server, whatever is stored.
  options["key"] = api ? config.api_key : std::string();
  options["model"] = model;
  return options;
}

}  // namespace

nlohmann::json cleanup_llm_options(const AppConfig& config) {
  return llm_options(config, config.cleanup_model);
}

nlohmann::json conversion_llm_options(const AppConfig& config) {
  if (config.llm_mode != "api" && config.llm_mode != "local") return nullptr;
  return llm_options(config, config.conversion_model);
}

}  // namespace quibex
