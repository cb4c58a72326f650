#pragma once

// JSON writers of the conversion engine's records (converter/records.hpp) sent to the front end.
// Each write_* writes one object as the next value of a compact writer; each *_to_json returns
// the whole reply text.
// Keys follow the records' field order; absent values are written as null, left out, or (lists)
// left out when empty, as each record's comments say. Writing cannot fail: text that is not
// valid UTF-8 is written with U+FFFD.

#include <string>

#include "converter/records.hpp"
#include "support/json_writer.hpp"

namespace quibex {

void write_ipc_error(json_out::Writer& out, const IpcError& value);
void write_convert_meta(json_out::Writer& out, const ConvertMeta& value);
void write_convert_result(json_out::Writer& out, const ConvertResult& value);
void write_cleanup_summary(json_out::Writer& out, const CleanupSummary& value);
void write_cleanup_rule_summary(json_out::Writer& out, const CleanupRuleSummary& value);
void write_runtime_info(json_out::Writer& out, const RuntimeInfo& value);
void write_format_entry(json_out::Writer& out, const FormatEntry& value);
void write_optional_capability(json_out::Writer& out, const OptionalCapability& value);
void write_optional_capabilities(json_out::Writer& out, const OptionalCapabilities& value);

// Reply writers.
std::string health_report_to_json(HealthReport value);
std::string cleanup_result_to_json(CleanupResult value);
std::string convert_response_to_json(ConvertResponse value);
std::string capabilities_report_to_json(CapabilitiesReport value);
std::string provider_check_result_to_json(ProviderCheckResult value);

}  // namespace quibex
