#pragma once

// What the sidecar-backed commands send and what they make of the sidecar's final reply, as
// pure functions. Each command reads the reply its own way: which members it looks at, whether
// the sidecar's own `detail` is passed on, and the wording of its failures differ on purpose.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "converter/records.hpp"
#include "settings/app_config.hpp"

namespace quibex {

inline constexpr std::string_view kEnvironmentNotFound =
    "Python environment not found. Click Repair to reinstall.";

// health: `ok` true gives the report; otherwise the error's `detail` text, unchanged.
std::expected<HealthReport, std::string> health_from_reply(const nlohmann::json& reply);

// capabilities: the sidecar's detail is never passed on.
std::expected<CapabilitiesReport, std::string> capabilities_from_reply(const nlohmann::json& reply);

// check-provider: only `result` is read, whatever `ok` says.
std::expected<ProviderCheckResult, std::string> provider_check_from_reply(
    const nlohmann::json& reply);

// cleanup: `ok` true gives the result; otherwise the error's `detail` text, unchanged.
std::expected<CleanupResult, std::string> cleanup_from_reply(const nlohmann::json& reply);

// convert-one: the sidecar's own failures travel inside the response; a reply that is not
// readable either way fails with a text.
std::expected<ConvertResponse, std::string> convert_response_from_reply(
    const nlohmann::json& reply);

// The params of a convert-one request: path, audio_model, and llm only when model-assisted
// conversion is on and the mode names a provider.
nlohmann::json convert_params(const std::string& path, const AppConfig& config);

// The params of a cleanup request; `provider` always present.
nlohmann::json cleanup_params(const std::string& markdown, const std::string& source_format,
                              const std::string& method, const std::map<std::string, bool>& rules,
                              const AppConfig& config);

// Whether check_provider must use the stored key in place of the `key` argument: for any
// provider but exactly "local", when the argument is empty or only white space.
bool provider_check_uses_stored_key(std::string_view provider, std::string_view key);

// The params of a check-provider request.
nlohmann::json provider_check_params(const std::string& provider, const std::string& base_url,
                                     const std::string& key);

}  // namespace quibex
