#include "converter/sidecar_protocol.hpp"

#include "support/strict_json.hpp"

namespace quibex {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t decode_at(std::string_view s, std::size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int i = 1; i < len && pos + i < s.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += len;
  return c;
}

}  // namespace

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

std::expected<std::string, std::string> serialize_request_line(const json& request) {
  try {
    // nlohmann::json keeps object keys sorted, so dump() writes them in ascending byte order.
    std::string line = request.dump(-1, ' ', false, json::error_handler_t::strict);
    line.push_back('\n');
    return line;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string cancel_line() {
  return *serialize_request_line(make_request("cancel", "cancel", json::object()));
}

std::expected<std::string, std::string> cancel_timeout_line(std::string_view abandoned_id) {
  json params = json::object();
  params["id"] = std::string(abandoned_id);
  return serialize_request_line(make_request("cancel-timeout", "cancel", std::move(params)));
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    char32_t min;
    char32_t c;
    if ((b & 0xE0) == 0xC0) {
      len = 2, min = 0x80, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, min = 0x800, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, c = b & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode_space_end(std::string_view text) {
  std::size_t pos = 0, keep = 0;
  while (pos < text.size()) {
    char32_t c = decode_at(text, pos);
    if (!is_white_space(c)) keep = pos;
  }
  return text.substr(0, keep);
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    if (!is_white_space(decode_at(text, pos))) {
      pos = start;
      break;
    }
  }
  return trim_unicode_space_end(text.substr(std::min(pos, text.size())));
}

std::optional<RoutedMessage> parse_output_line(std::string_view line) {
  std::string_view text = trim_unicode_space(line);
  if (text.empty()) return std::nullopt;
  // The strict parser keeps numbers written with a fraction or exponent (and -0) as floating
  // point, which the integer fields of the reply records reject; a repeated key keeps its last
  // value.
  auto parsed = strict_json::parse_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json value = std::move(*parsed);
  auto it = value.find("id");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  std::string id = it->get<std::string>();
  return RoutedMessage{std::move(id), std::move(value)};
}

void RecentOutput::add(std::string_view line) {
  std::string_view kept = trim_unicode_space_end(line);
  if (kept.empty()) return;
  if (lines_.size() >= kRecentOutputLines) lines_.pop_front();
  lines_.emplace_back(kept);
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
  finished_ = true;
  return Finish{std::unexpected(std::move(error_text)), std::nullopt};
}

RequestWait::Step RequestWait::message(json message, Clock::time_point now) {
  auto type = message.find("type");
  if (type != message.end() && type->is_string() &&
      type->get_ref<const std::string&>() == "progress") {
    deadline_ = now + silence_limit_;
    return Progress{std::move(message)};
  }
  finished_ = true;
  return Finish{std::move(message), std::nullopt};
}

RequestWait::Finish RequestWait::closed(const RecentOutput& recent) {
  return abandon(recent.exit_error());
}

RequestWait::Finish RequestWait::silent() {
  return abandon(std::string(kSidecarSilent));
}

RequestWait::Finish RequestWait::abandon(std::string error_text) {
  finished_ = true;
  std::optional<std::string> line;
  if (auto built = cancel_timeout_line(id_)) line = std::move(*built);
  return Finish{std::unexpected(std::move(error_text)), std::move(line)};
}

}  // namespace quibex
