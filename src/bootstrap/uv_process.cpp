/*
 * Runs uv as a child process and turns its end into a result or an error text. Both set-up steps
 * share one path: start uv, split its error output into lines that become progress events, read to
 * the end, then let the exit code decide. The engine installation keeps only the tail of the error
 * output and hands it back with the exit status. In both paths the output is read before the wait,
 * because a child stuck on a full pipe would never exit.
 */
#include "bootstrap/uv_process.hpp"

#include <utility>
#include <vector>

#include "bootstrap/progress_events.hpp"
#include "bootstrap/provision_state.hpp"
#include "bootstrap/uv_runs.hpp"
#include "platform/child_output.hpp"

namespace quibex {

namespace {

namespace fs = std::filesystem;

std::expected<platform::StartedChild, std::string> start_uv(const fs::path& uv,
                                                            std::vector<std::string> args) {
  platform::ChildCommand command;
  command.program = uv;
  command.args = std::move(args);
  auto started = platform::start_child(command);
  if (started) started->stdin_fd.reset();  // uv reads nothing: its input ends at once
  return started;
}

// A non-zero exit is the only failure whose text quotes uv's output; failing to start or to wait
// gives the lower error behind its own prefix.
std::expected<void, std::string> run_setup_step(EventEmitter& events, UvStep step,
                                                const fs::path& uv, std::vector<std::string> args) {
  auto child = start_uv(uv, std::move(args));
  if (!child) return std::unexpected("Could not run setup tool: " + child.error());

  const UvStepText text = uv_step_text(step);
  // Blank lines classify to nothing and send no event. The detail carries just the label, its
  // figures being zero or absent.
  auto on_line = [&](std::string_view line) {
    auto progress = classify_uv_line(step, line);
    if (!progress) return;
    emit_provision_progress_with_detail(
        events, text.step, progress->message, progress->pct,
        DownloadDetail{std::string(text.label), 0, std::nullopt, 0});
  };
  UvOutputLines lines;
  // A read error only ends the reading early; the exit code still decides.
  (void)platform::read_child_output(std::move(child->stdout_fd), std::move(child->stderr_fd),
                                    nullptr,
                                    [&](std::string_view bytes) { lines.feed(bytes, on_line); });
  // Must come before captured() is read below: a last line without a line feed is often the error
  // itself and would be missing from the failure text.
  lines.finish(on_line);

  auto status = child->process.wait();
  if (!status) return std::unexpected("Setup tool error: " + status.error());
  if (status->success()) return {};
  return std::unexpected(uv_failure_message(step, lines.captured()));
}

}  // namespace

std::expected<void, std::string> create_venv(EventEmitter& events, const fs::path& uv,
                                             const fs::path& venv) {
  return run_setup_step(events, UvStep::create_venv, uv, uv_venv_arguments(venv));
}

// The interpreter path is derived from `venv`, so create_venv has to have succeeded first.
std::expected<void, std::string> install_packages(EventEmitter& events, const fs::path& uv,
                                                  const fs::path& venv, const fs::path& lock_file) {
  return run_setup_step(events, UvStep::install_packages, uv,
                        uv_install_arguments(venv_interpreter(venv), lock_file));
}

// A non-zero exit is not an error here: it comes back in the result's status, and the caller
// judges it.
std::expected<InstallerRun, std::string> run_engine_installer(const fs::path& uv,
                                                              const fs::path& interpreter,
                                                              const fs::path& lock_file) {
  constexpr std::string_view kPrefix = "Could not run package installer: ";
  auto child = start_uv(uv, uv_install_arguments(interpreter, lock_file));
  if (!child) return std::unexpected(std::string(kPrefix) + child.error());

  // Standard output is read and dropped: only the error output explains a failure, and its end
  // says why.
  OutputTail error_output;
  auto read =
      platform::read_child_output(std::move(child->stdout_fd), std::move(child->stderr_fd), nullptr,
                                  [&](std::string_view bytes) { error_output.append(bytes); });
  // On a read error the child is killed and collected as its handle is released.
  if (!read) return std::unexpected(std::string(kPrefix) + read.error());

  auto status = child->process.wait();
  if (!status) return std::unexpected(std::string(kPrefix) + status.error());
  // The text is copied because text() is a view into the local `error_output`.
  return InstallerRun{*status, std::string(error_output.text())};
}

}  // namespace quibex
