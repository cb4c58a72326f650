#include "support/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace quibex::unicode {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedRanges) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xEF\xBB\xBF"
       "bom",
       true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"caf\xE9", false},           // Latin-1
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate D800
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"\x80", false},              // lone continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// The scanners skip blocks of sixteen and eight bytes: an ill-formed sequence and a character
// start must be seen at every offset of a block, after the batches of blocks that are summed
// together, and in the ragged end.
TEST(Utf8, BlockScannersSeeEveryOffset) {
  const std::string pieces[] = {"a",  "\xC3\xA9",    "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                                "\n", "\xEF\xBF\xBD"};
  for (const std::size_t lead : {0u, 1u, 7u, 15u, 16u, 17u, 31u, 4079u, 4080u, 4081u, 8191u}) {
    const std::string ascii(lead, 'x');
    for (const char* bad : {"\x80", "\xE2\x82", "\xED\xA0\x80", "\xFF"}) {
      EXPECT_FALSE(is_valid_utf8(ascii + bad)) << lead;
      EXPECT_FALSE(is_valid_utf8(ascii + bad + "tail after the fault")) << lead;
    }
    std::string text = ascii;
    std::size_t chars = lead;
    for (int i = 0; i < 700; ++i) {
      text += pieces[i % 6];
      ++chars;
      EXPECT_EQ(count_chars(text), chars) << lead << " + " << i;
    }
    EXPECT_TRUE(is_valid_utf8(text));
    // advance_chars finds the start of every character.
    for (std::size_t n = 0; n <= chars; n += 37) {
      EXPECT_EQ(count_chars(std::string_view(text).substr(0, advance_chars(text, n))), n);
    }
  }
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement; a stray continuation byte is another.
  EXPECT_EQ(lossy_utf8("\xE2\x82"
                       "x\x80"),
            "\xEF\xBF\xBD"
            "x\xEF\xBF\xBD");
  // Surrogate encodings: every byte is its own ill-formed subpart.
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8(lossy_utf8("\xF0\x9F\x98")));
}

TEST(Utf8, LossyByteByByteReplacesEveryByteOfAnIllFormedSequence) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(lossy_utf8("\xE2\x82x\x80\xC3\xA9", Replacement::each_byte),
            fffd + fffd + "x" + fffd + "\xC3\xA9");
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98", Replacement::each_byte), fffd + fffd + fffd);
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98\x80", Replacement::each_byte), "\xF0\x9F\x98\x80");
}

TEST(CaseMapping, IsFullAndIgnoresTheProcessLocale) {
  // With Turkish as the default locale, locale-sensitive mapping would give a dotless i.
  const icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(to_lower("PDF"), "pdf");
  EXPECT_EQ(to_lower("TIFF"), "tiff");
  EXPECT_EQ(to_upper("pdf"), "PDF");
  EXPECT_EQ(to_lower("I\xC3\x84"), "i\xC3\xA4");  // non-ASCII text: still no dotless i
  EXPECT_EQ(to_upper("i\xC3\xA4"), "I\xC3\x84");  // nor a dotted capital I
  EXPECT_EQ(to_upper("stra\xC3\x9F"
                     "e"),
            "STRASSE");  // ß -> SS
  EXPECT_EQ(to_lower("\xC3\x84"
                     "B"),
            "\xC3\xA4"
            "b");                             // Ä -> ä
  EXPECT_EQ(to_lower("\xE2\x84\xAA"), "k");   // KELVIN SIGN -> k
  EXPECT_EQ(to_upper("\xEF\xAC\x81"), "FI");  // ligature ﬁ -> FI
  status = U_ZERO_ERROR;
  icu::Locale::setDefault(saved, status);
}

TEST(UnicodeTrim, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim(" \t\n\r\v\f\u0085\u00a0\u1680\u2000\u200a\u2028\u2029"
                 "\u202f\u205f\u3000a b\u3000 "),
            "a b");
  EXPECT_EQ(trim("\u200b\u00e9\u200b"),
            "\u200b\u00e9\u200b");  // not White_Space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xff \xc3"), "\xff \xc3");  // stray bytes are kept
}

}  // namespace
}  // namespace quibex::unicode
