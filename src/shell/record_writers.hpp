#pragma once

// JSON writers of every record sent to the front end, one per record type. Each write_* writes
// one object as the next value of a compact writer; each *_to_json returns the whole reply or
// payload text.
// Keys follow the records' field order; absent values are written as null, left out, or (lists)
// left out when empty, as each record's comments say. None of these can fail today; the result
// type lets a command fail with the writer's text should one ever do so.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/progress_events.hpp"
#include "converter/records.hpp"
#include "shell/records.hpp"
#include "support/json_writer.hpp"

namespace quibex {

using WriteStatus = std::expected<void, std::string>;
using JsonText = std::expected<std::string, std::string>;

WriteStatus write_ipc_error(json_out::Writer& out, const IpcError& value);
WriteStatus write_convert_meta(json_out::Writer& out, const ConvertMeta& value);
WriteStatus write_convert_result(json_out::Writer& out, const ConvertResult& value);
WriteStatus write_cleanup_summary(json_out::Writer& out, const CleanupSummary& value);
WriteStatus write_cleanup_rule_summary(json_out::Writer& out, const CleanupRuleSummary& value);
WriteStatus write_runtime_info(json_out::Writer& out, const RuntimeInfo& value);
WriteStatus write_format_entry(json_out::Writer& out, const FormatEntry& value);
WriteStatus write_optional_capability(json_out::Writer& out, const OptionalCapability& value);
WriteStatus write_optional_capabilities(json_out::Writer& out, const OptionalCapabilities& value);
WriteStatus write_file_info(json_out::Writer& out, const FileInfo& value);

WriteStatus write_batch_item(json_out::Writer& out, const BatchItem& value);
WriteStatus write_batch_file_status(json_out::Writer& out, const BatchFileStatus& value);
WriteStatus write_batch_done(json_out::Writer& out, const BatchDone& value);

// Reply writers.
JsonText health_report_to_json(HealthReport value);
JsonText cleanup_result_to_json(CleanupResult value);
JsonText legal_documents_to_json(LegalDocuments value);
JsonText convert_response_to_json(ConvertResponse value);
JsonText provision_status_to_json(ProvisionStatusResult value);
JsonText capabilities_report_to_json(CapabilitiesReport value);
JsonText provider_check_result_to_json(ProviderCheckResult value);
JsonText batch_start_result_to_json(BatchStartResult value);
JsonText file_infos_to_json(const std::vector<FileInfo>& rows);

// Event payload writers (provisioning's own are in bootstrap/progress_events.hpp).
JsonText batch_file_status_to_json(const BatchFileStatus& value);
JsonText batch_done_to_json(const BatchDone& value);

// Plain replies: a text as a JSON string, a missing text as null, a list of texts as an array of
// strings, a boolean, and null for a command that returns nothing.
std::string text_reply(std::string_view text);
std::string optional_text_reply(const std::optional<std::string>& text);
std::string texts_reply(const std::vector<std::string>& texts);
std::string bool_reply(bool value);
std::string null_reply();

}  // namespace quibex
