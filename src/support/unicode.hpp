#pragma once

// UTF-8 text helpers. Text is held as UTF-8 bytes; a "character" is a Unicode scalar value.
// Functions documented as taking valid UTF-8 do not check it: validate or repair first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quibex::unicode {

// Length of the well-formed sequence starting at byte `i` of `bytes`, or the length of its
// longest ill-formed prefix as a negative number (at least -1), following the Unicode "maximal
// subpart" practice.
int sequence_length(std::string_view bytes, std::size_t i);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// How much of an ill-formed sequence one U+FFFD stands for.
enum class Replacement {
  maximal_subpart,  // the Unicode recommended practice: "\xE4\xB8" becomes one U+FFFD
  each_byte,        // every byte that starts no well-formed sequence: "\xE4\xB8" becomes two
};

// `bytes` as valid UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes,
                       Replacement replacement = Replacement::maximal_subpart);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

// Full Unicode case mapping (one character may map to several, e.g. "ß" -> "SS"), with the
// language-neutral rules, whatever the process locale. Ill-formed input is first made lossy.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// Letters and digits of every script: the Alphabetic property or a Number general category.
bool is_alphanumeric(char32_t c);

// The Unicode White_Space characters.
constexpr bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

constexpr bool is_ascii_white_space(unsigned char b) {
  return b == 0x20 || (b >= 0x09 && b <= 0x0D);
}

constexpr bool is_continuation_byte(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Decodes the character starting at byte `i` of valid UTF-8; `length` receives its byte length.
inline char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  if (b0 < 0xE0) {
    length = 2;
    return (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
  }
  if (b0 < 0xF0) {
    length = 3;
    return (char32_t(b0 & 0x0F) << 12) |
           (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3F);
  }
  length = 4;
  return (char32_t(b0 & 0x07) << 18) |
         (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
         (char32_t(static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) |
         (static_cast<unsigned char>(s[i + 3]) & 0x3F);
}

// Byte index of the start of the character that ends just before byte `end` (end > 0).
inline std::size_t previous_char_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && is_continuation_byte(static_cast<unsigned char>(s[i]))) --i;
  return i;
}

// Cutting text at a byte limit without splitting a character. The text may hold ill-formed bytes
// of its own: these keep a cut from making more, and leave the rest as it is.
//
// The length of the longest prefix of `text`, at most `limit` bytes, that does not end inside a
// character. Where `text` goes on past `limit`, the byte after the cut tells: when it is a
// continuation byte, the prefix ends before the last byte that is not one (0 when there is
// none). Where `text` ends within `limit` (it is itself what a cut left), only a character split
// at its end goes: the start of a well-formed sequence that lacks its last bytes. Anything else
// stays, ill-formed bytes too.
std::size_t whole_characters(std::string_view text, std::size_t limit = std::string_view::npos);

// `text` without the continuation bytes at its start, which belong to a character whose first
// byte a cut left off (a character has at most three of them).
std::string_view after_cut_character(std::string_view text);

// Number of characters in valid UTF-8 `s`.
std::size_t count_chars(std::string_view s);

// Byte offset just after the first `n` characters of valid UTF-8 `s` (s.size() when it holds
// fewer).
std::size_t advance_chars(std::string_view s, std::size_t n);

// `s` without leading / trailing White_Space characters. Trimming stops at an ill-formed
// sequence, so any input is safe.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

// `s` without the spaces and tabs at either end.
constexpr std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The ASCII letters and their cases; every other byte is no letter and keeps its value. Unlike
// <cctype>, these never depend on the process's locale.
constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// ASCII case-insensitive comparison of `s` with the lower-case pattern `lower`.
constexpr bool equals_ascii_ci(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (ascii_lower(s[i]) != lower[i]) return false;
  }
  return true;
}
// The same for the start, and for the end, of `s`.
constexpr bool starts_with_ascii_ci(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && equals_ascii_ci(s.substr(0, lower.size()), lower);
}
constexpr bool ends_with_ascii_ci(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && equals_ascii_ci(s.substr(s.size() - lower.size()), lower);
}

}  // namespace quibex::unicode
