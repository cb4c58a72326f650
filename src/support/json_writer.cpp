#include "support/json_writer.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quibex::json_out {

namespace {

// Offset of the first byte at or after `p` that needs escaping (below 0x20, '"' or '\\'), or
// `end - p` when none does.
std::size_t clean_run(const char* p, const char* end) {
  const char* const start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned v <= 0x1F exactly when saturating v - 0x1F is zero.
    const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(v, below_space), _mm_setzero_si128());
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return static_cast<std::size_t>(p - start) + std::countr_zero(unsigned(mask));
    p += 16;
  }
#endif
  // Eight bytes at a time while none needs escaping.
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t q = w ^ (kOnes * '"');
    const std::uint64_t b = w ^ (kOnes * '\\');
    const std::uint64_t special =
        ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w);
    if (special & kHigh) break;
    p += 8;
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return static_cast<std::size_t>(p - start);
}

}  // namespace

void append_escaped_body(std::string& out, std::string_view text, ShortEscapes short_escapes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const std::size_t run = clean_run(p, end);
    out.append(p, run);
    p += run;
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p++);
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
}

void append_escaped(std::string& out, std::string_view text, ShortEscapes short_escapes) {
  out += '"';
  append_escaped_body(out, text, short_escapes);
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
