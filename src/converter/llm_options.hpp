#pragma once

// The language-model options sent to the sidecar with every request that may use a model: one
// JSON object {mode, api_type, base_url, key, model}, all texts copied from the settings as they
// are. Only the "api" mode carries the API key; the sidecar itself talks to the model.

#include <nlohmann/json.hpp>

#include "settings/app_config.hpp"

namespace quibex {

// The options for Markdown clean-up, sent as a cleanup request's `provider`: always an object,
// with `model` = cleanup_model. A mode other than "api" and "local" gets an empty base URL and
// key.
nlohmann::json cleanup_llm_options(const AppConfig& config);

// The options for model-assisted conversion, sent as a convert-one request's `llm`: an object
// with `model` = conversion_model when llm_mode is exactly "api" or "local", otherwise null (no
// options: the caller leaves `llm` out).
nlohmann::json conversion_llm_options(const AppConfig& config);

}  // namespace quibex
