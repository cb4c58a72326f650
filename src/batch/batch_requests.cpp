/*
 * Builds the JSON for the two sidecar requests and reduces their replies to what a batch row
 * needs. Replies are walked one member at a time with json_member, whose null pointer for a
 * missing member is tested or passed to a helper that accepts it. The two readers differ in
 * strictness: a successful conversion without text still counts as converted, while a clean-up
 * without text yields nothing. No state is kept between calls.
 */
#include "batch/batch_requests.hpp"

#include "app/supported_extensions.hpp"
#include "batch/batch_records.hpp"
#include "converter/reply_records.hpp"
#include "converter/sidecar_protocol.hpp"
#include "support/json_member.hpp"

namespace quibex {

namespace {

using nlohmann::json;

// Accepts null so that a lookup can be passed straight in. The number 1 and the text "true" are
// not true.
bool is_true(const json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool says_cancelled(const json* error) {
  if (error == nullptr) return false;
  // The keyed `code` is tried first, so a cancel is recognised even when the rest of the error
  // cannot be read as a record.
  const json* code = json_member(error, "code");
  if (code != nullptr && code->is_string() && code->get_ref<const std::string&>() == "CANCELLED")
    return true;
  auto read = ipc_error_from_value(error);  // an error given as an array, by position
  return read && read->code == "CANCELLED";
}

}  // namespace

json batch_convert_request(std::string_view item_id, const std::string& path,
                           const BatchConversionSettings& conversion) {
  json params = {{"path", path}, {"audio_model", conversion.audio_model}};
  if (!conversion.llm.is_null()) params["llm"] = conversion.llm;
  // An item id "a-2" gives the request id "batch-a-2", so ids stay distinct as long as item ids
  // are.
  return make_request("batch-" + std::string(item_id), "convert-one", std::move(params));
}

std::optional<double> progress_frac(const json& message) {
  const json* frac = json_member(&message, "frac");
  if (frac == nullptr || !frac->is_number()) return std::nullopt;
  // An integer 1 becomes 1.0. The range is not checked, so 1.5 or -1 passes through to the caller.
  return frac->get<double>();
}

ConvertOutcome read_convert_outcome(const std::expected<json, std::string>& reply,
                                    bool cancel_requested) {
  // While the batch is being cancelled, a failed request or a failed reply counts as cancelled,
  // whatever its error says: the one cancel request stops every conversion the sidecar has in
  // hand, and a converter cut off half way may report that as any failure, not only CANCELLED.
  // Counted as failed, a row the user stopped would show as a failure to retry.
  if (!reply) {
    if (cancel_requested) return FileCancelled{};
    return FileFailed{internal_error("Conversion failed", reply.error(), "Restart the app.")};
  }
  if (!is_true(json_member(&*reply, "ok"))) {
    const json* error = json_member(&*reply, "error");
    if (says_cancelled(error) || cancel_requested) return FileCancelled{};
    return FileFailed{ipc_error_from_value(error)};
  }
  FileConverted converted;
  const json* result = json_member(&*reply, "result");
  // A success without a result is still a conversion, with empty text and no warnings.
  if (result == nullptr) return converted;
  if (const json* markdown = json_member(result, "markdown"); markdown && markdown->is_string())
    converted.markdown = markdown->get<std::string>();
  if (const json* meta = json_member(result, "meta")) {
    if (const json* warnings = json_member(meta, "warnings"); warnings && warnings->is_array()) {
      for (const auto& w : *warnings)
        if (w.is_string()) converted.warnings.push_back(w.get<std::string>());
    }
  }
  return converted;
}

json batch_cleanup_request(std::uint64_t number, const CleanupOptions& cleanup, const json& llm,
                           const std::string& markdown, std::string_view source_path) {
  // Starts as an object, not null, so that an empty rule set is sent as {}.
  json rules = json::object();
  for (const auto& [key, on] : cleanup.rules) rules[key] = on;
  json params = {{"markdown", markdown},
                 {"source_format", lowered_extension(source_path)},
                 {"method", cleanup.method},
                 {"rules", std::move(rules)},
                 {"provider", llm}};
  return make_request("cleanup-" + std::to_string(number), "cleanup", std::move(params));
}

std::optional<CleanedText> read_cleanup_reply(const json& reply) {
  if (!is_true(json_member(&reply, "ok"))) return std::nullopt;
  const json* result = json_member(&reply, "result");
  if (result == nullptr) return std::nullopt;
  const json* markdown = json_member(result, "markdown");
  if (markdown == nullptr || !markdown->is_string()) return std::nullopt;

  std::uint64_t total = 0;
  const json* summary = json_member(result, "summary");
  const json* rules = summary ? json_member(summary, "rules") : nullptr;
  if (rules != nullptr && rules->is_array()) {
    for (const auto& rule : *rules) {
      // Changes of 3 (applied), 5 (not applied), -2 (applied) and 4 (applied) add up to 7: the
      // second is skipped here and the third passes neither number test below.
      if (!is_true(json_member(&rule, "applied"))) continue;
      const json* changes = json_member(&rule, "changes");
      if (changes == nullptr) continue;
      // Unsigned is tested first because is_number_integer is also true for it, and a value above
      // the signed 64-bit maximum would turn negative if read as signed.
      if (changes->is_number_unsigned()) {
        total += changes->get<std::uint64_t>();
      } else if (changes->is_number_integer() && changes->get<std::int64_t>() >= 0) {
        total += static_cast<std::uint64_t>(changes->get<std::int64_t>());
      }
    }
  }
  // The cast keeps the low 32 bits, so a total of 4294967298 becomes 2. Without a readable summary
  // the count is 0 and the text is still returned.
  return CleanedText{markdown->get<std::string>(), static_cast<std::uint32_t>(total)};
}

}  // namespace quibex
