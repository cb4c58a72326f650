#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/folders.hpp"
#include "converter/sidecar_protocol.hpp"
#include "support/async_mutex.hpp"

namespace quibex {

// The running sidecar: its child process, its standard input behind a lock, the table of
// requests waiting for replies, its two reader tasks, the watch on its end and its recent error
// output.
// Defined in sidecar_manager.cpp so that users of the manager do not compile its Asio pipes.
struct SidecarProcess;

// Where the sidecar's interpreter and script are.
struct SidecarPaths {
  std::filesystem::path interpreter;
  std::filesystem::path script;
};

// The environment's interpreter: <app data>/venv/bin/python. Not checked for existence; empty
// when the application-data folder cannot be resolved.
std::filesystem::path venv_python(const AppFolders& folders);

// The interpreter path and <resources>/resources/sidecar/main.py, which must exist (any kind of
// file system object).
std::expected<SidecarPaths, std::string> locate_sidecar(const AppFolders& folders);

// Receives each progress message of a request.
using ProgressHook = std::function<void(const json& message)>;

// Owns the sidecar process slot. Empty until the first command that needs the sidecar; a sidecar
// that has exited is replaced by the next ensure_running. The sidecar runs in a process group of
// its own, and whenever it is killed or found to have ended, so is everything it started. Its
// end is learnt from the process itself: the requests waiting on it then end at once with the
// exit error, even while a program it started holds its pipes open.
class SidecarManager {
 public:
  using Clock = std::chrono::steady_clock;

  // `silence_limit` bounds the wait for each message of a request and the writing of each line;
  // `max_reply_line` is the longest standard-output line read (tests lower both).
  explicit SidecarManager(Clock::duration silence_limit = kDefaultSilenceLimit,
                          std::size_t max_reply_line = kMaxReplyLine);
  ~SidecarManager();
  SidecarManager(const SidecarManager&) = delete;
  SidecarManager& operator=(const SidecarManager&) = delete;

  // Makes sure a sidecar runs, starting `interpreter script` when the slot is empty or its
  // process has ended, its output is no longer read, or it has stopped reading its input (the
  // held one is then killed). Concurrent callers start at most one process.
  asio::awaitable<std::expected<void, std::string>> ensure_running(
      std::filesystem::path interpreter, std::filesystem::path script);

  // Takes the sidecar out of its slot, kills it and everything it started (failures ignored)
  // and stops its readers. Requests still waiting on it end at once with the exit error, as those
  // of a replaced sidecar do. With an empty slot it only takes and releases the lock.
  asio::awaitable<void> stop();

  // Writes the cancel line to a running sidecar; does nothing when none is held. Its write, and
  // the one it may wait behind, take at most the silence limit each.
  asio::awaitable<std::expected<void, std::string>> cancel();

  // Sends `request` ({v, id, method, params}) and waits for its final reply, passing progress
  // messages to `progress`. Never starts the sidecar. A line that cannot be written within the
  // silence limit ends the request with the silence text and marks the sidecar as broken. A
  // request that ends by silence while the sidecar wrote no line at all to its standard output
  // takes it for frozen: it is killed (as stop does), the requests still waiting on it end with
  // the exit error, and the next ensure_running starts a new one. A sidecar that still answers
  // other requests is kept.
  asio::awaitable<std::expected<json, std::string>> request(json request,
                                                            ProgressHook progress = {});

  // The process id of the held sidecar, if any (diagnostics and tests).
  asio::awaitable<std::optional<int>> process_id();

 private:
  Clock::duration silence_limit_;
  std::size_t max_reply_line_;
  AsyncMutex process_mutex_;
  std::unique_ptr<SidecarProcess> process_;  // guarded by process_mutex_
};

// Runs SidecarManager::stop on `executor` and blocks the calling thread (not a runtime worker)
// until it has finished. For the exit hook.
void stop_sidecar_at_exit(SidecarManager& manager, asio::any_io_executor executor);

}  // namespace quibex
