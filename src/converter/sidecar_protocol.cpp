/*
 * Turns requests into single JSON lines for the sidecar and its output back into messages. Bytes
 * read go through LineAssembler into lines, read_output_line sorts each line into message, dropped
 * or unreadable, and RequestWait takes the messages, timeouts and stream ends of one request and
 * answers with the next step. Its deadline ties the steps together: written() must set it before
 * silent() reads it, and progress messages push it on. Failures come back as values, either
 * std::expected errors or a Finish.
 */
#include "converter/sidecar_protocol.hpp"

#include <cstring>

#include "support/strict_json.hpp"
#include "support/unicode.hpp"

namespace quibex {

std::uint64_t next_request_id() {
  return NEXT_REQUEST_ID.fetch_add(1);
}

json make_request(std::string id, std::string method, json params) {
  json request = json::object();
  request["v"] = 1;
  request["id"] = std::move(id);
  request["method"] = std::move(method);
  request["params"] = std::move(params);
  return request;
}

std::expected<std::string, std::string> request_id(const json& request) {
  auto it = request.find("id");
  // The type test has to come before get_ref, which throws when the value is not a string.
  if (it == request.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::unexpected(std::string(kRequestWithoutId));
  return it->get<std::string>();
}

std::expected<std::string, std::string> serialize_request_line(const json& request) {
  try {
    // nlohmann::json keeps object keys sorted, so dump() writes them in ascending byte order.
    std::string line = request.dump(-1, ' ', false, json::error_handler_t::strict);
    // dump() escapes line feeds inside strings, so this is the only raw one and the line cannot be
    // split early.
    line.push_back('\n');
    return line;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string cancel_line() {
  // Needs no check: all the texts here are ASCII literals, so the strict writer has nothing to
  // reject.
  return *serialize_request_line(make_request("cancel", "cancel", json::object()));
}

std::expected<std::string, std::string> cancel_timeout_line(std::string_view abandoned_id) {
  json params = json::object();
  params["id"] = std::string(abandoned_id);
  return serialize_request_line(make_request("cancel-timeout", "cancel", std::move(params)));
}

std::string reply_line_too_long(std::size_t limit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // 536870912 divides evenly by 1048576 and gives "512 MiB"; 1500000 does not and gives "1500000
  // bytes".
  std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes";
  return "Sidecar sent a reply line longer than " + size + ". Restart the app.";
}

bool LineAssembler::take_line(std::string& line) {
  // The flags of a finished line are cleared only by the next call, so the caller can still ask
  // cut() after getting true.
  if (line_done_) {
    line_done_ = false;
    cut_ = false;
  }
  if (begin_ >= end_) return false;
  const char* start = buffer_.data() + begin_;
  const void* lf = std::memchr(start, '\n', end_ - begin_);
  // Counts the line feed when there is one: for "ab\ncd" n is 3, and the next call starts at the
  // c.
  std::size_t n = lf != nullptr ? static_cast<const char*>(lf) - start + 1 : end_ - begin_;
  begin_ += n;
  if (!cut_) {
    // Only what fits is kept; once a line is cut, the rest of it is skipped.
    const std::size_t text = lf != nullptr ? n - 1 : n;
    const std::size_t room = line.size() < max_line_ ? max_line_ - line.size() : 0;
    // The line feed is left out of the comparison, so a text of exactly max_line_ bytes stays
    // whole. With a limit of 4 and "ab" already held, "cde\n" has 3 bytes of text for a room of 2:
    // "cd" is added and the line counts as cut.
    if (text <= room) {
      line.append(start, n);
    } else {
      line.append(start, room);
      cut_ = true;
    }
  }
  line_done_ = lf != nullptr;
  return line_done_;
}

std::optional<RoutedMessage> parse_output_line(std::string_view line) {
  std::string_view text = unicode::trim(line);
  if (text.empty()) return std::nullopt;
  // The strict parser keeps numbers written with a fraction or exponent (and -0) as floating
  // point, which the integer fields of the reply records reject; a repeated key keeps its last
  // value.
  auto parsed = strict_json::parse_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json value = std::move(*parsed);
  auto it = value.find("id");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  // Copied, not moved out, so the message passed on still holds its own id member.
  std::string id = it->get<std::string>();
  return RoutedMessage{std::move(id), std::move(value)};
}

OutputLine read_output_line(std::string_view line) {
  if (!unicode::is_valid_utf8(line)) return OutputUnreadable{};
  if (auto routed = parse_output_line(line)) return std::move(*routed);
  return DroppedLine{};
}

void RecentOutput::add(std::string_view line, bool cut) {
  if (cut) line = line.substr(0, unicode::whole_characters(line));
  std::string_view kept = unicode::trim_end(line);
  if (kept.empty()) return;
  // Makes room before adding, so the 41st line pushes out the first.
  if (lines_.size() >= kRecentOutputLines) lines_.pop_front();
  lines_.emplace_back(kept);
  if (cut) lines_.back() += kCutMark;
}

std::string RecentOutput::exit_error() const {
  if (lines_.empty()) return std::string(kSidecarExitedNoOutput);
  std::string text(kSidecarExitedWithOutput);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += lines_[i];
  }
  return text;
}

RequestWait::RequestWait(std::string id, Clock::duration silence_limit)
    : id_(std::move(id)), silence_limit_(silence_limit) {}

void RequestWait::written(Clock::time_point now) {
  deadline_ = now + silence_limit_;
}

RequestWait::Finish RequestWait::write_failed(std::string error_text) {
  return Finish{std::unexpected(std::move(error_text)), std::nullopt};
}

RequestWait::Finish RequestWait::write_timed_out() {
  return Finish{std::unexpected(std::string(kSidecarSilent)), std::nullopt};
}

RequestWait::Step RequestWait::message(json message, Clock::time_point now) {
  auto type = message.find("type");
  if (type != message.end() && type->is_string() &&
      type->get_ref<const std::string&>() == "progress") {
    // The limit measures silence, not total time: with 150 seconds, progress at second 140 moves
    // the deadline to second 290.
    deadline_ = now + silence_limit_;
    return Progress{std::move(message)};
  }
  return Finish{std::move(message), std::nullopt};
}

RequestWait::Finish RequestWait::closed(const RecentOutput& recent) {
  return abandon(recent.exit_error());
}

RequestWait::Finish RequestWait::given_up(std::string reason) {
  return abandon(std::move(reason));
}

// Subtracting the limit from the deadline gives back the moment the wait last began. With a limit
// of 150 and progress at second 100, the deadline is 250: a last output at 100 means frozen, one
// at 180 means alive. An unknown last output is treated as alive.
RequestWait::Finish RequestWait::silent(std::optional<Clock::time_point> last_output) {
  // Only a line read after the wait began shows life: the progress message that began it was
  // read before.
  if (last_output && *last_output <= deadline_ - silence_limit_) {
    return Finish{std::unexpected(std::string(kSidecarSilent)), std::nullopt, true};
  }
  return abandon(std::string(kSidecarSilent));
}

RequestWait::Finish RequestWait::abandon(std::string error_text) {
  std::optional<std::string> line;
  // If the cancel line cannot be built, the request still ends with its error, only without a line
  // to send.
  if (auto built = cancel_timeout_line(id_)) line = std::move(*built);
  return Finish{std::unexpected(std::move(error_text)), std::move(line)};
}

}  // namespace quibex
