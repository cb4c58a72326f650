#pragma once

// uv run as a child process: the two set-up steps, whose error output becomes progress events
// line by line, and an optional engine's installation, whose error output is collected. Each
// function runs uv to its end and waits for it: blocking, for the runtime's blocking pool.
//
// uv's input ends at once (it asks nothing); its standard output is read and dropped, and its
// error output is read to the very end, even after a line that is not UTF-8 has stopped the
// events, so that uv never stalls on a full pipe nor dies writing to a closed one.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/child_process.hpp"

namespace quibex {

class EventEmitter;

// uv creates the Python environment in `venv`. Events: "creating_env", one per non-blank line of
// uv's error output. Errors: "Could not run setup tool: …", "Setup tool error: …", or the step's
// failure sentence with "\n\nDetail: " and the end of what uv wrote (UvOutputLines).
std::expected<void, std::string> create_venv(EventEmitter& events, const std::filesystem::path& uv,
                                             const std::filesystem::path& venv);

// uv installs the hash-locked packages of `lock_file` into the environment in `venv`. Events
// "installing_packages"; errors as create_venv's.
std::expected<void, std::string> install_packages(EventEmitter& events,
                                                  const std::filesystem::path& uv,
                                                  const std::filesystem::path& venv,
                                                  const std::filesystem::path& lock_file);

// How an engine installer run ended, with the end of uv's error output as raw bytes (its last
// kUvOutputKept bytes, which is all that is kept while it is read).
struct InstallerRun {
  platform::ExitStatus status;
  std::string error_output;
};

// uv installs the packages of `lock_file` with `interpreter`. Error: "Could not run package
// installer: …" when uv cannot be started, its output cannot be read or it cannot be waited for.
std::expected<InstallerRun, std::string> run_engine_installer(
    const std::filesystem::path& uv, const std::filesystem::path& interpreter,
    const std::filesystem::path& lock_file);

}  // namespace quibex
