#pragma once

// What provisioning keeps in the application-data folder: the folder layout and the state file
// ".provision-state.json", which says whether the sidecar's environment is ready and what became
// of the two optional engines.
//
// The state file is never cached: every use reads it afresh, and every change is a whole
// load-change-save. Changes are serialised by an advisory lock file beside the state file, so
// neither threads of this process nor running copies of the program lose each other's changes
// or publish a half-written file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/product.hpp"
#include "support/strict_json.hpp"

namespace quibex {

// Where provisioning keeps its files, all under the application-data folder.
struct ProvisionPaths {
  std::filesystem::path app_data;
  std::filesystem::path bin;          // the set-up tools
  std::filesystem::path uv;           // bin/uv, the package manager
  std::filesystem::path uv_archive;   // bin/uv.tar.gz between a verified download and its unpacking
  std::filesystem::path venv;         // the Python environment
  std::filesystem::path venv_python;  // its interpreter, venv/bin/python
  std::filesystem::path state_file;   // .provision-state.json
  std::filesystem::path state_temp;   // .provision-state.json.tmp, the file a save writes first
  std::filesystem::path state_lock;   // .provision-state.json.lock, held while the state changes

  // Pure path computation; nothing is looked at on disk.
  static ProvisionPaths under(const std::filesystem::path& app_data);
};

// The interpreter of the environment in `venv`: venv/bin/python. Pure path computation.
std::filesystem::path venv_interpreter(const std::filesystem::path& venv);

// One optional engine. `status` is empty (never installed), "installing", "installed" or
// "failed"; `error` holds the failure text after a failed installation.
struct OptionalEngineState {
  std::string status;
  std::optional<std::string> error;
  bool operator==(const OptionalEngineState&) const = default;
};

struct OptionalEnginesState {
  OptionalEngineState ocr;
  OptionalEngineState audio;
  bool operator==(const OptionalEnginesState&) const = default;
};

// The content of the state file. The defaults are the state of a machine never provisioned.
struct ProvisionState {
  std::string status = "not_provisioned";  // "not_provisioned", "provisioning" or "ready"
  std::string version{kProductVersion};
  OptionalEnginesState optional;
  bool operator==(const ProvisionState&) const = default;
};

// Record descriptions for the strict reader: `status` and `version` are required, everything
// else defaults; each record may also come as an array of its fields in this order.
inline auto describe_record(strict_json::type_tag<OptionalEngineState>) {
  using namespace strict_json;
  return record<OptionalEngineState>("OptionalEngineState",
                                     defaulted("status", &OptionalEngineState::status),
                                     defaulted("error", &OptionalEngineState::error));
}
inline auto describe_record(strict_json::type_tag<OptionalEnginesState>) {
  using namespace strict_json;
  return record<OptionalEnginesState>("OptionalEnginesState",
                                      defaulted("ocr", &OptionalEnginesState::ocr),
                                      defaulted("audio", &OptionalEnginesState::audio));
}
inline auto describe_record(strict_json::type_tag<ProvisionState>) {
  using namespace strict_json;
  return record<ProvisionState>("ProvisionState", required("status", &ProvisionState::status),
                                required("version", &ProvisionState::version),
                                defaulted("optional", &ProvisionState::optional));
}

// The state file's text: one compact JSON object, keys in field order, an absent error as null.
std::string provision_state_to_json(const ProvisionState& state);
// One engine's state in the same form (the reply of optional_engine_status).
std::string optional_engine_state_to_json(const OptionalEngineState& state);

// The reply of get_provision_status: "ready" or "not_provisioned".
struct ProvisionStatusResult {
  std::string state;
};
std::string provision_status_to_json(const ProvisionStatusResult& value);

// Reads the state file text; an error for anything but one well-formed state record.
strict_json::Result<ProvisionState> parse_provision_state(std::string_view text);

// The state in the file, or the defaults when the file is missing, unreadable, not UTF-8 or
// fails to parse. Never fails and never touches the file.
ProvisionState load_provision_state(const std::filesystem::path& app_data);

// Replaces the state file whole: the application-data folder is created, the text is written to
// the temporary name, flushed to disk and renamed over the state file. After a failure the
// previous state file is intact.
std::expected<void, std::string> save_provision_state(const std::filesystem::path& app_data,
                                                      const ProvisionState& state);

// One load-change-save under the state lock: `change` sees the state as loaded (the defaults
// when it cannot be read) and what it leaves is saved. Errors are those of
// save_provision_state.
std::expected<void, std::string> update_provision_state(
    const std::filesystem::path& app_data, const std::function<void(ProvisionState&)>& change);

// Sets `status`, writes the product version and keeps the engines as loaded.
std::expected<void, std::string> set_provision_status(const std::filesystem::path& app_data,
                                                      std::string_view status);

// True only when the state file parses and its status is exactly "ready". Neither the version
// nor the presence of the environment is looked at.
bool is_provisioned(const std::filesystem::path& app_data);

// The loaded entry of "ocr" or "audio" (exact names); any other name gives the empty state.
OptionalEngineState engine_state(const std::filesystem::path& app_data, std::string_view engine);

// <resources>/resources/sidecar/<name>, which must exist (links followed). `resource_dir` is the
// resolver's answer: a folder or the reason it could not be found.
std::expected<std::filesystem::path, std::string> sidecar_resource_path(
    const std::expected<std::filesystem::path, std::string>& resource_dir, std::string_view name);

}  // namespace quibex
