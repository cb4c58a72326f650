#include "support/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/unicode.hpp"

namespace quibex::json_out {

void append_escaped(std::string& out, std::string_view text, ShortEscapes short_escapes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p != end; ++p) {
    // Skip eight bytes at a time while none needs escaping (no byte below 0x20, no '"', no '\\').
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t slash = w ^ (kOnes * '\\');
      const std::uint64_t special =
          ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
      if (special & kHigh) break;
      p += 8;
    }
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(run, p);
    run = p + 1;
    const bool unicode_bf = short_escapes == ShortEscapes::unicode_bf && (b == '\b' || b == '\f');
    switch (unicode_bf ? 0 : b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(escaped, 6);
      }
    }
  }
  out.append(run, end);
  out += '"';
}

void append_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  if (unicode::is_valid_utf8(text)) return append_escaped(out, text);
  append_escaped(out, unicode::lossy_utf8(text, unicode::Replacement::each_byte));
}

void append_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

void append_null(std::string& out) {
  out += "null";
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ptr);
}

void append_f32(std::string& out, float value) {
  if (!std::isfinite(value)) return append_null(out);
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ptr);
}

void append_f64(std::string& out, double value) {
  if (!std::isfinite(value)) return append_null(out);
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ptr);
}

}  // namespace quibex::json_out
