#pragma once

// Plain replies of commands: a text as a JSON string, a missing text as null, a list of texts as
// an array of strings, a boolean, and null for a command that returns nothing. Text that is not
// valid UTF-8 is written with U+FFFD.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibex {

std::string text_reply(std::string_view text);
std::string optional_text_reply(const std::optional<std::string>& text);
std::string texts_reply(const std::vector<std::string>& texts);
std::string bool_reply(bool value);
std::string null_reply();

}  // namespace quibex
