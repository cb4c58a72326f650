#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "context/app_context.hpp"

namespace quibex {

inline constexpr int kFatalExitCode = 101;
inline constexpr const char* kBatchThreadsVariable = "QUIBEX_BATCH_THREADS";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The framework's plug-ins, in the order they are added.
inline constexpr std::array<std::string_view, 3> kPluginOrder = {"opener", "dialog", "fs"};

// Computes the batch thread budget from the processor count of this process and sets
// QUIBEX_BATCH_THREADS, replacing an inherited value, so that every child process started later
// sees it. Returns the exported value, or a message naming the variable, the value and the
// system's reason.
std::expected<unsigned, std::string> export_batch_thread_budget();

// Creates the four shared state objects empty and registers them in order: SidecarManager,
// BatchManager, WrittenPaths, InstallLock. Fails naming the type registered twice.
// `sidecar_silence_limit` replaces the sidecar's 150-second silence limit (tests shorten it).
std::expected<void, std::string> register_shared_state(
    StateRegistry& registry,
    std::optional<std::chrono::steady_clock::duration> sidecar_silence_limit = std::nullopt);

// Runs `build` on a thread of its own with an 8 MiB stack and joins it at once.
// Fails with "unable to create thread with 8MiB stack: <reason>" when the thread cannot start.
std::expected<std::expected<AppContext, std::string>, std::string> run_on_context_thread(
    std::function<std::expected<AppContext, std::string>()> build);

// With set-up ready at launch, starts the sidecar while the page loads, so that the page's first
// health check finds it running instead of starting it and waiting for its first answer. Returns
// at once; the start runs on the runtime, and `done`, when given, is called there once it has
// been made or given up, with the process id of the sidecar then held (none when none is).
// Nothing is started when set-up is not ready. A start that fails leaves the slot as it was: the
// health check then makes the start itself and reports its failure as it always has.
void start_sidecar_at_launch(AppHandle& app,
                             std::function<void(std::optional<int> sidecar_pid)> done = {});

// The run-event hook: once the window is up (Ready), starts the sidecar early as above; on an
// exit request, stops the sidecar and waits for the stop on the runtime; every other event is
// ignored. Never vetoes the exit.
void on_run_event(AppHandle& app, RunEvent event);

// Writes one line to standard error and ends the process with exit code 101.
[[noreturn]] void fatal_startup_error(std::string_view message);

}  // namespace quibex
