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

// ---- Cutting at a byte limit ----------------------------------------------------------------

// Text that a cut left: only a character split at its end goes.
TEST(Utf8Cut, AnEndCutDropsOnlyACharacterItSplit) {
  struct Case {
    std::string bytes;
    std::size_t whole;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xC3\xA9", 3},          // complete two-byte character
      {"a\xC3", 1},              // its first byte alone
      {"a\xE2\x80", 1},          // two of three bytes
      {"a\xF0\x9F\x98", 1},      // three of four bytes
      {"a\xF0\x9F\x98\x80", 5},  // all four
      {"a\xFF", 2},              // not the start of any character: stays, to be judged
      {"a\xE0\x80", 3},          // an ill-formed pair, not a split character
      {"a\x80", 2},              // a stray continuation byte
      {"\xC3\xA9\xC3", 2},
      {"\xE2\x82", 0},  // nothing whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole_characters(c.bytes), c.whole) << c.bytes.size();
    // A limit the text does not pass changes nothing.
    EXPECT_EQ(whole_characters(c.bytes, c.bytes.size()), c.whole) << c.bytes.size();
  }
}

// Text that goes on past the limit: the byte after the cut tells whether the cut splits a
// character.
TEST(Utf8Cut, ACutInsideTextEndsBeforeTheCharacterItWouldSplit) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t whole;
  };
  const Case cases[] = {
      {"abcdef", 3, 3},
      {"ab\xC3\xA9x", 3, 2},
      {"ab\xC3\xA9x", 4, 4},
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, 3},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, 3},
      {"a\xF0\x9F\x98\x80z", 2, 1},
      {"a\xF0\x9F\x98\x80z", 4, 1},
      {"a\xF0\x9F\x98\x80z", 5, 5},
      {"\xC3\xA9", 1, 0},  // not one whole character fits
      // Ill-formed bytes: the byte after the cut still decides. A lone lead byte before the cut
      // stays when no continuation byte follows it; stray continuation bytes after the cut go
      // with the last byte before them that is not one.
      {"ab\xE4x", 3, 3},
      {"ab\x80\x80\x80\x80", 4, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole_characters(c.text, c.limit), c.whole) << c.text.size() << " " << c.limit;
  }
}

TEST(Utf8Cut, AfterACutCharacterTheTextStartsAtTheNextOne) {
  struct Case {
    std::string text;
    std::string after;
  };
  const Case cases[] =
      {
          {"", ""},
          {"abc", "abc"},
          {"\xC3\xA9z", "\xC3\xA9z"},
          {"\xA9z", "z"},
          {"\x82\xAC", ""},
          {"\x9F\x98\x80z", "z"},
          {"\x80\x80\x80\x80z", "\x80z"},  // a character has at most three continuation bytes
          {"\xFFz", "\xFFz"},
      };
  for (const Case& c : cases) EXPECT_EQ(after_cut_character(c.text), c.after) << c.text.size();
}

// Cut anywhere in well-formed text, both sides of the cut stay well-formed and lose only the
// bytes of the one character the cut split.
TEST(Utf8Cut, EitherSideOfAnyCutInWellFormedTextIsWellFormed) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xE4\xB8\xAD\xC3\xA9";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::size_t ahead = whole_characters(text, cut);
    const std::size_t at_end = whole_characters(std::string_view(text).substr(0, cut));
    EXPECT_EQ(ahead, at_end);
    EXPECT_LE(ahead, cut);
    EXPECT_GE(ahead + 3, cut);
    EXPECT_TRUE(is_valid_utf8(std::string_view(text).substr(0, ahead)));
    const std::string_view after = after_cut_character(std::string_view(text).substr(cut));
    EXPECT_TRUE(is_valid_utf8(after));
    // What the two sides leave out is nothing, or the one character the cut split.
    const std::string left_out =
        text.substr(ahead, cut - ahead) + text.substr(cut, text.size() - cut - after.size());
    if (!left_out.empty()) {
      EXPECT_EQ(sequence_length(left_out, 0), static_cast<int>(left_out.size()));
    }
    EXPECT_EQ(left_out.empty(), ahead == cut);
  }
}

}  // namespace
}  // namespace quibex::unicode
