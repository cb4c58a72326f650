#pragma once

#include <string>
#include <string_view>

namespace quibex::unicode {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as valid UTF-8: every ill-formed sequence (each maximal subpart of one) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Full Unicode case mapping (one character may map to several, e.g. "ß" -> "SS"), with the
// language-neutral rules, whatever the process locale. Ill-formed input is first made lossy.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

}  // namespace quibex::unicode
