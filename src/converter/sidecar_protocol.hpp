#pragma once

// The line protocol spoken with the sidecar, as pure functions and a small state machine that do
// no I/O: building request lines, reading output lines, keeping recent error output, and deciding
// what one waiting request does next. The Asio layer (sidecar_manager.cpp) carries out the
// decisions.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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

inline constexpr std::chrono::seconds kDefaultSilenceLimit{150};
inline constexpr std::size_t kRecentOutputLines = 40;

// The one process-wide counter that numbers sidecar requests and batches; the first number is 1.
inline std::atomic<std::uint64_t> NEXT_REQUEST_ID{1};
// Takes the next number from NEXT_REQUEST_ID.
std::uint64_t next_request_id();

// A request object {v: 1, id, method, params}.
json make_request(std::string id, std::string method, json params);

// The request as one line: compact JSON, keys in ascending byte order at every level, UTF-8 as
// is, then one line feed. Fails with the JSON writer's text (text that is not valid UTF-8).
std::expected<std::string, std::string> serialize_request_line(const json& request);

// {"id":"cancel","method":"cancel","params":{},"v":1} and a line feed.
std::string cancel_line();
// The line telling the sidecar that the request `abandoned_id` is no longer waited for.
std::expected<std::string, std::string> cancel_timeout_line(std::string_view abandoned_id);

// One line read from the sidecar's standard output, decided.
struct RoutedMessage {
  std::string id;
  json message;
};
// The message and its id when the line is a JSON object with a text `id`; nothing for a line to
// drop (blank, not JSON, not an object, no text id). `line` may end with its line feed.
std::optional<RoutedMessage> parse_output_line(std::string_view line);

// The last non-empty lines of the sidecar's error output, oldest first.
class RecentOutput {
 public:
  // Keeps `line` with trailing white space removed, unless nothing is left; drops the oldest
  // line beyond the limit.
  void add(std::string_view line);
  const std::deque<std::string>& lines() const { return lines_; }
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
  // The request is over: remove its pending entry, then write `cancel_timeout` when present,
  // then give `outcome`.
  struct Finish {
    Outcome outcome;
    std::optional<std::string> cancel_timeout;
  };
  using Step = std::variant<Progress, Finish>;

  RequestWait(std::string id, Clock::duration silence_limit);

  const std::string& id() const { return id_; }
  bool finished() const { return finished_; }
  // The point after which the request gives up unless a message arrives.
  Clock::time_point deadline() const { return deadline_; }

  // The request line was written whole at `now`: the silence limit starts.
  void written(Clock::time_point now);
  // Serialising or writing the line failed: ends at once, without a cancel-timeout line.
  Finish write_failed(std::string error_text);
  // A message routed to this request arrived at `now`.
  Step message(json message, Clock::time_point now);
  // The channel closed with nothing left in it: the sidecar's output ended.
  Finish closed(const RecentOutput& recent);
  // The deadline passed without a message.
  Finish silent();

 private:
  Finish abandon(std::string error_text);

  std::string id_;
  Clock::duration silence_limit_;
  Clock::time_point deadline_{};
  bool finished_ = false;
};

}  // namespace quibex
