#pragma once

// The line protocol spoken with the sidecar, as pure functions and small state machines that do
// no I/O: building request lines, cutting output into lines, routing them to the waiting
// requests, keeping recent error output, and deciding what one waiting request does next. The
// Asio layer (sidecar_manager.cpp) carries out the decisions.

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quibex {

using json = nlohmann::json;

// Texts of the request operation's failures.
inline constexpr std::string_view kSidecarNotRunning =
    "Sidecar is not running. Run the health check first.";
inline constexpr std::string_view kSidecarSilent =
    "Sidecar went silent for 150 seconds. Restart the app.";
inline constexpr std::string_view kSidecarExitedNoOutput =
    "Sidecar exited unexpectedly. Restart the app.";
inline constexpr std::string_view kSidecarExitedWithOutput =
    "Sidecar exited unexpectedly. Recent output:\n";
inline constexpr std::string_view kRequestWithoutId = "Sidecar request has no id.";
// Why a line could not be written: the sidecar left its standard input unread for the silence
// limit, so a line may stand half written in the pipe and nothing more can be sent.
inline constexpr std::string_view kSidecarInputStalled = "Sidecar stopped reading its input";

inline constexpr std::chrono::seconds kDefaultSilenceLimit{150};
inline constexpr std::size_t kRecentOutputLines = 40;
// The buffer through which the sidecar's output streams are read.
inline constexpr std::size_t kOutputReadBuffer = 8192;
// The most bytes of one standard-output line (line feed aside). A converted document travels
// in one reply line, so this lies far above any real reply; a longer line means the sidecar is
// broken, and holding it whole would cost its size twice over in memory.
inline constexpr std::size_t kMaxReplyLine = std::size_t{512} << 20;
// The most bytes kept of one error-output line; the rest of a longer line is skipped unread.
inline constexpr std::size_t kErrorLineLimit = 4096;
// Appended to an error-output line that was cut.
inline constexpr std::string_view kCutMark = "\xE2\x80\xA6";  // U+2026, the ellipsis

// The one process-wide counter that numbers sidecar requests and batches; the first number is 1.
inline std::atomic<std::uint64_t> NEXT_REQUEST_ID{1};
// Takes the next number from NEXT_REQUEST_ID.
std::uint64_t next_request_id();

// A request object {v: 1, id, method, params}.
json make_request(std::string id, std::string method, json params);

// The id a request waits under: its `id` member, which must be a non-empty text. A request
// without one is refused, since its replies could not be told from lines that name no request.
std::expected<std::string, std::string> request_id(const json& request);

// The request as one line: compact JSON, keys in ascending byte order at every level, UTF-8 as
// is, then one line feed. Fails with the JSON writer's text (text that is not valid UTF-8).
std::expected<std::string, std::string> serialize_request_line(const json& request);

// {"id":"cancel","method":"cancel","params":{},"v":1} and a line feed.
std::string cancel_line();
// The line telling the sidecar that the request `abandoned_id` is no longer waited for.
std::expected<std::string, std::string> cancel_timeout_line(std::string_view abandoned_id);

// The error of the requests waiting when the sidecar wrote a standard-output line longer than
// `limit` bytes: "Sidecar sent a reply line longer than 512 MiB. Restart the app." (the limit in
// MiB when it is a whole number of them, else in bytes).
std::string reply_line_too_long(std::size_t limit);

// Cuts a stream read in chunks through a fixed buffer into lines. A line may be longer than the
// buffer: it is put together in the caller's line buffer. At most `max_line` bytes of one line
// (its line feed aside) are put there; the rest of a longer line is skipped up to its line feed,
// and cut() tells.
class LineAssembler {
 public:
  explicit LineAssembler(std::size_t max_line = std::numeric_limits<std::size_t>::max())
      : max_line_(max_line) {}
  // Where the next read goes; only asked for once the buffered bytes are used up.
  char* space() { return buffer_.data(); }
  std::size_t space_size() const { return buffer_.size(); }
  // `n` bytes were read into space().
  void filled(std::size_t n) {
    begin_ = 0;
    end_ = n;
  }
  // Moves buffered bytes to the end of `line`, up to and including the next line feed. True when
  // that completed the line; false when the buffer ran out first (read more, then call again).
  // The caller empties `line` before each new line. A cut line gets no line feed.
  bool take_line(std::string& line);
  // Whether the line being put together, or the one just completed, was longer than the limit:
  // `line` then holds its first `max_line` bytes, which may end inside a character.
  bool cut() const { return cut_; }

 private:
  std::array<char, kOutputReadBuffer> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
  std::size_t max_line_;
  bool cut_ = false;
  bool line_done_ = false;  // the last call completed a line: the next one starts a new line
};

// One line read from the sidecar's standard output, decided.
struct RoutedMessage {
  std::string id;
  json message;
};
// The message and its id when the line is a JSON object with a text `id`; nothing for a line to
// drop (blank, not JSON, not an object, no text id). `line` may end with its line feed.
std::optional<RoutedMessage> parse_output_line(std::string_view line);

// A line that is no message (blank, not JSON, not an object, no text id): dropped.
struct DroppedLine {};
// Bytes that are not UTF-8: the stream is treated as ended.
struct OutputUnreadable {};
using OutputLine = std::variant<RoutedMessage, DroppedLine, OutputUnreadable>;
// What a line of standard output is, decided without the pending table (so it can be done
// outside the table's lock).
OutputLine read_output_line(std::string_view line);

// The pending table: the requests waiting for messages, by id, each with its sink (the sending
// end of its channel). The request operation adds and removes its own entry; the reader of
// standard output looks entries up and, at the end of the stream, empties the table. No I/O:
// the caller carries out what it gives back (sends to a sink, releases sinks).
template <typename Sink>
class RequestRouter {
 public:
  // Tells one registration from another under the same id.
  using Ticket = std::uint64_t;

  struct Added {
    Ticket ticket;
    // The sink of an entry that was under the same id: releasing it ends that request's wait.
    std::optional<Sink> replaced;
  };

  Added add(std::string id, Sink sink) {
    Ticket ticket = next_ticket_++;
    auto it = entries_.find(id);
    if (it == entries_.end()) {
      entries_.emplace(std::move(id), Entry{ticket, std::move(sink)});
      return Added{ticket, std::nullopt};
    }
    std::optional<Sink> replaced = std::move(it->second.sink);
    it->second = Entry{ticket, std::move(sink)};
    return Added{ticket, std::move(replaced)};
  }

  // Removes the entry under `id` if it is still the one registered with `ticket` (a later
  // request with the same id may have taken the id over); gives its sink.
  std::optional<Sink> remove(const std::string& id, Ticket ticket) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.ticket != ticket) return std::nullopt;
    std::optional<Sink> sink = std::move(it->second.sink);
    entries_.erase(it);
    return sink;
  }

  // The sink of the request waiting for `id` (exact comparison), or nothing: the message is
  // dropped. The entry stays.
  Sink* waiting(const std::string& id) {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second.sink;
  }

  // The stream is over: every entry goes, and releasing the sinks given back tells each waiting
  // request that no message will come.
  std::vector<Sink> end_of_stream() {
    std::vector<Sink> released;
    released.reserve(entries_.size());
    for (auto& [id, entry] : entries_) released.push_back(std::move(entry.sink));
    entries_.clear();
    return released;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Ticket ticket;
    Sink sink;
  };
  std::unordered_map<std::string, Entry> entries_;
  Ticket next_ticket_ = 1;
};

// The last non-empty lines of the sidecar's error output, oldest first.
class RecentOutput {
 public:
  // Keeps `line` with trailing white space removed, unless nothing is left; drops the oldest
  // line beyond the limit. A line the reader `cut` at kErrorLineLimit bytes loses a character
  // the cut split and is kept with kCutMark appended.
  void add(std::string_view line, bool cut = false);
  // The exit error text: the kept lines after the header, or the restart advice when none.
  std::string exit_error() const;

 private:
  std::deque<std::string> lines_;
};

// What one request does between writing its line and giving its answer. Feed it the events the
// I/O layer sees; it says what to do next.
class RequestWait {
 public:
  using Clock = std::chrono::steady_clock;
  using Outcome = std::expected<json, std::string>;

  // Call the caller's progress hook with this message and keep waiting until `deadline()`.
  struct Progress {
    json message;
  };
  // The request is over: when `sidecar_frozen`, kill the sidecar and end the other requests
  // waiting on it; then remove its pending entry, write `cancel_timeout` when present, and give
  // `outcome`.
  struct Finish {
    Outcome outcome;
    std::optional<std::string> cancel_timeout;
    bool sidecar_frozen = false;
  };
  using Step = std::variant<Progress, Finish>;

  RequestWait(std::string id, Clock::duration silence_limit);

  // The point after which the request gives up unless a message arrives.
  Clock::time_point deadline() const { return deadline_; }

  // The request line was written whole at `now`: the silence limit starts.
  void written(Clock::time_point now);
  // Serialising or writing the line failed: ends at once, without a cancel-timeout line.
  Finish write_failed(std::string error_text);
  // The line could not be written within the silence limit (the sidecar does not read its
  // input): ends with the silence text, without a cancel-timeout line, which could not go
  // through either.
  Finish write_timed_out();
  // A message routed to this request arrived at `now`.
  Step message(json message, Clock::time_point now);
  // The channel closed with nothing left in it: the sidecar's output ended.
  Finish closed(const RecentOutput& recent);
  // The channel closed because the sidecar's output was given up for `reason` (a line too
  // long): ends with that text.
  Finish given_up(std::string reason);
  // The deadline passed without a message. `last_output` is when the sidecar last wrote a line
  // of any kind to its standard output, when that is known of the process this request was sent
  // to. If it wrote none since the wait began, it answers nobody: it is frozen (stopped by a
  // signal, deadlocked), and every later request would wait out the limit in turn, so it is to
  // be replaced. No cancel-timeout line is written to it then; a sidecar that still answers
  // other requests is kept and told.
  Finish silent(std::optional<Clock::time_point> last_output = std::nullopt);

 private:
  Finish abandon(std::string error_text);

  std::string id_;
  Clock::duration silence_limit_;
  Clock::time_point deadline_{};
};

}  // namespace quibex
