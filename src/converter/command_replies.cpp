/*
 * Turns the sidecar's final JSON reply into a typed record or an error text, and builds the params
 * objects for requests. A reader picks the `result` or `error` member, then passes it through
 * read_copy to the record's parser, which adds a prefix telling which reading failed. The
 * functions send nothing and keep no state. For a provider check, the caller first asks
 * provider_check_uses_stored_key which key applies and then gives the chosen key to
 * provider_check_params.
 */
#include "converter/command_replies.hpp"

#include <optional>

#include "converter/llm_options.hpp"
#include "converter/reply_records.hpp"
#include "support/json_member.hpp"
#include "support/unicode.hpp"

namespace quibex {

using json = nlohmann::json;

namespace {

// Success only when `ok` is the JSON boolean true: the text "true" or the number 1 is a failure.
bool ok_is_true(const json& reply) {
  // find() returns end() on a value that is not an object, so such a reply counts as a failure
  // without a throw.
  auto it = reply.find("ok");
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

// The text of `error`.`detail`, when the reply carries one (possibly empty).
std::optional<std::string> error_detail(const json& reply) {
  const json* error = json_member(&reply, "error");
  const json* detail = error == nullptr ? nullptr : json_member(error, "detail");
  // A detail of another type, such as a number or an object, counts as absent, and the caller
  // falls back to its own wording.
  if (detail == nullptr || !detail->is_string()) return std::nullopt;
  return detail->get<std::string>();
}

// Reads a copy of `value` with `parse`, putting `context` in front of a reading error.
template <typename Parse>
auto read_copy(Parse parse, const json& value, std::string_view context)
    -> std::expected<typename decltype(parse(json()))::value_type, std::string> {
  // The return type is taken from the parser's own value_type, so one template serves all the
  // record types used below.
  auto record = parse(value);
  if (!record) return std::unexpected(std::string(context) + record.error());
  return std::move(*record);
}

}  // namespace

std::expected<HealthReport, std::string> health_from_reply(const json& reply) {
  if (!ok_is_true(reply)) {
    // An empty detail is still a detail: the error is then empty text, and the fixed wording is
    // used only when no text is there.
    if (auto detail = error_detail(reply)) return std::unexpected(std::move(*detail));
    return std::unexpected(std::string("Health check failed."));
  }
  const json* result = json_member(&reply, "result");
  if (result == nullptr)
    return std::unexpected(std::string("Health response missing 'result' field."));
  return read_copy(parse_health_report, *result, "Could not parse health report: ");
}

std::expected<CapabilitiesReport, std::string> capabilities_from_reply(const json& reply) {
  // Failures give this one text, even when the reply carries a detail.
  if (!ok_is_true(reply)) return std::unexpected(std::string("Capabilities check failed."));
  const json* result = json_member(&reply, "result");
  if (result == nullptr)
    return std::unexpected(std::string("Capabilities response missing 'result'."));
  return read_copy(parse_capabilities_report, *result, "Could not parse capabilities report: ");
}

// A reply with `ok` false but a readable `result` is a success here, so a failed check can reach
// the caller as a record. A reply holding only `error` ends as a missing result.
std::expected<ProviderCheckResult, std::string> provider_check_from_reply(const json& reply) {
  const json* result = json_member(&reply, "result");
  if (result == nullptr)
    return std::unexpected(std::string("Provider check response missing 'result'."));
  return read_copy(parse_provider_check_result, *result, "Could not parse provider check result: ");
}

std::expected<CleanupResult, std::string> cleanup_from_reply(const json& reply) {
  if (!ok_is_true(reply)) {
    if (auto detail = error_detail(reply)) return std::unexpected(std::move(*detail));
    return std::unexpected(std::string("Cleanup failed."));
  }
  const json* result = json_member(&reply, "result");
  if (result == nullptr) return std::unexpected(std::string("Cleanup response missing 'result'."));
  return read_copy(parse_cleanup_result, *result, "Could not parse cleanup result: ");
}

// There are two levels of failure. An error the sidecar reports comes back as a value with
// response.error filled; the unexpected branch is for replies whose needed member is missing or
// unreadable.
std::expected<ConvertResponse, std::string> convert_response_from_reply(const json& reply) {
  ConvertResponse response;
  if (ok_is_true(reply)) {
    const json* result = json_member(&reply, "result");
    if (result == nullptr) return std::unexpected(std::string("Response missing 'result'"));
    auto read = read_copy(parse_convert_result, *result, "Could not parse conversion result: ");
    if (!read) return std::unexpected(std::move(read.error()));
    response.ok = true;
    response.result = std::move(*read);
    return response;
  }
  // Reached for any `ok` other than true, including a missing one. A `result` in such a reply is
  // not looked at.
  const json* error = json_member(&reply, "error");
  if (error == nullptr) return std::unexpected(std::string("Response missing 'error'"));
  auto read = read_copy(parse_ipc_error, *error, "Could not parse error response: ");
  if (!read) return std::unexpected(std::move(read.error()));
  // response.ok is not assigned on this path and keeps its default.
  response.error = std::move(*read);
  return response;
}

json convert_params(const std::string& path, const AppConfig& config) {
  json params = json::object();
  params["path"] = path;
  // Both settings must agree: the switch on and a mode other than "off". Otherwise the options are
  // not even built.
  if (config.llm_conversion && config.llm_mode != "off") {
    // Still none for a mode that names no provider; `llm` is then left out, never null.
    if (json llm = conversion_llm_options(config); !llm.is_null()) params["llm"] = std::move(llm);
  }
  // Sent in either case, with or without `llm`.
  params["audio_model"] = config.audio_model;
  return params;
}

json cleanup_params(const std::string& markdown, const std::string& source_format,
                    const std::string& method, const std::map<std::string, bool>& rules,
                    const AppConfig& config) {
  json params = json::object();
  params["markdown"] = markdown;
  params["source_format"] = source_format;
  params["method"] = method;
  // Starting from an object makes an empty rule map travel as {}; a default json value would be
  // null.
  json rule_switches = json::object();
  for (const auto& [key, on] : rules) rule_switches[key] = on;
  params["rules"] = std::move(rule_switches);
  // Assigned without the null test convert_params uses, so the key is present whatever the options
  // hold.
  params["provider"] = cleanup_llm_options(config);
  return params;
}

bool provider_check_uses_stored_key(std::string_view provider, std::string_view key) {
  // A local server needs no key: what the user typed, even nothing, is checked as it is.
  if (provider == "local") return false;
  // Trimming serves only this test. A key of two spaces gives true, while " abc " gives false and
  // is not altered here.
  return unicode::trim(key).empty();
}

json provider_check_params(const std::string& provider, const std::string& base_url,
                           const std::string& key) {
  json params = json::object();
  params["provider"] = provider;
  params["base_url"] = base_url;
  // An empty key is still sent, as empty text, rather than left out.
  params["key"] = key;
  return params;
}

}  // namespace quibex
