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

// Structural counts of a Markdown text used by the quality report.
struct TextStatistics {
  std::uint64_t characters = 0;
  std::uint64_t headings = 0;
  std::uint64_t images = 0;
  std::uint64_t links = 0;
  std::uint64_t tables = 0;
  std::uint64_t garbled_markers = 0;
  std::uint64_t fence_lines = 0;
  bool blank = true;  // the text trimmed is empty
};
TextStatistics measure_text(std::string_view markdown);

QualitySummary build_quality_summary(std::string_view markdown,
                                     const std::vector<KnowledgeChunk>& chunks,
                                     const ChunkRecipe& normalized,
                                     const std::vector<std::string>& source_warnings);

// Appends a warning key unless it is already listed.
void add_warning(std::vector<std::string>& warnings, std::string_view key);
// Appends a check and lowers the score by its penalty, never below 0.
void push_quality_check(std::vector<QualityCheck>& checks, std::uint64_t& score, std::string id,
                        std::string status, std::uint64_t penalty, std::string detail);

// JSON texts, keys in ascending byte order. Pretty forms use two-space indentation and end
// without a line feed; the compact form has no white space between tokens.
std::string chunk_json_compact(const KnowledgeChunk& chunk);
std::string quality_summary_json(const QualitySummary& summary);
std::string manifest_json(const ChunkedDocument& document, const ChunkRecipe& normalized,
                          const QualitySummary& summary);

struct KnowledgePackageBuild {
  std::string markdown;  // front matter, an empty line, then the Markdown unchanged
  std::string manifest;  // the manifest text
};

// The whole package in memory, with the chunks and summary for callers that show them.
struct KnowledgePackageParts {
  KnowledgePackageBuild build;
  ChunkedDocument document;
  QualitySummary summary;
};
KnowledgePackageParts build_knowledge_package_parts(std::string_view markdown,
                                                    const std::filesystem::path& source,
                                                    const ChunkRecipe& recipe,
                                                    const std::vector<std::string>& source_warnings,
                                                    const Clock& clock = {});

KnowledgePackageBuild build_knowledge_package(std::string_view markdown,
                                              const std::filesystem::path& source,
                                              const ChunkRecipe& recipe,
                                              const std::vector<std::string>& source_warnings,
                                              const Clock& clock = {});

}  // namespace quibex::outputs
