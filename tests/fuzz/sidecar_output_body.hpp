#pragma once

// One fuzz input as the sidecar's standard output: cut into lines through the reader's buffer,
// routed to the waiting requests, each routed message decided by a request's wait and read by
// the reply readers. Shared by the libFuzzer target and the bounded random-input unit test.
// Returns an empty text when every property held, else what broke.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "converter/reply_records.hpp"
#include "converter/sidecar_protocol.hpp"
#include "support/unicode.hpp"

namespace quibex::fuzz {

// `stream` read through a LineAssembler as the reader does, in reads of at most `read_size`
// bytes (never more than the buffer holds).
inline std::vector<std::string> cut_lines(std::string_view stream, std::size_t read_size) {
  LineAssembler assembler;
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  for (;;) {
    while (assembler.take_line(line)) lines.push_back(std::exchange(line, {}));
    if (at == stream.size()) break;
    std::size_t n = std::min({read_size, assembler.space_size(), stream.size() - at});
    std::copy_n(stream.data() + at, n, assembler.space());
    assembler.filled(n);
    at += n;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

inline std::string check_lines(std::string_view stream, const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) return "an empty line";
    std::size_t lf = l.find('\n');
    bool last = i + 1 == lines.size();
    if (lf != std::string::npos && lf + 1 != l.size()) return "a line feed inside a line";
    if (lf == std::string::npos && !last) return "a line without its line feed before the end";
    joined += l;
  }
  if (joined != stream) return "the lines do not give back the stream";
  return {};
}

// Every reader a caller uses, on the members it reads and on the message itself: a failure
// always has a text, and the lenient error reader agrees with the strict one.
inline std::string check_replies(const json& message) {
  static const json kNull;
  auto member = [&](const char* key) -> const json& {
    auto it = message.find(key);
    return it == message.end() ? kNull : *it;
  };
  for (const json* value : {&message, &member("result"), &member("error")}) {
    std::vector<std::string> errors;
    auto note = [&](const auto& read) {
      if (!read) errors.push_back(read.error());
    };
    note(parse_ipc_error(*value));
    note(parse_convert_result(*value));
    note(parse_cleanup_result(*value));
    note(parse_health_report(*value));
    note(parse_capabilities_report(*value));
    note(parse_provider_check_result(*value));
    for (const std::string& e : errors)
      if (e.empty()) return "a reader failed without a text";
  }
  const json& error = member("error");
  bool lenient = ipc_error_from_value(&error).has_value();
  if (lenient != parse_ipc_error(error).has_value())
    return "the lenient and the strict error readers disagree";
  return {};
}

struct Waiter {
  int index;
};

inline std::string check_sidecar_output(std::string_view input) {
  using Clock = RequestWait::Clock;
  // The reader's own cut, and cuts at read sizes the input chooses, give the same lines.
  std::vector<std::string> lines = cut_lines(input, kOutputReadBuffer);
  if (std::string broken = check_lines(input, lines); !broken.empty()) return broken;
  std::size_t small = input.empty() ? 1 : 1 + static_cast<unsigned char>(input[0]) % 61;
  if (cut_lines(input, small) != lines) return "the lines depend on the read size";

  // A line several times longer than the buffer arrives whole.
  std::string body(input.substr(0, input.find('\n')));
  if (!body.empty()) {
    std::string long_line;
    while (long_line.size() <= 2 * kOutputReadBuffer) long_line += body;
    long_line += '\n';
    auto cut = cut_lines(long_line + "x", kOutputReadBuffer - small);
    if (cut.size() != 2 || cut[0] != long_line || cut[1] != "x")
      return "a line longer than the buffer was not put together";
  }

  const std::array<std::string, 4> ids = {"1", "7", "batch-3", "cleanup-4"};
  RequestRouter<Waiter> router;
  for (int i = 0; i < static_cast<int>(ids.size()); ++i) (void)router.add(ids[i], Waiter{i});

  for (const std::string& line : lines) {
    OutputLine read = read_output_line(line);
    if (std::holds_alternative<OutputUnreadable>(read) == unicode::is_valid_utf8(line))
      return "a line judged unreadable although it is UTF-8, or the reverse";
    auto* routed = std::get_if<RoutedMessage>(&read);
    if (routed == nullptr) continue;
    auto id = routed->message.find("id");
    if (!routed->message.is_object() || id == routed->message.end() || !id->is_string() ||
        id->get_ref<const std::string&>() != routed->id)
      return "a routed message does not carry its id";

    Waiter* waiter = router.waiting(routed->id);
    auto known = std::find(ids.begin(), ids.end(), routed->id);
    if ((waiter != nullptr) != (known != ids.end())) return "routed to a request that never waited";
    if (waiter != nullptr && waiter->index != known - ids.begin())
      return "routed to another request";

    RequestWait wait(routed->id, std::chrono::seconds(150));
    wait.written(Clock::time_point{});
    auto type = routed->message.find("type");
    bool progress = type != routed->message.end() && type->is_string() &&
                    type->get_ref<const std::string&>() == "progress";
    auto step = wait.message(routed->message, Clock::time_point{});
    if (std::holds_alternative<RequestWait::Progress>(step) != progress)
      return "progress told from the final reply by something but its type";
    if (auto* finish = std::get_if<RequestWait::Finish>(&step)) {
      if (!finish->outcome || *finish->outcome != routed->message)
        return "a final reply was not given unchanged";
    }
    if (std::string broken = check_replies(routed->message); !broken.empty()) return broken;
  }
  if (router.end_of_stream().size() != ids.size() || router.size() != 0)
    return "the end of the stream did not release every waiting request";
  return {};
}

}  // namespace quibex::fuzz
