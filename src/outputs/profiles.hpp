#pragma once

// Output profiles: plain Markdown and the Obsidian note with front matter.

#include <filesystem>
#include <string>
#include <string_view>

#include "outputs/naming.hpp"

namespace quibex::outputs {

// The text as a JSON string literal: quotes around it, '"' and '\' escaped, characters below
// U+0020 as \b \f \n \r \t or \u00xx, everything else unescaped.
std::string json_string_literal(std::string_view text);

// The output text of a "standard" or "obsidian" profile; any other profile leaves the
// Markdown unchanged.
std::string apply_output_profile(std::string_view markdown, const std::filesystem::path& source,
                                 std::string_view profile, const Clock& clock = {});

}  // namespace quibex::outputs
