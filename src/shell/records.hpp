#pragma once

// Records the shell, provisioning and batch send to the front end as replies and event payloads.
// Plain values; their JSON writers are in shell/record_writers.hpp (provisioning's progress
// payloads and their writers are in bootstrap/progress_events.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/records.hpp"

namespace quibex {

// The reply of get_legal_documents: the five documents' texts, unchanged.
struct LegalDocuments {
  std::string license;
  std::string notice;
  std::string privacy;
  std::string third_party;
  std::string services;
};

// The reply of get_provision_status: "ready" or "not_provisioned".
struct ProvisionStatusResult {
  std::string state;
};

// One row of stat_files.
struct FileInfo {
  std::string path;
  std::string name;
  std::string ext;
  std::uint64_t size = 0;  // 0 when the metadata cannot be read
};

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

}  // namespace quibex
