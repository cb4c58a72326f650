#include "outputs/markdown_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/unicode.hpp"
#include "unit/outputs/chunk_reference.hpp"

namespace quibex::outputs {
namespace {

// The scan's validity test agrees with the byte-by-byte check on every two-byte text, and on
// three- and four-byte texts made from the bytes where the well-formed ranges begin and end.
TEST(ScanMarkdown, ValidityAgreesWithTheUtf8Check) {
  const int edges[] = {0x00, 0x0A, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                       0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  // The same bytes after a few others land at the start, the middle and the end of the scan's
  // 64-byte blocks, across the boundary between two, and after a block's first character that
  // is not ASCII.
  const std::string prefixes[] = {"",
                                  "a",
                                  "aa",
                                  "aaa",
                                  std::string(61, 'a'),
                                  std::string(62, 'a'),
                                  std::string(63, 'a'),
                                  "\xC3\xA9" + std::string(60, 'a'),
                                  "\xE6\xB1\x89" + std::string(124, 'a')};
  std::size_t checked = 0;
  auto check = [&](const std::string& bytes) {
    const std::string text = prefixes[checked % std::size(prefixes)] + bytes;
    ++checked;
    ASSERT_EQ(scan_markdown(text).valid_utf8, unicode::is_valid_utf8(text))
        << testing::PrintToString(text);
  };
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
  }
  for (const int a : edges) {
    for (int b = 0; b < 256; ++b) {
      for (const int c : edges) {
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        for (const int d : {0x41, 0x80, 0xBF, 0xC0}) {
          check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                 static_cast<char>(d)});
        }
      }
    }
  }
}

// Texts from fragments that the counts and the block split look at, in random order, so that
// they fall on every side of the scan's 64-byte blocks.
std::string random_text(std::mt19937& rng) {
  static const std::string fragments[] = {"\n",
                                          "\n",
                                          "\r\n",
                                          " ",
                                          "\t",
                                          "word",
                                          "# ",
                                          "## Title",
                                          "#",
                                          "####### x",
                                          "```",
                                          "~~~",
                                          "| a | b |",
                                          "|---|",
                                          "| --- |",
                                          "-",
                                          "|",
                                          "![",
                                          "](",
                                          "[cid:",
                                          "[CID:",
                                          "\xEF\xBF\xBD",
                                          std::string("\0", 1),
                                          "\xEF\xBC\x8C",
                                          "\xE6\xB1\x89\xE5\xAD\x97",
                                          "\xE3\x80\x80",
                                          "\xC2\xA0",
                                          "\xF0\x9F\x98\x80",
                                          "0123456789abcdef"};
  std::string text;
  const std::size_t n = rng() % 120;
  for (std::size_t i = 0; i < n; ++i) text += fragments[rng() % std::size(fragments)];
  return text;
}

TEST(ScanMarkdown, CountsAgreeWithMeasureTextAndBlocksWithTheirText) {
  std::mt19937 rng(20260317);
  std::vector<std::string> texts = {"",
                                    "\n\n",
                                    " \xE3\x80\x80\r\n\t",
                                    "para\n# ",
                                    "# \r\n",
                                    "a\r\nb\r\n\r\nc",
                                    std::string(40, 'x') + "![i](p)" + std::string(9, 'y'),
                                    "```\n\n|---|\n```\n~~~"};
  // Each mark alone on a line, at every offset of two 64-byte blocks.
  for (const std::string& mark :
       {std::string("|---|"), std::string("!["), std::string("]("), std::string("[cid:"),
        std::string("\xEF\xBF\xBD"), std::string("\0", 1)}) {
    for (std::size_t at = 0; at < 130; ++at) {
      texts.push_back("x\n" + std::string(at, 'x') + mark + std::string(20, 'y') + "\nz");
    }
  }
  for (int i = 0; i < 3000; ++i) texts.push_back(random_text(rng));
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const ScannedDocument scanned = scan_markdown(text);
    ASSERT_TRUE(scanned.valid_utf8);
    const TextStatistics want = test::measure_text(text);
    const TextStatistics& got = scanned.statistics;
    EXPECT_EQ(got.characters, want.characters);
    EXPECT_EQ(got.blank, want.blank);
    EXPECT_EQ(got.headings, want.headings);
    EXPECT_EQ(got.images, want.images);
    EXPECT_EQ(got.links, want.links);
    EXPECT_EQ(got.tables, want.tables);
    EXPECT_EQ(got.garbled_markers, want.garbled_markers);
    EXPECT_EQ(got.fence_lines, want.fence_lines);
    EXPECT_EQ(scanned.fingerprint, test::fnv1a32_fingerprint(text));
    for (const SourceBlock& block : scanned.split.blocks) {
      EXPECT_EQ(block.characters, unicode::count_chars(block.text));
    }
  }
}

TEST(ScanMarkdown, InvalidTextIsReported) {
  EXPECT_FALSE(scan_markdown("# Title\n\nbody \xE2\x82 more\n").valid_utf8);
  EXPECT_FALSE(scan_markdown(std::string(40, 'x') + "\xF0\x9F\x98").valid_utf8);
  EXPECT_TRUE(scan_markdown(std::string(40, 'x') + "\xF0\x9F\x98\x80").valid_utf8);
  // A sequence cut off by the end of a block and closed in the next, or not.
  EXPECT_TRUE(
      scan_markdown(std::string(62, 'x') + "\xE6\xB1\x89" + std::string(70, 'y')).valid_utf8);
  EXPECT_FALSE(scan_markdown(std::string(62, 'x') + "\xE6\xB1" + std::string(70, 'y')).valid_utf8);
  EXPECT_FALSE(
      scan_markdown(std::string(63, 'x') + "\xE6" + std::string(64, 'y') + "\xB1\x89").valid_utf8);
}

}  // namespace
}  // namespace quibex::outputs
