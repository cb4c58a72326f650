#pragma once

// What a run of the uv package manager looks like to provisioning, without running anything:
// the command lines, the reading of uv's error output into lines, the progress each line stands
// for, and the failure texts built from that output. The process runner feeds the output in and
// sends the events.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibex {

// The two uv runs of a set-up.
enum class UvStep {
  create_venv,       // uv creates the Python environment
  install_packages,  // uv installs the locked base packages into it
};

// The fixed parts of a run's progress events: the step name and the detail's label.
struct UvStepText {
  std::string_view step;
  std::string_view label;
};
UvStepText uv_step_text(UvStep step);

// What one output line stands for.
struct UvProgressLine {
  std::string message;
  float pct = 0;
  bool operator==(const UvProgressLine&) const = default;
};

// Command lines, without the program itself.
std::vector<std::string> uv_venv_arguments(const std::filesystem::path& venv);
// Used by the set-up's package installation and by the optional engines alike.
std::vector<std::string> uv_install_arguments(const std::filesystem::path& interpreter,
                                              const std::filesystem::path& lock_file);

// The progress of one line of uv's error output (valid UTF-8, without its line end), or nothing
// for a line of only white space. The value follows each line's class, so it may go down.
std::optional<UvProgressLine> classify_uv_line(UvStep step, std::string_view line);

// The failure text of a run that exited with a non-zero code: the sentence for the user,
// "\n\nDetail: " and the whole captured output, unchanged.
std::string uv_failure_message(UvStep step, std::string_view captured);

// The failure text of an optional engine's installation from uv's raw error output, which is
// decoded with replacement characters where it is not UTF-8.
std::string engine_install_failure_message(std::string_view error_output);

// Splits uv's error output into lines as it is read, in pieces of any size. Each line (its line
// feed removed, and a carriage return just before it) is added to the captured text followed by
// one line feed. Lines are handed on for events only while the output is valid UTF-8: from the
// first line that is not, events stop, while the rest is still read and captured with
// replacement characters, so that the process never blocks on a full pipe and a failure shows
// everything uv said.
class UvOutputLines {
 public:
  using LineFn = std::function<void(std::string_view line)>;

  // Takes the next piece of output; `on_line` receives each complete line meant for events.
  void feed(std::string_view bytes, const LineFn& on_line);
  // The output has ended: a last line without a line feed is taken as a line.
  void finish(const LineFn& on_line);

  const std::string& captured() const { return captured_; }
  bool events_stopped() const { return stopped_; }

 private:
  void take_line(std::string_view line, const LineFn& on_line);

  std::string pending_;  // the start of a line whose line feed has not come yet
  std::string captured_;
  bool stopped_ = false;
};

}  // namespace quibex
