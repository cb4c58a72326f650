/*
 * Checks that the quality report keeps its layout when the manifest holds values of the wrong kind
 * or text that is itself Markdown. Each case renders a whole report from a small JSON object and
 * searches it for exact pieces. Those pieces include line ends or the next heading, so surplus
 * text also fails.
 */
#include "outputs/package_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quibex::outputs {
namespace {

using nlohmann::json;

// Only whole numbers count as a score: 87.5, 90.0 and "90" all give 0, and so does -3.
TEST(PackageReport, ReportValuesOfTheWrongKindFallBack) {
  struct Case {
    const char* report;
    const char* score_line;
    const char* notes;
  };
  // Warnings that are missing, empty or not a list give the "none" line. A list holding no text,
  // such as [1,true], gives no line at all.
  const Case cases[] = {
      {R"({"score":87.5,"warnings":[]})", "**0/100**",
       "- No structural warnings were generated.\n"},
      {R"({"score":-3,"warnings":"x"})", "**0/100**", "- No structural warnings were generated.\n"},
      {R"({"score":"90","warnings":[1,true]})", "**0/100**", ""},
      {R"({"score":90.0})", "**0/100**", "- No structural warnings were generated.\n"},
      {R"({"score":0,"warnings":["a`b"]})", "**0/100**", "- `a`b`\n"},
      {R"({"score":100})", "**100/100**", "- No structural warnings were generated.\n"},
  };
  for (const Case& c : cases) {
    const json manifest = {{"report", json::parse(c.report)}};
    const std::string text = render_quality_report(manifest);
    EXPECT_NE(text.find(std::string("- Structural readiness score: ") + c.score_line + "\n"),
              std::string::npos)
        << c.report;
    EXPECT_NE(text.find(std::string("## Review notes\n\n") + c.notes + "\n## Embedding"),
              std::string::npos)
        << c.report << "\n"
        << text;
  }
  // The ends are trimmed and each line-break character becomes one space, so "\r\n" leaves two.
  EXPECT_EQ(escape_table_cell(" \t a|b\r\nc|\n "), "a\\|b  c\\|");
}

TEST(PackageReport, TheGradeIsEscapedAsTheCheckTextsAre) {
  const struct {
    json grade;
    const char* line;
  } cases[] = {
      {"good\n# Injected heading", "- Grade: **good # Injected heading**\n"},
      {"a|b\r\n| c |", "- Grade: **a\\|b  \\| c \\|**\n"},
      {"  review\n", "- Grade: **review**\n"},
      {7, "- Grade: **review**\n"},
  };
  const std::string plain = render_quality_report(json{{"report", {{"grade", "good"}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grade.dump());
    const std::string text = render_quality_report(json{{"report", {{"grade", c.grade}}}});
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    // The words may stay, but not at the start of a line, where they would be a heading.
    EXPECT_EQ(text.find("\n# Injected"), std::string::npos);
    // As many lines as with a plain grade, whatever the grade holds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              std::count(plain.begin(), plain.end(), '\n'))
        << text;
  }
}

}  // namespace
}  // namespace quibex::outputs
