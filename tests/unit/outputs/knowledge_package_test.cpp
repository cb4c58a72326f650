/*
 * Pins the text and numbers that the knowledge-package builder makes from Markdown. The quality
 * tests mostly run a document through the whole builder and keep its summary, while a few call the
 * scanner, the chunk figures or the penalty helpers directly to reach states a document can't
 * easily produce. The package tests then compare front matter and manifest with exact text, check
 * how the manifest's memory is obtained and parse the manifest back. A fixed clock keeps the
 * created date constant. Checks are read by position, so their order is part of what is tested.
 */
#include "outputs/knowledge_package.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>

#include "../large_page_flags.hpp"
#include "unit/outputs/chunk_reference.hpp"

namespace quibex::outputs {
namespace {

using namespace std::chrono;
using Strings = std::vector<std::string>;

// Returns a clock stuck at midnight UTC on 2026-03-01, so the created line in the front matter can
// be compared as literal text.
Clock march_first() {
  return [] { return system_clock::time_point(sys_days{year{2026} / 3 / 1}); };
}

// Chunk size, overlap, strategy and the manifest switch, in that order. The size tolerance test
// depends on these numbers: 1200 + 120 + 100 gives a limit of 1420.
const ChunkRecipe kDefault{1200, 120, "balanced", true};

QualitySummary summarize(const std::string& md, Strings warnings = {},
                         ChunkRecipe recipe = kDefault) {
  return make_knowledge_package(md, "/in/doc.md", recipe, warnings, march_first()).summary;
}

// Flattens the checks into one "id:status:penalty " string, with a space after the last entry too.
// One comparison then covers the order, status and cost of the checks, and the same string
// explains a wrong score when a case fails.
std::string penalties(const QualitySummary& s) {
  std::string out;
  for (const auto& c : s.checks)
    out += c.id + ":" + c.status + ":" + std::to_string(c.penalty) + " ";
  return out;
}

// A text of `n` characters with sentences and no structure.
std::string prose(std::size_t n) {
  // Adds a 21-character sentence until the length is reached, then cuts the excess. For 100
  // characters it grows to 105 and drops 5. `n` must be at least 1, because back() needs a
  // character to overwrite.
  std::string out;
  while (out.size() < n) out += "Plain words go here. ";
  out.resize(n);
  out.back() = '.';
  return out;
}

TEST(QualitySummary, EmptyDocument) {
  const auto s = summarize("");
  EXPECT_EQ(s.chunks, 0u);
  EXPECT_EQ(s.warnings, (Strings{"empty"}));
  // The penalties add up to 115 against a starting score of 100, so the score asserted below also
  // shows that it stops at 0.
  EXPECT_EQ(penalties(s),
            "extractable_text:fail:100 readability:pass:0 markdown_fences:pass:0 "
            "chunk_sizes:pass:0 section_structure:pass:0 source_traceability:warning:15 "
            "conversion_warnings:pass:0 ");
  // With no chunks there is nothing to divide by, and the coverage is reported as 0%. The two
  // averages below follow the same rule.
  EXPECT_EQ(s.checks[5].detail, "0% of chunks have source line anchors.");
  EXPECT_EQ(s.score, 0u);
  EXPECT_EQ(s.grade, "poor");
  EXPECT_TRUE(s.review_required);
  EXPECT_EQ(s.average_chunk, 0u);
  EXPECT_EQ(s.largest_chunk, 0u);
}

TEST(QualitySummary, ScoresGradesAndWarnings) {
  // Each score is 100 minus the penalties: very_short costs 20, no_headings 5, an unclosed fence
  // 15, and a single oversized chunk 10 on top of no_headings. Source warnings cost 5 each up to
  // 20, so three give 85 and five give 80, not 75. The 5000-character case shows that a "good"
  // grade of 95 still requires review once there is a warning.
  struct Case {
    std::string md;
    Strings source_warnings;
    Strings warnings;
    std::uint64_t score;
    const char* grade;
    bool review;
  } cases[] = {
      {prose(100), {}, {"very_short"}, 80, "review", true},
      {prose(5000), {}, {"no_headings"}, 95, "good", true},
      {"# T\n\n" + prose(300), {"a", "b", "a"}, {"conversion_warnings"}, 85, "review", true},
      {"# T\n\n" + prose(300),
       {"1", "2", "3", "4", "5"},
       {"conversion_warnings"},
       80,
       "review",
       true},
      {"# T\n\n" + prose(300) + "\n```\nx\n```\n  ```", {}, {"unclosed_fence"}, 85, "review", true},
      {"# T\n\n" + prose(300), {}, {}, 100, "good", false},
      {"short\n" + std::string(2000, '\n'),
       {},
       {"no_headings", "single_chunk"},
       85,
       "review",
       true},
      {prose(300) + std::string(2000, '\n'),
       {},
       {"no_headings", "single_chunk"},
       85,
       "review",
       true},
  };
  for (const auto& c : cases) {
    const auto s = summarize(c.md, c.source_warnings);
    EXPECT_EQ(s.warnings, c.warnings) << penalties(s);
    EXPECT_EQ(s.score, c.score) << penalties(s);
    EXPECT_EQ(s.grade, c.grade);
    EXPECT_EQ(s.review_required, c.review);
    // Source warnings are passed through unchanged: the repeated "a" stays, although the summary's
    // own list holds conversion_warnings just once.
    EXPECT_EQ(s.source_warnings, c.source_warnings);
  }
  const auto single = summarize(prose(300) + std::string(2000, '\n'));
  EXPECT_EQ(single.chunks, 1u);
  // The newlines count towards the document's length, 300 + 2000 = 2300, but produce no further
  // chunk. That is how a document can be long and still have a single chunk.
  EXPECT_GT(single.characters, 1800u);
  EXPECT_EQ(single.checks[3].detail, "The document produced only one oversized logical chunk.");
  EXPECT_EQ(summarize("# T\n\n" + prose(300), {"1", "2", "3"}).checks[6].detail,
            "3 conversion warning(s) require review.");
}

TEST(QualitySummary, GarbledMarkersAndReadabilityPenalty) {
  std::string replacement;
  // Each round appends the three UTF-8 bytes of U+FFFD, which count as one marker. The 25 markers
  // cost 30 points while the three in the second text cost 13, so the penalty doesn't rise in
  // proportion to the count.
  for (int i = 0; i < 25; ++i) replacement += "\xEF\xBF\xBD";
  auto s = summarize("# T\n\n" + prose(300) + replacement);
  EXPECT_EQ(s.checks[1].penalty, 30u);
  EXPECT_EQ(s.checks[1].detail, "25 suspicious text marker(s).");
  // Three markers: the upper-case CID form, a NUL and a "[cid:" that is never closed. The NUL
  // needs the explicit length of 1, since a plain "\0" literal would end as an empty string.
  s = summarize("# T\n\n" + prose(300) + " [CID:12] " + std::string("\0", 1) + " [cid:");
  EXPECT_EQ(s.checks[1].penalty, 13u);
  EXPECT_EQ(s.warnings, (Strings{"garbled_text"}));
}

TEST(QualitySummary, CountsHeadingsImagesLinksAndTables) {
  const std::string md =
      "# One\n  ## Two\n#NoSpace\n####### Seven\n# \n"
      "![img](a.png) and [link](b) and [other](c)\n"
      "| a | b |\n| --- | :-: |\n| 1 | 2 |\n|---|\n"
      "```\n~~~\n";
  const TextStatistics t = scan_markdown(md).statistics;
  // Matches the Markdown rule of one to six hashes followed by a space: the indented and the empty
  // heading count, while "#NoSpace" and the seven hashes don't.
  EXPECT_EQ(t.headings, 3u);
  EXPECT_EQ(t.images, 1u);
  // The text has three "](" marks, and the one belonging to the image is left out.
  EXPECT_EQ(t.links, 2u);
  // Separator rows are what is counted, so the lone "|---|" adds a second table without a header
  // of its own.
  EXPECT_EQ(t.tables, 2u);
  EXPECT_EQ(t.fence_lines, 2u);
  // No opening bracket is needed: each "](" counts. The next line has two "![" and no "](", and
  // the unsigned link count must stay at 0 there instead of wrapping round.
  EXPECT_EQ(scan_markdown("a](b](c").statistics.links, 2u);
  EXPECT_EQ(scan_markdown("![a![b").statistics.links, 0u);
  // A separator row is still recognised with a carriage return at its end and ideographic spaces
  // (U+3000) around the dashes.
  EXPECT_EQ(scan_markdown("# H\r\n| x |\r\n|\u3000---\u3000|\r\n").statistics.tables, 1u);
}

TEST(QualitySummary, ChunkSizeToleranceAndCoverage) {
  // Chunks above S + O + 100 warn; a chunk list with locators counts as anchored.
  const ChunkRecipe normalized = normalize_chunk_recipe(kDefault);
  ChunkFigures figures(normalized);
  // The arguments are the characters, the first and last line, and whether the chunk has locators.
  // 1421 is the smallest size over the limit of 1420.
  figures.add(1421, 1, 1, false);
  figures.add(1000, 0, 1, false);  // no line range
  figures.add(1000, 1, 1, true);
  const auto s =
      summarize_quality(scan_markdown("# T\n\n" + prose(300)).statistics, figures, normalized, {});
  EXPECT_EQ(s.checks[3].detail, "1 chunk(s) exceed the target tolerance.");
  EXPECT_EQ(s.traceable_chunks, 2u);
  // Percentages and averages are cut, not rounded: 2 of 3 gives 66, 1 of 3 gives 33, and 3421 / 3
  // gives 1140.
  EXPECT_EQ(s.traceability_coverage, 66u);
  EXPECT_EQ(s.anchor_coverage, 33u);
  EXPECT_EQ(s.average_chunk, 1140u);
  EXPECT_EQ(s.largest_chunk, 1421u);
  EXPECT_EQ(s.checks[5].detail, "66% of chunks have source line anchors.");
  // Missing line ranges lower the score and the coverage but add no warning id of their own, so
  // large_chunk stands alone.
  EXPECT_EQ(s.warnings, (Strings{"large_chunk"}));
  EXPECT_EQ(s.score, 75u);
}

TEST(QualitySummary, ScoreNeverBelowZero) {
  std::vector<QualityCheck> checks;
  std::uint64_t score = 100;
  push_quality_check(checks, score, "a", "fail", 100, "x");
  // The score is unsigned, so taking 30 from 0 has to stop at 0; a plain subtraction would wrap to
  // a huge value.
  push_quality_check(checks, score, "b", "warning", 30, "y");
  EXPECT_EQ(score, 0u);
  Strings warnings;
  add_warning(warnings, "empty");
  add_warning(warnings, "empty");
  EXPECT_EQ(warnings, (Strings{"empty"}));
}

TEST(KnowledgePackage, FrontMatterAndManifestExactText) {
  // The recipe is normalized on the way in: the overlap of 900 appears as 500 in the manifest. The
  // upper-case extension becomes "pdf", the quotes in the file name are escaped, and the manifest
  // is built even though its switch is false.
  const auto package =
      make_knowledge_package("# Title \"Q\"\n\nBody text.\n", "/in/Team \"A\".PDF",
                             {1000, 900, "headings", false}, {"w1"}, march_first());
  EXPECT_EQ(package.front_matter + std::string(package.markdown()),
            "---\n"
            "title: \"Team \\\"A\\\"\"\n"
            "source_file: \"Team \\\"A\\\".PDF\"\n"
            "source_format: \"pdf\"\n"
            "created: 2026-03-01\n"
            "quibex_profile: rag\n"
            "quibex_chunks: 1\n"
            "quibex_chunk_strategy: headings\n"
            "quibex_quality_score: 75\n"
            "quibex_review_required: true\n"
            "quibex_embedding_generated: false\n"
            "---\n"
            "\n"
            "# Title \"Q\"\n\nBody text.\n");
  // The fingerprint covers the whole input with its last newline, 24 characters. The chunk carries
  // this same value although its own text has 23, so it identifies the source and not the chunk.
  const std::string fp = test::fnv1a32_fingerprint("# Title \"Q\"\n\nBody text.\n");
  EXPECT_EQ(package.manifest,
            R"({
  "chunking": {
    "overlap_characters": 500,
    "strategy": "headings",
    "target_characters": 1000
  },
  "chunks": [
    {
      "characters": 23,
      "coreCharacters": 23,
      "id": "chunk-001",
      "index": 1,
      "overlapCharacters": 0,
      "provenance": {
        "contentFingerprint": ")" +
                fp + R"(",
        "headingPath": [
          "Title \"Q\""
        ],
        "lineEnd": 3,
        "lineStart": 1,
        "locators": [],
        "sourceFile": "Team \"A\".PDF",
        "sourceFormat": "pdf"
      },
      "text": "# Title \"Q\"\n\nBody text."
    }
  ],
  "embedding": {
    "document_input_type": null,
    "generated_by_quibex": false,
    "query_input_type": null,
    "reindex_required_on_change": true,
    "required_match": [
      "model_id",
      "revision",
      "dimensions"
    ],
    "same_model_required": true,
    "status": "not_generated"
  },
  "generator": "Quibex 0.2.1",
  "profile": "rag",
  "report": {
    "anchorCoverage": 0,
    "anchoredChunks": 0,
    "averageChunk": 23,
    "characters": 24,
    "checks": [
      {
        "detail": "Very little text was extracted.",
        "id": "extractable_text",
        "penalty": 20,
        "status": "warning"
      },
      {
        "detail": "No common garbled-text markers found.",
        "id": "readability",
        "penalty": 0,
        "status": "pass"
      },
      {
        "detail": "Markdown fences are balanced.",
        "id": "markdown_fences",
        "penalty": 0,
        "status": "pass"
      },
      {
        "detail": "Chunk sizes are within the configured tolerance.",
        "id": "chunk_sizes",
        "penalty": 0,
        "status": "pass"
      },
      {
        "detail": "Usable section structure was detected or was not required.",
        "id": "section_structure",
        "penalty": 0,
        "status": "pass"
      },
      {
        "detail": "Every chunk has source line anchors.",
        "id": "source_traceability",
        "penalty": 0,
        "status": "pass"
      },
      {
        "detail": "1 conversion warning(s) require review.",
        "id": "conversion_warnings",
        "penalty": 5,
        "status": "warning"
      }
    ],
    "chunks": 1,
    "grade": "review",
    "headings": 1,
    "images": 0,
    "largestChunk": 23,
    "links": 0,
    "reviewRequired": true,
    "score": 75,
    "sourceWarnings": [
      "w1"
    ],
    "tables": 0,
    "traceabilityCoverage": 100,
    "traceableChunks": 1,
    "warnings": [
      "very_short",
      "conversion_warnings"
    ]
  },
  "schema_version": 3,
  "source": {
    "content_fingerprint": ")" +
                fp + R"(",
    "file": "Team \"A\".PDF",
    "format": "pdf",
    "title": "Team \"A\""
  }
})");
}

// The manifest is written from start to end into room reserved for it at once, which is offered
// large pages: a first-touch fault every 2 MiB rather than every 4 KiB.
TEST(KnowledgePackage, ManifestRoomIsOfferedLargePages) {
  if (!test::large_pages_available()) GTEST_SKIP() << "no large pages on this system";
  std::string md;
  // 5 << 19 is 2.5 MiB of Markdown, enough to make the manifest's buffer span several large pages.
  for (int i = 0; md.size() < (std::size_t{5} << 19); ++i) {
    md += "## Page " + std::to_string(i) + "\n\n" + prose(900) + "\n\n";
  }
  const auto package = make_knowledge_package(md, "/in/x.md", kDefault, {}, march_first());
  // Keeps the probe below inside the buffer. The first 2 MiB boundary after the start lies at most
  // 2 MiB in, so its page ends within 4 MiB, less than the 6 MiB required here.
  ASSERT_GT(package.manifest.capacity(), std::size_t{6} << 20);
  // The room reserved holds twice the text: the first whole large page in it.
  const auto first =
      (reinterpret_cast<std::uintptr_t>(package.manifest.data()) + (std::uintptr_t{2} << 20)) &
      ~((std::uintptr_t{2} << 20) - 1);
  EXPECT_TRUE(test::marked_for_large_pages(reinterpret_cast<const void*>(first)));
}

// The manifest must read back as JSON with sorted keys at every level, and re-printing it with
// a generic writer must give the same text.
TEST(KnowledgePackage, ManifestRoundTripsThroughAGenericJsonWriter) {
  std::string md = "# Doc\n\n";
  // The runs of "x" grow from 0 to 1950 characters, so the later pages exceed the chunk size of
  // 1200 while the first are tiny.
  for (int i = 0; i < 40; ++i) {
    md += "## Page " + std::to_string(i) +
          "\n\nText with \"quotes\", tabs\t, 汉字 and \\ slashes " +
          std::string(static_cast<std::size_t>(50 * i), 'x') + "\n\n";
  }
  const auto package = make_knowledge_package(md, "/in/x.md", kDefault, {}, march_first());
  const auto parsed = nlohmann::json::parse(package.manifest);
  // nlohmann::json keeps object keys sorted and dump(2) indents by two, so equal text proves key
  // order, spacing and escaping together.
  EXPECT_EQ(parsed.dump(2), package.manifest);
  EXPECT_EQ(parsed["chunks"].size(), parsed["report"]["chunks"].get<std::size_t>());
  // The path "/" has no file name to take a title from, which brings out the fallback title
  // "document".
  const auto empty = make_knowledge_package("", "/", kDefault, {}, march_first());
  const auto parsed_empty = nlohmann::json::parse(empty.manifest);
  EXPECT_EQ(parsed_empty.dump(2), empty.manifest);
  EXPECT_NE(empty.manifest.find("\"chunks\": [],"), std::string::npos);
  EXPECT_EQ(parsed_empty["source"]["title"], "document");
  EXPECT_EQ(empty.markdown(), "");
  EXPECT_TRUE(
      empty.front_matter.ends_with("quibex_chunks: 0\nquibex_chunk_strategy: balanced\n"
                                   "quibex_quality_score: 0\nquibex_review_required: true\n"
                                   "quibex_embedding_generated: false\n---\n\n"));
}

}  // namespace
}  // namespace quibex::outputs
