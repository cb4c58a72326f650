/*
 * Escapes text and formats numbers for Writer. Each writer first asks item or append for room for
 * its worst case and then writes in place without further checks, so the sizes given here must be
 * true upper bounds. string repairs invalid UTF-8 before valid_string escapes it, and long texts
 * pass through string_part in windows.
 */
#include "support/json_writer.hpp"

#include <algorithm>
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

// Takes an unsigned char because a negative char, from a byte of 0x80 or above, would count as
// below 0x20.
constexpr bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

char* write_escape(char* d, unsigned char b, ShortEscapes short_escapes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool unicode_bf = short_escapes == ShortEscapes::unicode_bf && (b == '\b' || b == '\f');
  char letter = 0;
  switch (unicode_bf ? 0 : b) {
    case '"':
      letter = '"';
      break;
    case '\\':
      letter = '\\';
      break;
    case '\b':
      letter = 'b';
      break;
    case '\f':
      letter = 'f';
      break;
    case '\n':
      letter = 'n';
      break;
    case '\r':
      letter = 'r';
      break;
    case '\t':
      letter = 't';
      break;
    default: {
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      std::memcpy(d, escaped, 6);
      return d + 6;
    }
  }
  d[0] = '\\';
  d[1] = letter;
  return d + 2;
}

// Writes `text` escaped at `d`, which has room for six bytes per byte of it; returns the end.
char* escape_into(char* d, std::string_view text, ShortEscapes short_escapes) {
  const char* p = text.data();
  const char* const end = p + text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  // At least 16 bytes of text remain, so at least 96 bytes of room do too, and the full store
  // stays in bounds.
  while (end - p >= 16) {
    // Copy sixteen bytes whatever they hold, then keep those before the first one to escape.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    // Unsigned v <= 0x1F exactly when saturating v - 0x1F is zero.
    const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(v, below_space), _mm_setzero_si128());
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask == 0) {
      p += 16;
      d += 16;
      continue;
    }
    // Bit i of the mask stands for byte i. If the first quote is the third byte, `clean` is 2:
    // both pointers advance by 2 and the escape overwrites the quote already copied.
    const int clean = std::countr_zero(mask);
    p += clean;
    d += clean;
    d = write_escape(d, static_cast<unsigned char>(*p++), short_escapes);
  }
#endif
  // Handles the last bytes, fewer than 16, or the whole text without SSE2.
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (needs_escape(c)) {
      d = write_escape(d, c, short_escapes);
    } else {
      *d++ = static_cast<char>(c);
    }
  }
  return d;
}

}  // namespace

namespace {

constexpr bool is_clean(std::string_view text) {
  for (const char c : text) {
    if (needs_escape(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Texts escaped in one go; longer ones a window at a time, so that the room asked for (six bytes
// per byte at worst) stays small.
constexpr std::size_t kWindow = 4096;

}  // namespace

Writer& Writer::valid_string(std::string_view v) {
  if (v.size() > kWindow) return begin_string().string_part(v).end_string();
  // Six bytes for each byte of text, plus the two quotes.
  item(6 * v.size() + 2, [&](char* p) {
    *p++ = '"';
    // A short text is tested first and copied if nothing needs escaping; otherwise escape_into
    // tests and copies in one pass.
    p = v.size() <= 32 && is_clean(v) ? copy(p, v) : escape_into(p, v, ShortEscapes::standard);
    *p++ = '"';
    return p;
  });
  return *this;
}

Writer& Writer::string_part(std::string_view text, ShortEscapes short_escapes) {
  // A window may end inside a multi-byte character; this is harmless because such bytes are copied
  // unchanged and the windows join up again.
  for (std::size_t done = 0; done < text.size(); done += kWindow) {
    const std::string_view window = text.substr(done, kWindow);
    append(6 * window.size(), [&](char* p) { return escape_into(p, window, short_escapes); });
  }
  return *this;
}

Writer& Writer::key_text(std::string_view name) {
  string(name);
  out_ += indent_ ? ": " : ":";
  // Set after string(), whose own item clears the flag; set earlier, the value would get a comma.
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view v) {
  if (unicode::is_valid_utf8(v)) return valid_string(v);
  return valid_string(unicode::lossy_utf8(v, unicode::Replacement::each_byte));
}

Writer& Writer::u64(std::uint64_t v) {
  // The largest value, 18446744073709551615, has exactly 20 digits.
  item(20, [v](char* p) { return std::to_chars(p, p + 20, v).ptr; });
  return *this;
}

Writer& Writer::i64(std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters with its sign.
  item(20, [v](char* p) { return std::to_chars(p, p + 20, v).ptr; });
  return *this;
}

Writer& Writer::f32(float v) {
  if (!std::isfinite(v)) return null();
  // Formatted as a float: widened to double, 0.1f would come out as 0.10000000149011612.
  item(32, [v](char* p) { return std::to_chars(p, p + 32, v).ptr; });
  return *this;
}

Writer& Writer::f64(double v) {
  if (!std::isfinite(v)) return null();
  // The longest shortest form takes 24 characters, as in -2.2250738585072014e-308.
  item(32, [v](char* p) { return std::to_chars(p, p + 32, v).ptr; });
  return *this;
}

void append_escaped(std::string& out, std::string_view text, ShortEscapes short_escapes) {
  // A new Writer starts with no previous item, so no comma is added whatever `out` already holds.
  Writer(out).begin_string().string_part(text, short_escapes).end_string();
}

void append_string(std::string& out, std::string_view text) {
  Writer(out).string(text);
}

}  // namespace quibex::json_out
