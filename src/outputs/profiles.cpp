#include "outputs/profiles.hpp"

#include <cstdint>
#include <cstring>

namespace quibex::outputs {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p != end; ++p) {
    // Skip eight bytes at a time while none needs escaping (no byte below 0x20, no '"', no '\\').
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t slash = w ^ (kOnes * '\\');
      const std::uint64_t special =
          ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
      if (special & kHigh) break;
      p += 8;
    }
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (b) {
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
  out.append(run, end);
  out += '"';
}

std::string json_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

std::string apply_output_profile(std::string_view markdown, const std::filesystem::path& source,
                                 std::string_view profile, const Clock& clock) {
  if (profile != "obsidian") return std::string(markdown);
  const PathName parts = split_path_name(source);
  const std::string stem = parts.has_name ? parts.stem : "document";
  const std::string file_name = parts.has_name ? parts.file_name : path_text(source);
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
