/*
 * Checks how Markdown text is cut into chunks, first step by step and then end to end. The early
 * tests drive scanning, heading and marker parsing, locator collection, block cutting and overlap
 * tails through small helpers that turn parser output into plain comparable values. The later
 * tests run chunk_markdown on exact documents, then on generated ones, where its result must match
 * the reference steps run in order: scan, collect locators, assemble cores, add overlap. Sizes and
 * overlaps count characters, not bytes, and line numbers start at 1. A last test covers the UTF-8
 * helpers.
 */
#include "outputs/knowledge_chunks.hpp"

#include <gtest/gtest.h>

#include <random>

#include "outputs/knowledge_package.hpp"
#include "support/unicode.hpp"
#include "unit/outputs/chunk_reference.hpp"

namespace quibex::outputs {

namespace {

using Strings = std::vector<std::string>;
using test::chunk_markdown;
using test::ChunkedDocument;

// Goes through normalize_chunk_recipe, so a test gets the bounded values rather than the ones it
// passed: a size below 400 would become 400, and an overlap above half the size would shrink.
ChunkRecipe recipe(std::uint32_t size, std::uint32_t overlap, std::string strategy = "balanced") {
  return normalize_chunk_recipe(ChunkRecipe{size, overlap, std::move(strategy), true});
}

// The rows pin the bounds: size is held to 400 through 4000, and overlap to the smaller of 600 and
// half the bounded size. Size 401 with overlap 900 gives 401 / 2 = 200, while 10000 is first cut
// to 4000, so its overlap stops at 600. The strategy must match exactly: "Headings" with a capital
// falls back to "balanced".
TEST(NormalizeChunkRecipe, BoundsSizeOverlapAndStrategy) {
  struct Case {
    std::uint32_t size, overlap;
    const char* strategy;
    std::uint32_t want_size, want_overlap;
    const char* want_strategy;
  } cases[] = {
      {0, 0, "balanced", 400, 0, "balanced"},
      {400, 50, "headings", 400, 50, "headings"},
      {401, 900, "x", 401, 200, "balanced"},
      {10000, 900, "Headings", 4000, 600, "balanced"},
      {1000, 900, "headings", 1000, 500, "headings"},
      {2000, 900, "", 2000, 600, "balanced"},
  };
  for (const auto& c : cases) {
    const auto n = normalize_chunk_recipe({c.size, c.overlap, c.strategy, false});
    EXPECT_EQ(n.chunk_size, c.want_size);
    EXPECT_EQ(n.chunk_overlap, c.want_overlap);
    EXPECT_EQ(n.chunk_strategy, c.want_strategy);
    EXPECT_FALSE(n.include_manifest);
  }
}

// The format is the lowercased text after the last dot, and the title is the name without it. A
// leading dot does not start an extension, so ".notes" keeps its whole name as title. A path with
// no file name falls back to the path itself as file and "document" as title.
TEST(DescribeSource, FileTitleAndFormat) {
  auto id = describe_source("/in/Report.Final.PDF");
  EXPECT_EQ(id.file, "Report.Final.PDF");
  EXPECT_EQ(id.title, "Report.Final");
  EXPECT_EQ(id.format, "pdf");
  id = describe_source("/in/.notes");
  EXPECT_EQ(id.title, ".notes");
  EXPECT_EQ(id.format, "");
  id = describe_source("/");
  EXPECT_EQ(id.file, "/");
  EXPECT_EQ(id.title, "document");
  EXPECT_EQ(id.format, "");
}

// The empty input must give the FNV-1a 32-bit offset basis, since no byte has been mixed in. The
// last line holds the reference helper to the same value, because later tests compare fingerprints
// against it.
TEST(Fingerprint, Fnv1a32) {
  EXPECT_EQ(scan_markdown("").fingerprint, "fnv1a32:811c9dc5");
  EXPECT_EQ(scan_markdown("a").fingerprint, "fnv1a32:e40c292c");
  EXPECT_EQ(scan_markdown("foobar").fingerprint, "fnv1a32:bf9cf968");
  EXPECT_EQ(test::fnv1a32_fingerprint("foobar"), "fnv1a32:bf9cf968");
}

// Three digits is a minimum width, not a limit. The largest 64-bit index has 20 digits, so with
// the six characters of the prefix the longest id takes 26 of the 32 bytes in the buffer.
TEST(ChunkId, PadsToThreeDigits) {
  char buffer[32];
  EXPECT_EQ(format_chunk_id(buffer, 1), "chunk-001");
  EXPECT_EQ(format_chunk_id(buffer, 42), "chunk-042");
  EXPECT_EQ(format_chunk_id(buffer, 1000), "chunk-1000");
  EXPECT_EQ(format_chunk_id(buffer, 18446744073709551615u), "chunk-18446744073709551615");
  EXPECT_EQ(test::chunk_id(42), "chunk-042");
}

// Holds its own copy of the block text, so a result from blocks_of does not depend on the
// SplitDocument that is destroyed when that function returns.
struct BlockView {
  std::string text;
  std::uint64_t start, end;
  bool operator==(const BlockView&) const = default;
};
// Lets GoogleTest print a block as text and line range when a comparison fails, instead of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const BlockView& b) {
  return os << "{" << b.text << " " << b.start << "-" << b.end << "}";
}

// Besides converting, it checks for each block that the stored character count agrees with a fresh
// count of its text, so every test that calls it covers that field too.
std::vector<BlockView> blocks_of(std::string_view md) {
  std::vector<BlockView> out;
  const SplitDocument doc = scan_markdown(md, false).split;
  for (const auto& b : doc.blocks) {
    out.push_back({std::string(b.text), b.line_start, b.line_end});
    EXPECT_EQ(b.characters, unicode::count_chars(b.text));
  }
  return out;
}

// A line holding only whitespace, U+3000 included, separates blocks just as an empty line does.
// Line ranges are inclusive and count the source lines, while the block text is trimmed and has
// its CRLF endings turned into LF.
TEST(SplitSourceBlocks, BlankLinesFencesAndLineNumbers) {
  EXPECT_TRUE(blocks_of("").empty());
  EXPECT_TRUE(blocks_of("\n \n\t\n\u3000\n").empty());
  EXPECT_EQ(blocks_of("a\n\nb"), (std::vector<BlockView>{{"a", 1, 1}, {"b", 3, 3}}));
  EXPECT_EQ(blocks_of("a\n\nb\n"), (std::vector<BlockView>{{"a", 1, 1}, {"b", 3, 3}}));
  EXPECT_EQ(blocks_of("a\r\n\r\nb\r\nc\r\n"),
            (std::vector<BlockView>{{"a", 1, 1}, {"b\nc", 3, 4}}));
  EXPECT_EQ(
      blocks_of("intro\n```\ncode\n\n\nmore\n```\nafter\n\nnext"),
      (std::vector<BlockView>{{"intro\n```\ncode\n\n\nmore\n```\nafter", 1, 8}, {"next", 10, 10}}));
  EXPECT_EQ(blocks_of("x\n\n  ~~~\n\nopen\n"),
            (std::vector<BlockView>{{"x", 1, 1}, {"~~~\n\nopen", 3, 6}}));
  // A lone carriage return is not a line break, and a repeated paragraph keeps its own lines.
  EXPECT_EQ(blocks_of("same\n\nsame\r\n\r\nsame"),
            (std::vector<BlockView>{{"same", 1, 1}, {"same", 3, 3}, {"same", 5, 5}}));
  EXPECT_EQ(blocks_of("  lead\n\n"), (std::vector<BlockView>{{"lead", 1, 1}}));
}

// Level 0 in the table means the line must be rejected. A heading needs one to six hash signs
// followed by a space; a tab does not count. Surrounding whitespace and a closing run of hash
// signs are removed, and if nothing remains, as in "# ###", the line is no heading.
TEST(ParseHeading, LevelsAndRejections) {
  struct Case {
    const char* line;
    int level;
    const char* text;
  } cases[] = {
      {"# Title", 1, "Title"},
      {"###### Six", 6, "Six"},
      {"####### Seven", 0, ""},
      {"#Tight", 0, ""},
      {"#\tTab", 0, ""},
      {"#", 0, ""},
      {"  ## Indented ##", 2, "Indented"},
      {"## Page 12  ", 2, "Page 12"},
      {"# ###", 0, ""},
      {"#  spaced # ", 1, "spaced"},
      {"\u3000# Wide", 1, "Wide"},
      {"text # no", 0, ""},
  };
  for (const auto& c : cases) {
    const auto h = parse_heading(c.line);
    if (c.level == 0) {
      EXPECT_FALSE(h.has_value()) << c.line;
    } else {
      // The assertion ends the test here on failure, so the lines below never read through an
      // empty optional.
      ASSERT_TRUE(h.has_value()) << c.line;
      EXPECT_EQ(h->level, c.level) << c.line;
      EXPECT_EQ(h->text, c.text) << c.line;
    }
  }
}

// Marker words match here in mixed and upper case, and the number comes back as text, not as an
// integer.
TEST(Markers, PageAndSlideCommentsAndTimeLabels) {
  EXPECT_EQ(find_marker_number("<!-- Page Number: 7 -->", kPageMarkers), "7");
  // Neither a closing arrow nor a digit straight after the colon is required: the words in between
  // are skipped.
  EXPECT_EQ(find_marker_number("x <!-- page: see 9", kPageMarkers), "9");
  EXPECT_EQ(find_marker_number("<!-- 页码: 12 -->", kPageMarkers), "12");
  EXPECT_FALSE(find_marker_number("<!-- page: none -->", kPageMarkers).has_value());
  EXPECT_FALSE(find_marker_number("<!-- pages: 3 -->", kPageMarkers).has_value());
  // Only the first occurrence of a marker counts; a later marker kind is still tried.
  EXPECT_EQ(find_marker_number("<!-- page: x --> <!-- page: 4 -->", kPageMarkers), "4");
  // The bare 5 between the two comments is not taken; the page number marker supplies the 4.
  EXPECT_EQ(find_marker_number("<!-- page: x --> 5 <!-- page number: 4 -->", kPageMarkers), "4");
  EXPECT_EQ(find_marker_number("<!-- SLIDE: 3 -->", kSlideMarkers), "3");
  EXPECT_EQ(find_marker_number("<!-- 幻灯片: 5 -->", kSlideMarkers), "5");
  EXPECT_EQ(first_digit_run("ab12c34"), "12");
  EXPECT_EQ(first_digit_run("none"), "");

  // A time label is a bold bracketed span with an arrow inside. The arrow is kept as written, and
  // spaces just inside the brackets are dropped.
  EXPECT_EQ(parse_time_label("**[00:01:05 → 00:01:09]** hi"), "time:00:01:05 → 00:01:09");
  EXPECT_EQ(parse_time_label("a **[ 1 -> 2 ]**"), "time:1 -> 2");
  // The first bold bracket decides: "[Note]" has no arrow, so the valid span after it is not
  // tried.
  EXPECT_FALSE(parse_time_label("**[Note]** then **[1 -> 2]**").has_value());
  EXPECT_FALSE(parse_time_label("**[1 -> 2] unclosed").has_value());
}

struct LocatedBlock {
  Strings headings;
  Strings locators;
};

// Blocks refer to their headings and locators by index into tables on the document.
// collect_block_locators must run before the lookup, since it is the step that works these out;
// the function then copies the entries out, so the result outlives the document.
std::vector<LocatedBlock> located(std::string_view md, std::string_view format) {
  SplitDocument doc = scan_markdown(md, false).split;
  collect_block_locators(doc, format);
  std::vector<LocatedBlock> out;
  for (const auto& b : doc.blocks) {
    out.push_back({doc.heading_paths[b.heading_path], doc.locator_sets[b.locators]});
  }
  return out;
}

// Headings and locators follow different rules. A heading replaces those of its own level or
// deeper, so "## Page 12" drops "Deep" but keeps "Top". Locators stay in force until one of the
// same kind replaces them: "Page 12a" is not a page number, so page 12 remains, and even the new
// top-level heading clears nothing.
TEST(CollectBlockLocators, HeadingPathsAndLocatorsCarryOver) {
  const auto blocks = located(
      "# Top\n\n### Deep\n\n## Page 12\ntext <!-- slide: 3 -->\n\n## Page 12a\n\n"
      "**[00:00:01 → 00:00:02]** said\n\n#\tNot\n\n# New",
      "pdf");
  ASSERT_EQ(blocks.size(), 7u);
  EXPECT_EQ(blocks[0].headings, (Strings{"Top"}));
  EXPECT_EQ(blocks[1].headings, (Strings{"Top", "Deep"}));
  EXPECT_EQ(blocks[2].headings, (Strings{"Top", "Page 12"}));
  EXPECT_EQ(blocks[2].locators, (Strings{"page:12", "slide:3"}));
  EXPECT_EQ(blocks[3].headings, (Strings{"Top", "Page 12a"}));
  EXPECT_EQ(blocks[3].locators, (Strings{"page:12", "slide:3"}));
  EXPECT_EQ(blocks[4].locators, (Strings{"page:12", "slide:3", "time:00:00:01 → 00:00:02"}));
  EXPECT_EQ(blocks[6].headings, (Strings{"New"}));
  EXPECT_EQ(blocks[6].locators, blocks[4].locators);

  // In a spreadsheet format a level-2 heading names the sheet, and the level-3 heading under it
  // extends only the heading path. The same heading in a csv source gives no locator. The xls case
  // below shows a level-1 heading naming a sheet as well.
  const auto sheets = located("# Book\n\n## Sales\n\n### Detail\n\ncells", "xlsx");
  EXPECT_EQ(sheets[1].locators, (Strings{"sheet:Sales"}));
  EXPECT_EQ(sheets[3].locators, (Strings{"sheet:Sales"}));
  EXPECT_EQ(sheets[3].headings, (Strings{"Book", "Sales", "Detail"}));
  EXPECT_TRUE(located("## Sales", "csv")[0].locators.empty());
  // Kind order page, sheet, slide, time, whatever order they were set in.
  EXPECT_EQ(located("**[1->2]**\n<!-- slide: 2 -->\n# Sheet1\n<!-- page: 4 -->", "xls")[0].locators,
            (Strings{"page:4", "sheet:Sheet1", "slide:2", "time:1->2"}));
}

// A block larger than the chunk size, alone in its document, laid out without overlap: the pieces
// it is cut into, each of which is too large to share a chunk with the next.
struct CutPiece {
  // A view, not a copy: the text behind it must still exist when a test reads it, which is why the
  // tests keep their source strings in named variables.
  std::string_view text;
  std::uint64_t characters = 0;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
};
// Builds a one-block document by hand and skips the scanner, so the caller must supply a correct
// character count and line range. The size still passes through recipe, so it has to lie between
// 400 and 4000 to be used as given.
std::vector<CutPiece> cut_oversized_block(const SourceBlock& block, std::uint32_t size) {
  SplitDocument document;
  document.text = block.text;
  document.blocks = {block};
  std::vector<CutPiece> pieces;
  lay_out_chunks(document, recipe(size, 0), [&](const ChunkLayout& layout) {
    // Only the first piece of a chunk is recorded, so a chunk holding two pieces would silently
    // lose one; this check reports it.
    EXPECT_EQ(layout.core_pieces.size(), 1u);
    pieces.push_back(
        {layout.core_pieces[0], layout.core_characters, layout.line_start, layout.line_end});
  });
  return pieces;
}

// Text without whitespace is cut at exactly the chunk size: 2500 characters at size 1200 give
// 1200, 1200 and 100. Every piece reports the line range of the whole block, so even the last one
// says 4 to 9.
TEST(CutOversizedBlock, HardCutsAndWhitespaceBreaks) {
  const std::string solid(2500, 'x');
  SourceBlock block{solid, 2500, 4, 9, 0, 0};
  auto pieces = cut_oversized_block(block, 1200);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].characters, 1200u);
  EXPECT_EQ(pieces[1].characters, 1200u);
  EXPECT_EQ(pieces[2].characters, 100u);
  EXPECT_EQ(pieces[2].line_start, 4u);
  EXPECT_EQ(pieces[2].line_end, 9u);

  // S = 1000, F = 700: whitespace at position 650 only is too early, so the cut is hard.
  std::string early(1500, 'y');
  early[650] = ' ';
  pieces = cut_oversized_block({early, 1500, 1, 1, 0, 0}, 1000);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].characters, 1000u);
  std::string late(1500, 'z');
  // Position 850 lies between 700 and 1000, so the cut falls there. The space itself is dropped,
  // leaving 1500 - 850 - 1 = 649 characters for the second piece.
  late[850] = ' ';
  pieces = cut_oversized_block({late, 1500, 1, 1, 0, 0}, 1000);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].characters, 850u);
  EXPECT_EQ(pieces[1].characters, 649u);

  // Characters, not bytes: 1,500 CJK characters cut at 1,000 characters.
  std::string cjk;
  for (int i = 0; i < 1500; ++i) cjk += "汉";
  pieces = cut_oversized_block({cjk, 1500, 1, 1, 0, 0}, 1000);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].characters, 1000u);
  // Each of these characters takes three bytes in UTF-8, so 1000 characters are 3000 bytes. A cut
  // counted in bytes would fail here.
  EXPECT_EQ(pieces[0].text.size(), 3000u);
  EXPECT_EQ(pieces[1].characters, 500u);
}

// Text no longer than the overlap is returned whole, also when the lengths are equal. Longer text
// gives a window of its last characters, whose start then moves forward to a word boundary, or by
// 30 % of the overlap if none is near: 120 - 36 = 84.
TEST(OverlapTail, WholeTextOrWordBoundaryStart) {
  const std::string short_text(100, 's');
  EXPECT_EQ(overlap_tail(short_text, 120), short_text);
  EXPECT_EQ(overlap_tail(std::string(120, 'e'), 120).size(), 120u);
  // No whitespace: the start moves forward by 30 % of the overlap.
  EXPECT_EQ(overlap_tail(std::string(1200, 'n'), 120).size(), 84u);
  // A space within the first 30 % of the window starts the tail after it.
  const std::string words = std::string(1085, 'a') + " " + std::string(114, 'b');
  EXPECT_EQ(overlap_tail(words, 120), std::string(114, 'b'));
  const std::string wide = std::string(1085, 'a') + "\u3000" + std::string(114, 'b');
  EXPECT_EQ(overlap_tail(wide, 120), std::string(114, 'b'));
}

TEST(ChunkMarkdown, ExactChunksWithOverlapAndProvenance) {
  // Paragraphs of 400 characters; S 700, overlap 50 (tail start may move 15 characters).
  const std::string p1 = std::string(399, 'a') + ".";
  const std::string p2 = std::string(399, 'b') + ".";
  const std::string p3 = std::string(399, 'c') + ".";
  const std::string md =
      "# Intro\n\n" + p1 + "\n\n<!-- page: 2 -->\n" + p2 + "\n\n## Part\n\n" + p3;
  // The first core is 7 + 2 + 400 = 409 characters, the 2 being the blank line that joins blocks.
  // Adding the next block of 417 would make 828, above 700, so a new chunk starts.
  const auto result = chunk_markdown(md, "/in/doc.md", recipe(700, 50));
  ASSERT_EQ(result.chunks.size(), 3u);
  const auto& c1 = result.chunks[0];
  EXPECT_EQ(c1.id, "chunk-001");
  EXPECT_EQ(c1.text, "# Intro\n\n" + p1);
  EXPECT_EQ(c1.core_characters, 409u);
  EXPECT_EQ(c1.overlap_characters, 0u);
  EXPECT_EQ(c1.provenance.line_start, 1u);
  EXPECT_EQ(c1.provenance.line_end, 3u);
  EXPECT_EQ(c1.provenance.heading_path, (Strings{"Intro"}));
  EXPECT_TRUE(c1.provenance.locators.empty());

  // The 50-character window over p1 has no whitespace, so its start moves 15 forward and leaves
  // 35: 34 letters and the full stop. The total is tail, two newlines and core, 35 + 2 + 426. The
  // heading path is the one in force at the last block, although p2 itself stands above "Part".
  const auto& c2 = result.chunks[1];
  const std::string core2 = "<!-- page: 2 -->\n" + p2 + "\n\n## Part";
  EXPECT_EQ(c2.text, std::string(34, 'a') + ".\n\n" + core2);
  EXPECT_EQ(c2.overlap_characters, 35u);
  EXPECT_EQ(c2.core_characters, 426u);
  EXPECT_EQ(c2.characters, 35u + 2 + 426u);
  EXPECT_EQ(c2.provenance.line_start, 5u);
  EXPECT_EQ(c2.provenance.line_end, 8u);
  EXPECT_EQ(c2.provenance.heading_path, (Strings{"Intro", "Part"}));
  EXPECT_EQ(c2.provenance.locators, (Strings{"page:2"}));

  const auto& c3 = result.chunks[2];
  EXPECT_EQ(c3.text, std::string(25, 'b') + ".\n\n## Part\n\n" + p3);
  EXPECT_EQ(c3.overlap_characters, 35u);
  EXPECT_EQ(c3.provenance.line_start, 10u);
  EXPECT_EQ(c3.provenance.line_end, 10u);
  EXPECT_EQ(c3.provenance.locators, (Strings{"page:2"}));
  EXPECT_EQ(c3.provenance.source_file, "doc.md");
  EXPECT_EQ(c3.provenance.source_format, "md");
  EXPECT_EQ(c3.provenance.content_fingerprint, test::fnv1a32_fingerprint(md));
}

// Every chunk under one heading and after one page marker carries both; the first merges the
// heading's empty locator set with the page's.
TEST(ChunkMarkdown, ChunksCarryTheHeadingAndPageInForce) {
  std::string md = "# Intro\n\n<!-- page: 4 -->\n";
  // Two of these paragraphs would need 300 + 2 + 300 = 602 characters, above the size of 400, so
  // no chunk can hold two and the heading and page must be carried forward to later chunks.
  for (int i = 0; i < 6; ++i) md += std::string(300, static_cast<char>('a' + i)) + "\n\n";
  const ChunkedDocument result = chunk_markdown(md, "/in/a-long-report-name.pdf", recipe(400, 40));
  ASSERT_GE(result.chunks.size(), 3u);
  for (const auto& chunk : result.chunks) {
    SCOPED_TRACE(chunk.id);
    const auto& p = chunk.provenance;
    EXPECT_EQ(p.heading_path, (Strings{"Intro"}));
    EXPECT_EQ(p.locators, (Strings{"page:4"}));
    EXPECT_EQ(p.source_file, "a-long-report-name.pdf");
    EXPECT_EQ(p.content_fingerprint, test::fnv1a32_fingerprint(md));
  }
}

TEST(ChunkMarkdown, HeadingsStrategyThreshold) {
  // S 1200, H 420: a level-2 heading block starts a new chunk once the buffer holds 420.
  for (const std::size_t held : {419u, 420u}) {
    const std::string md = std::string(held, 'w') + "\n\n## Next\nbody";
    const auto headings = chunk_markdown(md, "a.md", recipe(1200, 0, "headings"));
    const auto balanced = chunk_markdown(md, "a.md", recipe(1200, 0, "balanced"));
    EXPECT_EQ(headings.chunks.size(), held == 420 ? 2u : 1u) << held;
    EXPECT_EQ(balanced.chunks.size(), 1u);
  }
  // A level-4 heading never starts a chunk by itself.
  const std::string md = std::string(600, 'w') + "\n\n#### Minor\nbody";
  EXPECT_EQ(chunk_markdown(md, "a.md", recipe(1200, 0, "headings")).chunks.size(), 1u);
}

// The order is that of strings, not of numbers, so "page:10" comes before "page:9". Input that is
// empty or only whitespace gives no chunks at all, rather than one empty chunk.
TEST(ChunkMarkdown, LocatorsAreSortedUnionOfPieces) {
  const std::string md = "<!-- page: 9 -->\nnine\n\n<!-- page: 10 -->\nten";
  const auto result = chunk_markdown(md, "a.pdf", recipe(1200, 120));
  ASSERT_EQ(result.chunks.size(), 1u);
  EXPECT_EQ(result.chunks[0].provenance.locators, (Strings{"page:10", "page:9"}));
  EXPECT_TRUE(chunk_markdown("", "a.md", recipe(1200, 120)).chunks.empty());
  EXPECT_TRUE(chunk_markdown("\n\n  \n", "a.md", recipe(1200, 120)).chunks.empty());
}

// The tail comes from the whole previous core text, also when the core's last paragraph holds
// exactly as many characters as the overlap: then the start moves into that paragraph to its
// first word boundary instead of taking all of it.
TEST(ChunkMarkdown, TailFromACoreWhoseLastPieceIsTheOverlapLong) {
  std::string second;
  while (second.size() < 120) second += "bb ";
  second.resize(120);
  // The last character would otherwise be a space, which block trimming removes; the paragraph
  // would then be 119 characters long and miss the exact length this test is about.
  second.back() = 'b';
  const std::string md = std::string(200, 'a') + "\n\n" + second + "\n\n" + std::string(300, 'c');
  const auto result = chunk_markdown(md, "t.md", recipe(400, 120, "balanced"));
  ASSERT_EQ(result.chunks.size(), 2u);
  EXPECT_EQ(result.chunks[0].text, std::string(200, 'a') + "\n\n" + second);
  const std::string_view tail = overlap_tail(result.chunks[0].text, 120);
  // The 120-character window starts exactly at the first "bb ". The space at offset 2 is the first
  // boundary, so the tail begins at offset 3 and holds 117 characters.
  EXPECT_EQ(tail, second.substr(3));
  EXPECT_EQ(result.chunks[1].text, std::string(tail) + "\n\n" + std::string(300, 'c'));
}

TEST(ChunkMarkdown, ThousandthChunkId) {
  std::string md;
  for (int i = 0; i < 1000; ++i) md += std::string(399, 'q') + "\n\n";
  const auto result = chunk_markdown(md, "a.md", recipe(400, 0));
  ASSERT_EQ(result.chunks.size(), 1000u);
  EXPECT_EQ(result.chunks.back().id, "chunk-1000");
  EXPECT_EQ(result.chunks.back().provenance.line_start, 1999u);
}

TEST(ChunkMarkdown, InvalidUtf8IsReadWithReplacementCharacters) {
  // The literal is split because a hex escape takes in every hex digit that follows: written
  // together, the letter c would become part of the escape. The bad byte turns into one U+FFFD, so
  // the text counts 4 characters.
  const auto result = chunk_markdown(std::string("ab\xff"
                                                 "c"),
                                     "a.md", recipe(1200, 0));
  ASSERT_EQ(result.chunks.size(), 1u);
  EXPECT_EQ(result.chunks[0].text,
            "ab\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(result.chunks[0].characters, 4u);
}

// Random Markdown with every feature the chunker reads, for invariant checks.
std::string random_markdown(std::mt19937& rng, std::size_t paragraphs) {
  static const char* kWords[] = {"alpha",
                                 "beta",
                                 "汉字",
                                 "γράμμα",
                                 "x",
                                 "long-word-without-break",
                                 "**[00:00:01 → 00:00:02]**",
                                 "<!-- page: 3 -->",
                                 "|---|",
                                 "\u3000",
                                 "é"};
  std::string md;
  // Returns a value from 0 to n - 1. n must be at least 1, because n - 1 on an unsigned zero would
  // wrap around to the largest value.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (std::size_t p = 0; p < paragraphs; ++p) {
    // Four of the eight values reach the default case, so about half of the items are word
    // paragraphs and the rest are headings, fences, long unbroken runs or CRLF lines.
    switch (pick(8)) {
      case 0:
        md += std::string(1 + pick(6), '#') + " Heading " + std::to_string(p) + "\n";
        break;
      case 1:
        md += "```\ncode\n\n\nblock\n```\n";
        break;
      case 2:
        // A run of 3000 to 5999 characters without whitespace, which forces hard cuts whenever it
        // is longer than the chunk size.
        md += std::string(3000 + pick(3000), 'z') + "\n";
        break;
      case 3:
        md += "line\r\nline\r\n";
        break;
      default: {
        const std::size_t words = 1 + pick(400);
        for (std::size_t w = 0; w < words; ++w) {
          md += kWords[pick(std::size(kWords))];
          md += pick(10) == 0 ? "\n" : " ";
        }
      }
    }
    // The cases above end their text with a newline, so one more gives a blank line. A word
    // paragraph may end in a space instead; then a single newline is only a line break, and the
    // next item joins the same block.
    md += std::string(1 + pick(2), '\n');
  }
  return md;
}

TEST(ChunkMarkdown, InvariantsOverGeneratedMarkdown) {
  // The fixed seed makes a failing round repeatable with the same standard library. The
  // distributions used by random_markdown are not specified bit for bit, so another library may
  // produce different documents.
  std::mt19937 rng(20260301);
  for (int round = 0; round < 30; ++round) {
    const std::string md = random_markdown(rng, 40 + round * 5);
    // Starts at 1 so that the text after the last newline counts as a line, even when it is empty.
    // This is the upper bound for the line ranges checked below.
    std::uint64_t lines = 1;
    for (const char c : md) lines += c == '\n';
    // The raw size runs from 400 to 4099 and the raw overlap from 0 to 699, so some exceed the
    // limits and are reduced. The checks below therefore compare with the values in r, not with
    // these two.
    const std::uint32_t size = 400 + static_cast<std::uint32_t>(rng() % 3700);
    const std::uint32_t overlap = static_cast<std::uint32_t>(rng() % 700);
    const auto r = recipe(size, overlap, round % 2 ? "headings" : "balanced");
    const auto result = chunk_markdown(md, "gen.md", r);
    ASSERT_FALSE(result.chunks.empty());
    // The pipeline gives what its steps give one after the other, with every overlap tail taken
    // from the whole previous core text.
    SplitDocument split = scan_markdown(md, false).split;
    collect_block_locators(split, "md");
    const auto stepwise_document = test::add_chunk_overlap(
        test::assemble_core_chunks(split, r), r.chunk_overlap, result.identity, result.fingerprint);
    const auto& stepwise = stepwise_document.chunks;
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(stepwise.size(), result.chunks.size());
    for (std::size_t i = 0; i < stepwise.size(); ++i) {
      // Comparing the JSON form checks all serialised fields at once and shows both sides in
      // readable form when they differ.
      EXPECT_EQ(test::chunk_json_compact(stepwise[i]), test::chunk_json_compact(result.chunks[i]));
    }
    for (std::size_t i = 0; i < result.chunks.size(); ++i) {
      const auto& c = result.chunks[i];
      SCOPED_TRACE("round " + std::to_string(round) + " chunk " + std::to_string(i + 1));
      EXPECT_EQ(c.index, i + 1);
      EXPECT_EQ(c.id, test::chunk_id(i + 1));
      EXPECT_EQ(c.characters, unicode::count_chars(c.text));
      EXPECT_LE(c.core_characters, r.chunk_size);
      EXPECT_LE(c.overlap_characters, r.chunk_overlap);
      if (i == 0) {
        EXPECT_EQ(c.overlap_characters, 0u);
      }
      if (c.overlap_characters == 0) {
        EXPECT_EQ(c.characters, c.core_characters);
      } else {
        EXPECT_EQ(c.characters, c.overlap_characters + 2 + c.core_characters);
        // The tail is the end of the previous core text.
        const auto& prev = result.chunks[i - 1];
        // The overlap is counted in characters, while a string_view needs bytes; advance_chars
        // converts one to the other, so the multi-byte words in the generated text are not cut in
        // the middle.
        const std::string_view tail(c.text.data(),
                                    unicode::advance_chars(c.text, c.overlap_characters));
        // Comparing with the full previous text is enough, because a chunk's core always stands
        // last in it, after any tail of its own.
        EXPECT_TRUE(std::string_view(prev.text).ends_with(tail));
      }
      EXPECT_EQ(unicode::trim(c.text).size(), c.text.size());
      const auto& p = c.provenance;
      EXPECT_GE(p.line_start, 1u);
      EXPECT_GE(p.line_end, p.line_start);
      EXPECT_LE(p.line_end, lines);
      if (i > 0) {
        // Equal starts are allowed: the pieces of one cut block all carry that block's line range.
        EXPECT_GE(p.line_start, result.chunks[i - 1].provenance.line_start);
      }
      EXPECT_TRUE(std::is_sorted(p.locators.begin(), p.locators.end()));
    }
  }
}

}  // namespace
}  // namespace quibex::outputs

namespace quibex::outputs {
namespace {

// The repaired strings fix how many U+FFFD replace a bad sequence. A truncated but so far valid
// prefix, E6 B1, becomes one. In overlong, surrogate and too large sequences the second byte
// already cannot follow the first, so each byte is replaced by itself: two, three and four marks.
TEST(Utf8Text, ValidationRepairAndCounting) {
  struct Case {
    std::string input;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"plain ascii text, longer than eight bytes", true,
       "plain ascii text, longer than eight bytes"},
      {"汉字 γ é 😀", true, "汉字 γ é 😀"},
      {"a\xC0\x80"
       "b",
       false,
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},  // overlong
      {"a\xED\xA0\x80"
       "b",
       false,
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},  // surrogate
      {"a\xE6\xB1"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},  // truncated sequence
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"end\xE6", false, "end\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::is_valid_utf8(c.input), c.valid) << c.input;
    EXPECT_EQ(unicode::lossy_utf8(c.input), c.repaired) << c.input;
  }
  EXPECT_EQ(unicode::count_chars("汉字 é😀"), 5u);
  EXPECT_EQ(unicode::advance_chars("汉字 é😀", 2), 6u);
  // Asking for more characters than the text holds stops at its end, here 6 bytes, instead of
  // running past it.
  EXPECT_EQ(unicode::advance_chars("汉字", 5), 6u);
  // Only the outer whitespace goes, including the no-break space U+00A0 and the line separator
  // U+2028; the space between x and y stays.
  EXPECT_EQ(unicode::trim("\u3000\u00A0 x y\u2028\t"), "x y");
  EXPECT_EQ(unicode::trim("\uFEFFx"), "\uFEFFx");  // U+FEFF is not White_Space
}

}  // namespace
}  // namespace quibex::outputs
