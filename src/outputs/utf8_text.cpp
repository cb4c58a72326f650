/*
 * Counts, trims, checks, repairs and case-maps UTF-8 text held in plain byte strings. Counting and
 * advancing only tell continuation bytes from the rest and never decode a character. Checking and
 * repairing share one sequence validator, which gives either the length of a good sequence or the
 * number of bad bytes to skip. Case mapping goes through UTF-16 for ICU unless the text is pure
 * ASCII. No state is kept between calls.
 */
#include "outputs/utf8_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

namespace quibex::outputs {

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // Continuation bytes have the form 10xxxxxx, so counting all others counts characters: C3 A9
  // adds one.
  for (std::size_t i = 0; i < s.size(); ++i) n += (p[i] & 0xC0) != 0x80;
  return n;
}

std::size_t advance_chars(std::string_view s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t size = s.size();
  // Character i starts at the (i + 1)-th non-continuation byte: stop at the (n + 1)-th.
  std::size_t starts = 0;
  std::size_t i = 0;
  // Whole words first: a word holds 8 minus its continuation bytes of character starts.
  while (i + 8 <= size) {
    std::uint64_t w;
    __builtin_memcpy(&w, p + i, 8);
    // A continuation byte has bit 7 set and bit 6 clear. The shift brings each byte's bit 6 under
    // its bit 7, so the mask keeps one bit per continuation byte; bits carried in from a
    // neighbouring byte land in bit 0 and are masked off.
    const std::uint64_t continuation = w & ~(w << 1) & 0x8080808080808080ULL;
    const auto word_starts = static_cast<std::size_t>(8 - __builtin_popcountll(continuation));
    // A word that brings the count to exactly n may still be skipped, since the wanted start comes
    // after it. With n = 3 and eight ASCII letters the word has 8 starts, so the byte loop takes
    // over and returns 3.
    if (starts + word_starts > n) break;
    starts += word_starts;
    i += 8;
  }
  for (; i < size; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      if (starts == n) return i;
      ++starts;
    }
  }
  // With n or fewer characters in the text there is no later start, and the result is the end of
  // the text.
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
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, i, len))) break;
    i += len;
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
    // A non-ASCII space takes several bytes, U+3000 for one takes three, so the whole character is
    // decoded and dropped at once.
    const std::size_t start = previous_char_start(s, end);
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(0, end);
}

namespace {

// Length of the valid sequence at `i`, or 0 with `bad` set to the length of the maximal
// invalid subpart to replace.
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[i];
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Four lead bytes narrow the range of the second byte. The raised lower bounds after E0 and F0
    // rule out overlong forms; the lowered upper bounds rule out surrogates after ED and values
    // above U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 and above cannot start a sequence; bad stays 1.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= n) {
      // The text ends inside the sequence: a final E2 82 gives bad = 2 and is replaced as one
      // unit.
      bad = k;
      return 0;
    }
    const unsigned char b = p[i + k];
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, as it may start the next character: for E2 41 bad is 1
      // and 41 is read afresh.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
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
      i += 3;
      continue;
    }
    // E0 and ED come here too, because their second byte has a narrower range than the inline test
    // checks.
    std::size_t bad = 0;
    const std::size_t len = valid_sequence_length(s, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t len = valid_sequence_length(s, i, bad);
    if (len == 0) {
      // U+FFFD in UTF-8, one for each invalid subpart.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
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
    // U+20AC takes this branch and becomes E2 82 AC.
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

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view s, CaseMap map) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // Called without a buffer, ICU only measures and reports an overflow in the status. The status
  // must be reset before the next call, since ICU functions do nothing when handed a failure.
  u_strFromUTF8(nullptr, 0, &units, s.data(), static_cast<int32_t>(s.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> source(static_cast<std::size_t>(units) + 1);
  u_strFromUTF8(source.data(), units + 1, nullptr, s.data(), static_cast<int32_t>(s.size()),
                &status);
  // Malformed UTF-8 ends here, and the text comes back unchanged.
  if (U_FAILURE(status)) return std::string(s);
  status = U_ZERO_ERROR;
  // The mapped text is measured separately because its length can differ: ß becomes SS in upper
  // case.
  const int32_t mapped_units = map(nullptr, 0, source.data(), units, "", &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> mapped(static_cast<std::size_t>(mapped_units) + 1);
  map(mapped.data(), mapped_units + 1, source.data(), units, "", &status);
  if (U_FAILURE(status)) return std::string(s);
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &bytes, mapped.data(), mapped_units, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  // The buffer has no room for a terminator, which ICU reports as a warning that U_FAILURE does
  // not count.
  u_strToUTF8(out.data(), bytes, nullptr, mapped.data(), mapped_units, &status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

}  // namespace

std::string to_lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  return map_case(s, u_strToLower);
}

std::string to_upper(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  return map_case(s, u_strToUpper);
}

bool is_alphanumeric(char32_t c) {
  // The number mask covers letter-like and other numbers besides decimal digits, so ½ counts as
  // well.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

}  // namespace quibex::outputs
