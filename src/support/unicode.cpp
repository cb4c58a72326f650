/*
 * Checks, repairs, cuts, case-maps, counts and trims UTF-8 text held as bytes. The byte rules live
 * in one place, `sequence_length`: validation, lossy repair, cutting and trimming all ask it
 * whether a sequence is well-formed, and its negative results tell repair how far to skip. Case
 * mapping takes a short path for ASCII and otherwise goes through ICU's UTF-16 strings, repairing
 * ill-formed input on the way. Counting and advancing look only at which bytes are not
 * continuation bytes, so they rely on the caller to pass valid text. No function keeps state
 * between calls.
 */
#include "support/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quibex::unicode {

int sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  int need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The second byte alone rules out bad three-byte forms: after E0 anything below A0 would be an
    // overlong form of a value under U+0800, and after ED anything above 9F would be a surrogate
    // (U+D800 to U+DFFF).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    // The same for four bytes: F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay
    // within U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0 and C1 (overlong only) and F5 to FF start nothing, so each is a bad
    // prefix of one byte.
    return -1;
  }
  int taken = 1;
  for (int k = 0; k < need; ++k) {
    const std::size_t at = i + 1 + k;
    // Text that ends early reports what was taken so far: E4 B8 at the end gives -2.
    if (at >= s.size()) return -taken;
    const std::uint8_t b = byte(at);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return -taken;
    ++taken;
  }
  return taken;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Skip ASCII sixteen bytes at a time.
    while (i + 16 <= n) {
      // Bit k of the mask is the top bit of byte k, so the count of trailing zeros is the distance
      // to the first non-ASCII byte.
      const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
      if (high != 0) {
        i += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(high)));
        break;
      }
      i += 16;
    }
#endif
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      __builtin_memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // The common three-byte form (most CJK text) is checked inline.
    if (b0 >= 0xE1 && b0 <= 0xEC && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
        (p[i + 2] & 0xC0) == 0x80) {
      // E1 to EC put no extra limit on the second byte, unlike E0 and ED, so testing for two
      // continuation bytes is enough here.
      i += 3;
      continue;
    }
    const int len = sequence_length(s, i);
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::size_t whole_characters(std::string_view text, std::size_t limit) {
  if (text.size() > limit) {
    // The text is longer than `limit`, so `text[cut]` can be read. With "a" E4 B8 AD and limit 3,
    // the cut steps back from AD over B8 to E4 and returns 1.
    std::size_t cut = limit;
    while (cut > 0 && is_continuation_byte(static_cast<unsigned char>(text[cut]))) --cut;
    return cut;
  }
  if (text.empty()) return 0;
  const std::size_t last = previous_char_start(text, text.size());
  const auto lead = static_cast<unsigned char>(text[last]);
  // A split character is a lead byte followed by fewer continuation bytes than it announces,
  // all of them fit to follow it: the longest ill-formed prefix then reaches the end.
  const int length = sequence_length(text, last);
  // For "a" E4 B8 the last start is 1 and the length is -2, which reaches the end, so 1 is
  // returned. The lead range matters because a final FF also gives -1 with one byte left, yet it
  // is no split character and must stay.
  if (lead >= 0xC2 && lead <= 0xF4 && length < 0 &&
      static_cast<std::size_t>(-length) == text.size() - last)
    return last;
  return text.size();
}

std::string_view after_cut_character(std::string_view text) {
  for (int i = 0; i < 3 && !text.empty(); ++i) {
    if (!is_continuation_byte(static_cast<unsigned char>(text.front()))) break;
    text.remove_prefix(1);
  }
  return text;
}

std::string lossy_utf8(std::string_view bytes, Replacement replacement) {
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      // `sequence_length` never returns 0, so either choice moves forward and the loop ends.
      i += replacement == Replacement::each_byte ? 1 : static_cast<std::size_t>(-n);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+4E2D, for example, splits into 4, 38 and 2D (hex) and becomes E4 B8 AD.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

icu::UnicodeString from_utf8(std::string_view utf8) {
  if (is_valid_utf8(utf8)) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  }
  const std::string clean = lossy_utf8(utf8);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), clean.size()));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// ASCII text (nearly every file extension) maps the same under the full rules; skip ICU for it.
std::string to_lower(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString text = from_utf8(utf8);
  // The root locale keeps the result independent of the process locale, which could otherwise
  // bring in rules such as the Turkish dotted and dotless i.
  text.toLower(icu::Locale::getRoot());
  return to_utf8(text);
}

std::string to_upper(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  icu::UnicodeString text = from_utf8(utf8);
  text.toUpper(icu::Locale::getRoot());
  return to_utf8(text);
}

bool is_alphanumeric(char32_t c) {
  // The Number mask takes in more than decimal digits: "½" is not alphabetic but counts through
  // it.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
#if defined(__SSE2__)
  // Every byte but a continuation byte (0x80 to 0xBF, -128 to -65 as a signed byte) starts a
  // character. Per-lane counts are summed in bytes for at most 255 blocks, then widened.
  const __m128i last_continuation = _mm_set1_epi8(-65);
  while (i + 16 <= s.size()) {
    __m128i counts = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>((s.size() - i) / 16, 255);
    for (std::size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // The comparison yields -1 in each lane that holds a character start, so subtracting it adds
      // one. A lane gains at most 1 per block, and 255 blocks are the most a byte can count
      // without wrapping.
      counts = _mm_sub_epi8(counts, _mm_cmpgt_epi8(v, last_continuation));
    }
    // This leaves one sum per eight-byte half, at most 8 * 255 = 2040, so reading the low 16 bits
    // of the upper half loses nothing.
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < s.size(); ++i) n += (p[i] & 0xC0) != 0x80;
  return n;
}

std::size_t advance_chars(std::string_view s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t size = s.size();
  // Character i starts at the (i + 1)-th non-continuation byte: stop at the (n + 1)-th.
  std::size_t starts = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Whole blocks first, while they hold no more than the starts still to pass.
  const __m128i last_continuation = _mm_set1_epi8(-65);
  while (i + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i ones = _mm_sub_epi8(_mm_setzero_si128(), _mm_cmpgt_epi8(v, last_continuation));
    const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
    const auto block_starts = static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                              static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    // A block that brings the total to exactly `n` is still passed, since the wanted offset is the
    // next start after it. With n = 16 and 20 ASCII bytes, the block is taken and the loop below
    // returns 16.
    if (starts + block_starts > n) break;
    starts += block_starts;
    i += 16;
  }
#endif
  for (; i < size; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      // Returning at the next start, not at the n-th one, steps over the continuation bytes of the
      // last character: for "éa" and n = 1 the result is 2.
      if (starts == n) return i;
      ++starts;
    }
  }
  return size;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      ++i;
      continue;
    }
    const int len = sequence_length(s, i);
    // `decode_at` reads the following bytes unchecked, so the sequence must be proved whole first.
    if (len < 0) break;
    std::size_t decoded = 0;
    if (!is_white_space(decode_at(s, i, decoded))) break;
    i += decoded;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      --end;
      continue;
    }
    const std::size_t start = previous_char_start(s, end);
    // The sequence must fill the span exactly. For 20 80 the start found is the space, whose
    // length 1 differs from the span of 2, so the stray byte stops the trimming.
    if (sequence_length(s, start) != static_cast<int>(end - start)) break;
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(0, end);
}

}  // namespace quibex::unicode
