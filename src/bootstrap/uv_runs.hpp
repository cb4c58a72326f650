#pragma once

// What a run of the uv package manager looks like to provisioning, without running anything:
// the command lines, the reading of uv's error output into lines, the progress each line stands
// for, and the failure texts built from that output. The process runner feeds the output in and
// sends the events.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibex {

// How much of uv's error output a failure keeps: its last 64 KiB, where uv says why it stopped. A
// run that writes megabytes carries no more than this into memory, a reply or the state file.
inline constexpr std::size_t kUvOutputKept = std::size_t{64} << 10;

// The end of a stream of bytes, read in pieces: at most `limit` bytes are kept while it is read,
// and text() starts at a UTF-8 character boundary (a character cut by the limit is left out).
class OutputTail {
 public:
  explicit OutputTail(std::size_t limit = kUvOutputKept) : limit_(limit) {}

  void append(std::string_view bytes);
  std::string_view text() const;

 private:
  std::size_t limit_;
  std::string kept_;        // up to twice the limit, so that dropping the front is rare
  bool truncated_ = false;  // bytes before kept_ have been dropped
};

// The last `limit` bytes of `text` or fewer, starting at a UTF-8 character boundary.
std::string_view utf8_tail(std::string_view text, std::size_t limit = kUvOutputKept);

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
// "\n\nDetail: " and the captured output, unchanged.
std::string uv_failure_message(UvStep step, std::string_view captured);

// The failure text of an optional engine's installation from uv's raw error output, which is
// decoded with replacement characters where it is not UTF-8 and then kept to its last
// kUvOutputKept bytes. The sentence stays in front: it is what the settings view shows.
std::string engine_install_failure_message(std::string_view error_output);

// Splits uv's error output into lines as it is read, in pieces of any size. Each line (its line
// feed removed, and a carriage return just before it) is added to the captured text followed by
// one line feed; the captured text keeps the last kUvOutputKept bytes of that. Lines are handed
// on for events only while the output is valid UTF-8: from the first line that is not, events
// stop, while the rest is still read and captured with replacement characters, so that the
// process never blocks on a full pipe and a failure shows the end of what uv said. A line longer
// than kUvOutputKept is taken in pieces of at most that size (cut between characters), so that
// no output is ever held whole.
class UvOutputLines {
 public:
  using LineFn = std::function<void(std::string_view line)>;

  // Takes the next piece of output; `on_line` receives each complete line meant for events.
  void feed(std::string_view bytes, const LineFn& on_line);
  // The output has ended: a last line without a line feed is taken as a line.
  void finish(const LineFn& on_line);

  std::string_view captured() const { return captured_.text(); }

 private:
  void take_line(std::string_view line, const LineFn& on_line);
  // Adds to the line being read, handing on pieces of a line that has grown too long.
  void hold(std::string_view bytes, const LineFn& on_line);

  std::string pending_;  // the start of a line whose line feed has not come yet
  OutputTail captured_;
  bool stopped_ = false;
};

}  // namespace quibex
