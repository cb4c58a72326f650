#pragma once

// The in-memory knowledge package: the document under its front matter and the manifest text
// (source, chunking recipe, embedding-consistency contract, structural quality report, chunks).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/knowledge_chunks.hpp"
#include "outputs/naming.hpp"

namespace quibex::outputs {

struct QualityCheck {
  std::string id;
  std::string status;  // "pass", "warning", "fail"
  std::uint64_t penalty = 0;
  std::string detail;
};

struct QualitySummary {
  std::uint64_t characters = 0;
  std::uint64_t chunks = 0;
  std::uint64_t headings = 0;
  std::uint64_t images = 0;
  std::uint64_t tables = 0;
  std::uint64_t links = 0;
  std::uint64_t average_chunk = 0;
  std::uint64_t largest_chunk = 0;
  std::uint64_t score = 0;
  std::string grade;
  bool review_required = false;
  std::uint64_t traceable_chunks = 0;
  std::uint64_t traceability_coverage = 0;
  std::uint64_t anchored_chunks = 0;
  std::uint64_t anchor_coverage = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> source_warnings;
  std::vector<QualityCheck> checks;
};

// What the quality report needs of a document's chunks, gathered as they are laid out.
struct ChunkFigures {
  // A chunk above `tolerance` characters counts as oversized: the recipe's size and overlap
  // and 100 more.
  explicit ChunkFigures(const ChunkRecipe& normalized);
  void add(std::uint64_t characters, std::uint64_t line_start, std::uint64_t line_end,
           bool has_locators);

  std::uint64_t tolerance = 0;
  std::uint64_t count = 0;
  std::uint64_t total_characters = 0;
  std::uint64_t largest = 0;
  std::uint64_t oversized = 0;
  std::uint64_t traceable = 0;  // with a line range
  std::uint64_t anchored = 0;   // with locators
};

// The structural quality report of a document whose text has `statistics` and whose chunks
// gave `figures`.
QualitySummary summarize_quality(const TextStatistics& statistics, const ChunkFigures& figures,
                                 const ChunkRecipe& normalized,
                                 const std::vector<std::string>& source_warnings);

// Appends a warning key unless it is already listed.
void add_warning(std::vector<std::string>& warnings, std::string_view key);
// Appends a check and lowers the score by its penalty, never below 0.
void push_quality_check(std::vector<QualityCheck>& checks, std::uint64_t& score, std::string id,
                        std::string status, std::uint64_t penalty, std::string detail);

// The whole package in memory, made once and handed to the writer without copying its texts
// again: the document as its front matter and the Markdown given, the manifest as one buffer,
// and the chunk lines as pieces of two buffers (each line's members up to its text, and the
// text as it already stands in the manifest). The pieces refer to this value and to the
// Markdown given, which must outlive it.
struct KnowledgePackage {
  SourceIdentity identity;
  std::string fingerprint;
  ChunkRecipe recipe;  // normalised
  QualitySummary summary;
  std::string front_matter;  // "---" ... "---", a line feed and the empty line
  std::string manifest;
  // Where the writer's `package` member goes: right after the value of `generator`, so that
  // the inserted text starts with its comma.
  std::size_t package_member_at = 0;

  // The Markdown given, or its repaired copy when it was not valid UTF-8.
  std::string_view markdown() const { return repaired ? repaired_markdown : given_markdown; }
  // chunks.jsonl: each chunk as compact JSON and a line feed.
  std::vector<std::string_view> chunk_line_pieces() const;

  // Filled by the builder.
  std::string_view given_markdown;
  std::string repaired_markdown;
  bool repaired = false;
  std::string chunk_heads;              // each line from "{" to the text's key and colon
  std::vector<std::size_t> head_ends;   // end of each line's head in chunk_heads
  std::vector<std::size_t> text_spans;  // begin and end of each text literal in the manifest
};

KnowledgePackage make_knowledge_package(std::string_view markdown,
                                        const std::filesystem::path& source,
                                        const ChunkRecipe& recipe,
                                        const std::vector<std::string>& source_warnings,
                                        const Clock& clock = {});

}  // namespace quibex::outputs
