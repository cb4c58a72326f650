/*
 * Pins down how strings are quoted as JSON and what front matter the obsidian profile puts before
 * a Markdown body. The date in it comes from a clock passed as an argument, so tests comparing the
 * head of the output hand in a fixed one. Other profile names must return the body as it came.
 */
#include "outputs/profiles.hpp"

#include <gtest/gtest.h>

namespace quibex::outputs {
namespace {

using namespace std::chrono;

Clock march_first() {
  // Midnight UTC, so the expected 2026-03-01 holds while the date is taken in UTC; local time west
  // of it would give 2026-02-28.
  return [] { return system_clock::time_point(sys_days{year{2026} / 3 / 1}); };
}

TEST(JsonStringLiteral, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(json_string_literal(""), "\"\"");
  EXPECT_EQ(json_string_literal("Team \"A\" notes"), "\"Team \\\"A\\\" notes\"");
  EXPECT_EQ(json_string_literal("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(json_string_literal("\b\f\n\r\t"), "\"\\b\\f\\n\\r\\t\"");
  // The explicit length keeps the leading NUL, where a plain C string would end; 0x7f stays raw
  // because JSON demands escapes only for control characters below 0x20.
  EXPECT_EQ(json_string_literal(std::string("\x00\x01\x1f\x7f", 4)),
            "\"\\u0000\\u0001\\u001f\x7f\"");
  EXPECT_EQ(json_string_literal("报告 / é"), "\"报告 / é\"");
}

TEST(ApplyOutputProfile, ObsidianFrontMatterExactText) {
  EXPECT_EQ(apply_output_profile("# Body\n", "/in/Team \"A\" notes.pdf", "obsidian", march_first()),
            "---\n"
            "title: \"Team \\\"A\\\" notes\"\n"
            "aliases:\n"
            "  - \"Team \\\"A\\\" notes\"\n"
            "source: \"Team \\\"A\\\" notes.pdf\"\n"
            "created: 2026-03-01\n"
            "tags:\n"
            "  - quibex\n"
            "  - imported\n"
            "quibex_profile: obsidian\n"
            "---\n"
            "\n"
            "# Body\n");
  const std::string chinese = apply_output_profile("", "/in/报告.pdf", "obsidian", march_first());
  EXPECT_TRUE(
      chinese.starts_with("---\ntitle: \"报告\"\naliases:\n  - \"报告\"\nsource: \"报告.pdf\"\n"));
  EXPECT_TRUE(chinese.ends_with("quibex_profile: obsidian\n---\n\n"));
  // The path / has no file name, so the title falls back to document and source shows the whole
  // path.
  const std::string nameless = apply_output_profile("x", "/", "obsidian", march_first());
  EXPECT_TRUE(nameless.starts_with(
      "---\ntitle: \"document\"\naliases:\n  - \"document\"\nsource: \"/\"\n"));
}

TEST(ApplyOutputProfile, OtherProfilesLeaveTheTextUnchanged) {
  const std::string md = "---\nown: front matter\n---\ntext";
  for (const char* profile : {"standard", "", "Obsidian", "markdown", "rag"}) {
    EXPECT_EQ(apply_output_profile(md, "/in/a.pdf", profile), md) << profile;
  }
  // Front matter already in the body stays as text after the new block, not merged into it.
  EXPECT_TRUE(apply_output_profile(md, "/in/a.pdf", "obsidian").ends_with("---\n\n" + md));
}

}  // namespace
}  // namespace quibex::outputs
