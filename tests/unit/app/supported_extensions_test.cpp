/*
 * Fixes the list of supported extensions and the rules that find, lower-case and match the
 * extension of a path.
 */
#include "app/supported_extensions.hpp"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quibex {
namespace {

using ::testing::ElementsAre;

TEST(SupportedExtensions, ThirtyInTheirFixedOrder) {
  EXPECT_THAT(
      supported_extensions(),
      ElementsAre("pdf", "docx", "pptx", "xlsx", "xls", "xlsb", "ods", "html", "htm", "csv", "json",
                  "xml", "epub", "txt", "md", "markdown", "jpg", "jpeg", "png", "gif", "webp",
                  "tiff", "tif", "bmp", "mp3", "wav", "m4a", "ogg", "flac", "aac"));
}

// A leading dot starts no extension, so .pdf has none, while ..pdf has pdf after its second dot. A
// trailing dot gives an empty extension, which is not the same as none. A closing slash or /. is
// dropped before the name is taken, so /data/x.md/. yields x.md.
TEST(ExtensionRule, TakesTheLastDotOfTheFinalComponentOnly) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    std::optional<std::string> ext;
  };
  const Case cases[] = {
      {"/data/Report.PDF", "Report.PDF", "PDF"},
      {"archive.tar.PDF", "archive.tar.PDF", "PDF"},
      {"/data/.pdf", ".pdf", std::nullopt},
      {"/data/..pdf", "..pdf", "pdf"},
      {"notes.", "notes.", ""},
      {"/data/README", "README", std::nullopt},
      {"/dot.dir/README", "README", std::nullopt},
      {"/data/in/", "in", std::nullopt},
      {"/data/x.md/.", "x.md", "md"},
      {"/data/..", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto name = final_component(c.path);
    auto ext = path_extension(c.path);
    EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.name) << c.path;
    EXPECT_EQ(ext ? std::optional<std::string>(*ext) : std::nullopt, c.ext) << c.path;
  }
}

// A path without an extension gives an empty string here, where path_extension gives nullopt.
TEST(ExtensionRule, LowersTheLastExtensionOrGivesNone) {
  EXPECT_EQ(lowered_extension("/a/b.PDF"), "pdf");
  EXPECT_EQ(lowered_extension("/a/b.tar.GZ"), "gz");
  EXPECT_EQ(lowered_extension("/a/.hidden"), "");
  EXPECT_EQ(lowered_extension("/a/none"), "");
  EXPECT_EQ(lowered_extension("/a.d/none"), "");
  // The literal is split because the D of DOWN is a hex digit and would otherwise be read as part
  // of the \xAA escape.
  EXPECT_EQ(lowered_extension("/a/b.MAR\xE2\x84\xAA"
                              "DOWN"),
            "markdown");
  // The lone byte FF is not valid UTF-8 and is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(lowered_extension("/a/b.p\xFF"), "p\xEF\xBF\xBD");
}

TEST(ExtensionRule, ComparesAfterFullLowerCasing) {
  const auto list = supported_extensions();
  EXPECT_TRUE(has_supported_extension("a.PDF", list));
  EXPECT_TRUE(has_supported_extension("a.MarkDown", list));
  EXPECT_TRUE(has_supported_extension("scan.tar.pdf", list));
  // KELVIN SIGN lower-cases to "k": only a full Unicode mapping sees "markdown" here.
  EXPECT_TRUE(
      has_supported_extension("a.MAR\xE2\x84\xAA"
                              "DOWN",
                              list));
  // The last extension decides, so the docx before .bak does not count.
  EXPECT_FALSE(has_supported_extension("a.docx.bak", list));
  EXPECT_FALSE(has_supported_extension(".pdf", list));
  EXPECT_FALSE(has_supported_extension("notes.", list));
  EXPECT_FALSE(has_supported_extension("pdf", list));
}

}  // namespace
}  // namespace quibex
