#pragma once

// JSON writers of every record sent to the front end, one per record type. Each write_* writes
// one object as the next value of a compact writer; each *_to_json returns the whole reply or
// payload text.
// Keys follow the records' field order; absent values are written as null, left out, or (lists)
// left out when empty, as each record's comments say. Writing cannot fail: text that is not
// valid UTF-8 is written with U+FFFD.

#include <optional>
#include <string>
#include <vector>

#include "bootstrap/progress_events.hpp"
#include "converter/records.hpp"
#include "shell/records.hpp"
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
void write_file_info(json_out::Writer& out, const FileInfo& value);

void write_batch_item(json_out::Writer& out, const BatchItem& value);
void write_batch_file_status(json_out::Writer& out, const BatchFileStatus& value);
void write_batch_done(json_out::Writer& out, const BatchDone& value);

// Reply writers.
std::string health_report_to_json(HealthReport value);
std::string cleanup_result_to_json(CleanupResult value);
std::string legal_documents_to_json(LegalDocuments value);
std::string convert_response_to_json(ConvertResponse value);
std::string provision_status_to_json(ProvisionStatusResult value);
std::string capabilities_report_to_json(CapabilitiesReport value);
std::string provider_check_result_to_json(ProviderCheckResult value);
std::string batch_start_result_to_json(BatchStartResult value);
std::string file_infos_to_json(const std::vector<FileInfo>& rows);

// Event payload writers (provisioning's own are in bootstrap/progress_events.hpp).
std::string batch_file_status_to_json(const BatchFileStatus& value);
std::string batch_done_to_json(const BatchDone& value);

// Plain replies: a text as a JSON string, a missing text as null, a list of texts as an array of
// strings, a boolean, and null for a command that returns nothing.
std::string text_reply(std::string_view text);
std::string optional_text_reply(const std::optional<std::string>& text);
std::string texts_reply(const std::vector<std::string>& texts);
std::string bool_reply(bool value);
std::string null_reply();

}  // namespace quibex
