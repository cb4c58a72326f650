#include "support/unicode.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quibex::unicode {
namespace {

// Length of the well-formed sequence starting at `i`, or the length of its longest ill-formed
// prefix as a negative number (at least -1), following the Unicode "maximal subpart" practice.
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
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  int taken = 1;
  for (int k = 0; k < need; ++k) {
    const std::size_t at = i + 1 + k;
    if (at >= s.size()) return -taken;
    const std::uint8_t b = byte(at);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return -taken;
    ++taken;
  }
  return taken;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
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

}  // namespace quibex::unicode
