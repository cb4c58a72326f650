/*
 * Puts an Obsidian front matter block before the Markdown, or returns the Markdown unchanged for
 * every other profile.
 */
#include "outputs/profiles.hpp"

#include "support/json_writer.hpp"

namespace quibex::outputs {

std::string json_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  json_out::append_escaped(out, text);
  return out;
}

std::string apply_output_profile(std::string_view markdown, const std::filesystem::path& source,
                                 std::string_view profile, const Clock& clock) {
  if (profile != "obsidian") return std::string(markdown);
  const PathName parts = split_path_name(source);
  const std::string stem = parts.has_name ? parts.stem : "document";
  const std::string file_name = parts.has_name ? parts.file_name : path_text(source);
  // A JSON string literal is also a valid double-quoted YAML scalar, so a stem holding a colon, a
  // hash or a quote cannot break the front matter. The same holds for the source name below.
  const std::string title = json_string_literal(stem);

  std::string out;
  out.reserve(markdown.size() + 256);
  out += "---\ntitle: ";
  out += title;
  out += "\naliases:\n  - ";
  out += title;
  out += "\nsource: ";
  out += json_string_literal(file_name);
  out += "\ncreated: ";
  out += format_utc_date(clock);
  out += "\ntags:\n  - quibex\n  - imported\nquibex_profile: obsidian\n---\n\n";
  out += markdown;
  return out;
}

}  // namespace quibex::outputs
