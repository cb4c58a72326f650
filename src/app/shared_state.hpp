#pragma once

// Three of the four shared state objects that start-up registers for the whole run (the fourth,
// the sidecar manager, belongs to the converter). Commands of several subsystems take them.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "app/state_registry.hpp"
#include "platform/processors.hpp"
#include "support/async_mutex.hpp"

namespace quibex {

// The batch flags. A batch start claims `batch_running` by compare-and-swap and then clears
// `cancel_requested`; `cancel_batch` sets `cancel_requested`.
struct BatchManager {
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> batch_running{false};
  // Reads the processors and free memory that size each batch's worker pool, once per batch.
  // Set only before the first batch starts (tests put a reading of their own here).
  std::function<platform::MachineResources()> read_machine = platform::read_machine_resources;
};

// Canonical paths of the files this process has written. Grows only; consulted by read-back.
class WrittenPaths {
 public:
  // Canonicalises `path` and records it; a path that cannot be canonicalised is not recorded.
  void record(const std::filesystem::path& path);
  // Whether `canonical_path` (already canonical) was recorded.
  bool contains(const std::filesystem::path& canonical_path) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> paths_;
};

inline void record_written_path(WrittenPaths& written, const std::filesystem::path& path) {
  written.record(path);
}
inline bool is_written_path(const WrittenPaths& written, const std::filesystem::path& canonical) {
  return written.contains(canonical);
}

// Serialises optional-engine installations; guards no data.
struct InstallLock {
  std::shared_ptr<AsyncMutex> mutex = std::make_shared<AsyncMutex>();
};

class SidecarManager;

// The four objects under the parameter names the command tables use for them.
using ManagerState = StateParam<SidecarManager, "manager">;
using BatchState = StateParam<BatchManager, "batch">;
using WrittenState = StateParam<WrittenPaths, "written">;
using InstallLockState = StateParam<InstallLock, "installLock">;

}  // namespace quibex
