/*
 * Holds the parts of a uv run that need no process: its arguments, the splitting of its output,
 * the progress each line stands for and the failure texts. Output pieces enter UvOutputLines,
 * which assembles lines, records them in an OutputTail and passes them to a callback, where
 * classify_uv_line can give them a message and a fraction. After the run, the recorded tail goes
 * into the failure text. Memory stays bounded by kUvOutputKept however much uv writes, and cuts
 * respect UTF-8 characters where possible.
 */
#include "bootstrap/uv_runs.hpp"

#include <utility>

#include "support/unicode.hpp"

namespace quibex {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.starts_with(word)) return true;
  }
  return false;
}

// A download line is shown as it is, shortened to 90 characters.
std::string shown_line(std::string_view trimmed) {
  constexpr std::size_t kLimit = 90;
  if (unicode::count_chars(trimmed) <= kLimit) return std::string(trimmed);
  // Keeps 89 characters, so that with the ellipsis the result is exactly 90. The cut is counted in
  // characters, not bytes, and so cannot split one.
  std::string shown(trimmed.substr(0, unicode::advance_chars(trimmed, kLimit - 1)));
  shown += "\u2026";
  return shown;
}

// The first match wins, so the order matters: a line with both "download" and "environment" counts
// as a download and gives 0.30, not 0.42. `lower` must already be lower-case.
UvProgressLine classify_venv_line(std::string_view lower) {
  if (contains_any(lower, {"download", "fetching"})) {
    return {"Downloading Python 3.12 runtime\u2026", 0.30f};
  }
  if (contains_any(lower, {"creating", "created", "environment"})) {
    return {"Creating the Python environment\u2026", 0.42f};
  }
  return {"Setting up Python 3.12\u2026", 0.28f};
}

// Looks at how the line begins, not at words anywhere in it, so a package name further on cannot
// change the class. `lower` is for matching only; the user sees `trimmed` with its letter case
// kept.
UvProgressLine classify_install_line(std::string_view lower, std::string_view trimmed) {
  if (lower.starts_with("resolved")) return {"Resolving package versions\u2026", 0.58f};
  if (starts_with_any(lower, {"downloading", "downloaded"})) return {shown_line(trimmed), 0.72f};
  if (starts_with_any(lower, {"prepared", "preparing"})) return {"Unpacking packages\u2026", 0.80f};
  if (lower.starts_with("installed")) return {"Finalising installation\u2026", 0.88f};
  return {"Installing packages\u2026", 0.62f};
}

std::string with_detail(std::string_view sentence, std::string_view detail) {
  std::string text(sentence);
  text += "\n\nDetail: ";
  text += detail;
  return text;
}

std::string_view without_carriage_return(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

// The result is a view into `text` and must not outlive it. Moving past a cut character can make
// it a few bytes shorter than `limit`.
std::string_view utf8_tail(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return unicode::after_cut_character(text.substr(text.size() - limit));
}

// Trims only past twice the limit, so small pieces don't each move the whole buffer. With a limit
// of 4, "abc" and "def" are both kept (6 bytes, text() gives "cdef"); "ghi" makes 9, more than 8,
// and leaves "fghi".
void OutputTail::append(std::string_view bytes) {
  if (bytes.size() >= limit_) {
    // A piece of exactly the limit arriving first drops nothing, so the start of the text is then
    // still a real start.
    truncated_ = truncated_ || !kept_.empty() || bytes.size() > limit_;
    kept_.assign(bytes.substr(bytes.size() - limit_));
    return;
  }
  kept_.append(bytes);
  if (kept_.size() > 2 * limit_) {
    kept_.erase(0, kept_.size() - limit_);
    truncated_ = true;
  }
}

std::string_view OutputTail::text() const {
  std::string_view text = kept_;
  if (text.size() > limit_) return utf8_tail(text, limit_);
  // Even within the limit, the kept bytes may begin inside a character once something was dropped;
  // without a drop, the first bytes are left as uv wrote them.
  return truncated_ ? unicode::after_cut_character(text) : text;
}

UvStepText uv_step_text(UvStep step) {
  switch (step) {
    case UvStep::create_venv:
      return {"creating_env", "CPython 3.12 runtime (~25 MB)"};
    case UvStep::install_packages:
      return {"installing_packages", "markitdown + format support, openai client"};
  }
  return {};
}

std::vector<std::string> uv_venv_arguments(const std::filesystem::path& venv) {
  return {"venv", "--python", "3.12", venv.string()};
}

// With --require-hashes uv refuses any requirement that has no matching hash in the lock file.
std::vector<std::string> uv_install_arguments(const std::filesystem::path& interpreter,
                                              const std::filesystem::path& lock_file) {
  return {"pip", "install",         "--python", interpreter.string(), "--require-hashes",
          "-r",  lock_file.string()};
}

std::optional<UvProgressLine> classify_uv_line(UvStep step, std::string_view line) {
  const std::string_view trimmed = unicode::trim(line);
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = unicode::to_lower(trimmed);
  switch (step) {
    case UvStep::create_venv:
      return classify_venv_line(lower);
    case UvStep::install_packages:
      return classify_install_line(lower, trimmed);
  }
  return std::nullopt;
}

std::string uv_failure_message(UvStep step, std::string_view captured) {
  switch (step) {
    case UvStep::create_venv:
      // Letter case counts here: uv's own words, not the user's.
      if (contains_any(captured, {"No interpreter found", "download"})) {
        return with_detail(
            "Python 3.12 could not be downloaded. Check your internet connection and try again.",
            captured);
      }
      return with_detail("Could not create Python environment.", captured);
    case UvStep::install_packages:
      if (contains_any(unicode::to_lower(captured),
                       {"network", "timeout", "connection", "resolve", "refused"})) {
        return with_detail(
            "Packages could not be downloaded. Check your internet connection and try again.",
            captured);
      }
      return with_detail("Package installation failed.", captured);
  }
  return std::string(captured);
}

std::string engine_install_failure_message(std::string_view error_output) {
  // Replacement characters may make the decoded text longer than the bytes it came from.
  const std::string decoded = unicode::lossy_utf8(error_output);
  // Decoding comes before the cut: an invalid byte can grow to the three bytes of U+FFFD, so
  // cutting first could exceed the limit afterwards.
  const std::string_view detail = utf8_tail(decoded);
  if (contains_any(unicode::to_lower(detail), {"network", "timeout", "connection", "resolve"})) {
    return with_detail("Could not download packages \u2014 check your internet connection.",
                       detail);
  }
  return with_detail("Installation failed.", detail);
}

void UvOutputLines::feed(std::string_view bytes, const LineFn& on_line) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      hold(bytes, on_line);
      return;
    }
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    // The usual case: the whole line lies in this piece and is passed on without a copy into
    // `pending_`.
    if (pending_.empty() && line.size() <= kUvOutputKept) {
      take_line(without_carriage_return(line), on_line);
      continue;
    }
    // Joining before the carriage return is removed handles a line end split across pieces:
    // "abc\r" followed by "\n" still gives "abc".
    hold(line, on_line);
    const std::string whole = std::exchange(pending_, {});
    take_line(without_carriage_return(whole), on_line);
  }
}

void UvOutputLines::hold(std::string_view bytes, const LineFn& on_line) {
  pending_.append(bytes);
  while (pending_.size() > kUvOutputKept) {
    // The piece ends before the character that the limit would cut, if that leaves any.
    std::size_t cut = unicode::whole_characters(pending_, kUvOutputKept);
    // With no whole character to cut after, as invalid bytes may give, a cut of 0 would repeat
    // this loop forever; cutting at the limit guarantees progress.
    if (cut == 0) cut = kUvOutputKept;
    take_line(std::string_view(pending_).substr(0, cut), on_line);
    pending_.erase(0, cut);
  }
}

void UvOutputLines::finish(const LineFn& on_line) {
  if (pending_.empty()) return;
  // No line feed follows this line, so a carriage return at its end is kept.
  std::string last = std::move(pending_);
  pending_.clear();
  take_line(last, on_line);
}

// `stopped_` is never set back: after one invalid line, later valid ones are captured but no
// longer reach `on_line`. The check runs before the capture, so the invalid line itself is already
// decoded with replacement characters.
void UvOutputLines::take_line(std::string_view line, const LineFn& on_line) {
  if (!stopped_ && !unicode::is_valid_utf8(line)) stopped_ = true;
  if (stopped_) {
    captured_.append(unicode::lossy_utf8(line));
  } else {
    captured_.append(line);
  }
  captured_.append("\n");
  if (!stopped_ && on_line) on_line(line);
}

}  // namespace quibex
