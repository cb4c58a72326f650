#pragma once

// Records the batch sends to the front end as replies and event payloads, and their JSON
// writers. Keys follow the records' field order; absent values are left out as each record's
// comments say. Writing cannot fail: text that is not valid UTF-8 is written with U+FFFD.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/records.hpp"
#include "support/json_writer.hpp"

namespace quibex {

// One row of a batch. `status` is "pending", "running", "done", "failed" or "cancelled".
struct BatchItem {
  std::string id;  // "<batch id>-<n>"
  std::string path;
  std::string filename;
  std::string status;
  std::optional<std::string> output_path;  // left out when absent
  std::optional<IpcError> error;           // left out when absent
  std::vector<std::string> warnings;       // left out when empty
};

// Payload of "batch:file-status". Note the key order differs from BatchItem: error first.
struct BatchFileStatus {
  std::string id;
  std::string status;
  std::optional<double> frac;              // left out when absent; null when not finite
  std::optional<IpcError> error;           // left out when absent
  std::optional<std::string> output_path;  // left out when absent
  std::vector<std::string> warnings;       // left out when empty
};

// Payload of "batch:done".
struct BatchDone {
  std::uint32_t done = 0;
  std::uint32_t failed = 0;
  std::uint32_t cancelled = 0;
  std::vector<BatchItem> items;
  bool cleanup_applied = false;
  std::uint32_t cleanup_changes = 0;
};

// The reply of start_batch and retry_failed.
struct BatchStartResult {
  std::vector<BatchItem> items;
};

// A row's error when the program, not the file, failed: the code INTERNAL_ERROR and no
// diagnostics key.
IpcError internal_error(std::string title, std::string detail, std::string action);

void write_batch_item(json_out::Writer& out, const BatchItem& value);
void write_batch_file_status(json_out::Writer& out, const BatchFileStatus& value);
void write_batch_done(json_out::Writer& out, const BatchDone& value);

// The reply of start_batch and retry_failed.
std::string batch_start_result_to_json(BatchStartResult value);
// The payloads of "batch:file-status" and "batch:done".
std::string batch_file_status_to_json(const BatchFileStatus& value);
std::string batch_done_to_json(const BatchDone& value);

}  // namespace quibex
