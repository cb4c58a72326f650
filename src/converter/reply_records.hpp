/*
 * Declares how sidecar replies become records, and describes each record's keys to the strict
 * reader. A parse function asks the reader for a record type; the reader finds that type's
 * describe_record overload and fills the fields through the member pointers listed there, going on
 * to the overloads of nested records. The order of the entries matters, because a record sent as
 * an array is matched by position. A key renamed here must also be renamed in the JSON writers if
 * the front end is to see the same name.
 */
#pragma once

// Readers of the records the sidecar sends in its final replies. Each takes a JSON value (the
// reply's `result` or `error`, or a value inside it) and gives the record or one reading error;
// an object is read by key, an array by position. Unknown keys are skipped.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "converter/records.hpp"
#include "support/strict_json.hpp"

namespace quibex {

// Holds either the complete record or the text of the reading error, so test it before
// dereferencing; a failed read hands out no partly filled record.
template <typename T>
using ReadResult = std::expected<T, std::string>;

// The parse functions take their value by copy or by move. Pass std::move(value) when the JSON is
// no longer needed, which spares copying a whole Markdown text.
ReadResult<IpcError> parse_ipc_error(nlohmann::json value);
ReadResult<ConvertResult> parse_convert_result(nlohmann::json value);
ReadResult<CleanupResult> parse_cleanup_result(nlohmann::json value);
ReadResult<HealthReport> parse_health_report(nlohmann::json value);
ReadResult<CapabilitiesReport> parse_capabilities_report(nlohmann::json value);
ReadResult<ProviderCheckResult> parse_provider_check_result(nlohmann::json value);

// The error of a failed reply read leniently: nothing when there is no value or it does not read
// as an IpcError.
std::optional<IpcError> ipc_error_from_value(const nlohmann::json* value);

// Record descriptions for the strict reader (found by argument-dependent lookup).
inline auto describe_record(strict_json::type_tag<IpcError>) {
  using namespace strict_json;
  // The overloads must stay in this namespace: the lookup goes by the record type inside type_tag,
  // and that type lives here. They return auto, so their bodies have to be visible in the header,
  // and inline lets several source files include it. The using directive stays inside each
  // function so that names such as optional and required do not spread through the namespace.
  return record<IpcError>("IpcError", required("code", &IpcError::code),
                          required("title", &IpcError::title),
                          required("detail", &IpcError::detail),
                          required("suggested_action", &IpcError::suggested_action),
                          optional("diagnostics_key", &IpcError::diagnostics_key));
}
inline auto describe_record(strict_json::type_tag<ConvertMeta>) {
  using namespace strict_json;
  // Warnings may be missing because an empty list is commonly left out, as this program's own
  // writer does; the field then keeps its empty vector.
  return record<ConvertMeta>("ConvertMeta",
                             required("detected_format", &ConvertMeta::detected_format),
                             required("converter_path", &ConvertMeta::converter_path),
                             defaulted("warnings", &ConvertMeta::warnings),
                             optional("assets_folder", &ConvertMeta::assets_folder));
}
inline auto describe_record(strict_json::type_tag<ConvertResult>) {
  using namespace strict_json;
  // The meta entry is itself a record, so its value is read through the ConvertMeta description
  // above, and an error inside it fails the whole result.
  return record<ConvertResult>("ConvertResult", required("markdown", &ConvertResult::markdown),
                               required("meta", &ConvertResult::meta));
}
inline auto describe_record(strict_json::type_tag<CleanupRuleSummary>) {
  using namespace strict_json;
  // Sent by position, ["trim","Trim",true,3] gives key "trim", label "Trim", applied true and
  // changes 3. Swapping key and label here would still read without error but exchange the two
  // texts.
  return record<CleanupRuleSummary>("CleanupRuleSummary", required("key", &CleanupRuleSummary::key),
                                    required("label", &CleanupRuleSummary::label),
                                    required("applied", &CleanupRuleSummary::applied),
                                    required("changes", &CleanupRuleSummary::changes));
}
inline auto describe_record(strict_json::type_tag<CleanupSummary>) {
  using namespace strict_json;
  // The list of rules is required even when no rule ran, so the sidecar has to send [] and not
  // leave the key out. Both deltas are signed and may be negative.
  return record<CleanupSummary>("CleanupSummary", required("rules", &CleanupSummary::rules),
                                required("char_delta", &CleanupSummary::char_delta),
                                required("line_delta", &CleanupSummary::line_delta));
}
inline auto describe_record(strict_json::type_tag<CleanupResult>) {
  using namespace strict_json;
  // The notice is the only part that may be missing; llm_applied must be sent even when no model
  // was used.
  return record<CleanupResult>("CleanupResult", required("markdown", &CleanupResult::markdown),
                               required("summary", &CleanupResult::summary),
                               required("llm_applied", &CleanupResult::llm_applied),
                               optional("llm_notice", &CleanupResult::llm_notice));
}
inline auto describe_record(strict_json::type_tag<HealthReport>) {
  using namespace strict_json;
  // A missing markitdown_version still gives a readable report, but extras must be there, if only
  // as {}.
  return record<HealthReport>("HealthReport",
                              required("python_version", &HealthReport::python_version),
                              optional("markitdown_version", &HealthReport::markitdown_version),
                              required("extras", &HealthReport::extras));
}
inline auto describe_record(strict_json::type_tag<RuntimeInfo>) {
  using namespace strict_json;
  // Here markitdown_version is required, unlike in HealthReport, where the field is an optional;
  // the two descriptions are not interchangeable.
  return record<RuntimeInfo>("RuntimeInfo",
                             required("python_version", &RuntimeInfo::python_version),
                             required("sidecar_version", &RuntimeInfo::sidecar_version),
                             required("markitdown_version", &RuntimeInfo::markitdown_version),
                             required("venv_path", &RuntimeInfo::venv_path));
}
inline auto describe_record(strict_json::type_tag<FormatEntry>) {
  using namespace strict_json;
  // Required and optional entries are mixed in field order, so status is seventh, after three
  // optional ones. In an array those three places must still be taken up for status to be found at
  // its position.
  return record<FormatEntry>(
      "FormatEntry", required("key", &FormatEntry::key), required("label", &FormatEntry::label),
      required("extensions", &FormatEntry::extensions), optional("module", &FormatEntry::module),
      optional("module_version", &FormatEntry::module_version),
      optional("converter", &FormatEntry::converter), required("status", &FormatEntry::status),
      optional("error", &FormatEntry::error), optional("note", &FormatEntry::note));
}
inline auto describe_record(strict_json::type_tag<OptionalCapability>) {
  using namespace strict_json;
  // All four texts are required, so a capability with nothing to say in note has to send an empty
  // text.
  return record<OptionalCapability>("OptionalCapability",
                                    required("status", &OptionalCapability::status),
                                    required("engine", &OptionalCapability::engine),
                                    required("size_hint", &OptionalCapability::size_hint),
                                    required("note", &OptionalCapability::note));
}
inline auto describe_record(strict_json::type_tag<OptionalCapabilities>) {
  using namespace strict_json;
  // Both capabilities must be described in the reply, whatever their status; a new one added as
  // required would make replies from a sidecar that does not send it fail.
  return record<OptionalCapabilities>("OptionalCapabilities",
                                      required("ocr", &OptionalCapabilities::ocr),
                                      required("audio", &OptionalCapabilities::audio));
}
inline auto describe_record(strict_json::type_tag<CapabilitiesReport>) {
  using namespace strict_json;
  // The key "optional" is itself required: the word names the group of capabilities, not whether
  // the key may be missing.
  return record<CapabilitiesReport>("CapabilitiesReport",
                                    required("runtime", &CapabilitiesReport::runtime),
                                    required("formats", &CapabilitiesReport::formats),
                                    required("optional", &CapabilitiesReport::optional));
}
inline auto describe_record(strict_json::type_tag<ProviderCheckResult>) {
  using namespace strict_json;
  // Only server and models may be missing. The field for models is an optional list, so a sent []
  // stays distinct from no list and is written out again as [].
  return record<ProviderCheckResult>("ProviderCheckResult",
                                     optional("server", &ProviderCheckResult::server),
                                     required("reachable", &ProviderCheckResult::reachable),
                                     required("detail", &ProviderCheckResult::detail),
                                     optional("models", &ProviderCheckResult::models),
                                     required("usable", &ProviderCheckResult::usable));
}

}  // namespace quibex
