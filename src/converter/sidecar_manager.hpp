#pragma once

#include <boost/asio/awaitable.hpp>
#include "support/process.hpp"

#include <memory>

#include "support/async_mutex.hpp"

namespace quibex {


// The running sidecar: its child process and what talks to it.
struct SidecarProcess {
  explicit SidecarProcess(bp2::process child) : child(std::move(child)) {}
  // Releasing the process kills it if it still runs and reaps it.
  bp2::process child;
};

// Owns the sidecar process slot. Empty until the first command that needs the sidecar.
class SidecarManager {
 public:
  SidecarManager() = default;
  SidecarManager(const SidecarManager&) = delete;
  SidecarManager& operator=(const SidecarManager&) = delete;

  // Takes the sidecar out of its slot and terminates it; a failure to terminate is ignored.
  // With an empty slot it only takes and releases the lock.
  asio::awaitable<void> stop();

  // Puts a process into the empty slot (replacing nothing). Used by start-up of the sidecar.
  asio::awaitable<void> adopt(std::unique_ptr<SidecarProcess> process);

  AsyncMutex& process_mutex() { return process_mutex_; }

 private:
  AsyncMutex process_mutex_;
  std::unique_ptr<SidecarProcess> process_;  // guarded by process_mutex_
};

}  // namespace quibex
