#pragma once

// Knowledge-package chunking: the Markdown is cut into source blocks (paragraph-like units with
// their line ranges), the heading path and page/sheet/slide/time locators in force are tracked,
// blocks are packed into chunks of a target size with an overlap tail from the previous chunk,
// and every chunk carries its provenance. Pure functions; all counts are Unicode scalar values.
//
// The text is decoded and line-split once; blocks are views into it, and heading paths and
// locator sets are shared snapshots referenced by index, so no step copies per character.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::outputs {

// The chunking recipe of a knowledge package.
struct ChunkRecipe {
  std::uint32_t chunk_size = 1200;
  std::uint32_t chunk_overlap = 120;
  std::string chunk_strategy = "balanced";
  bool include_manifest = true;
};

ChunkRecipe normalize_chunk_recipe(const ChunkRecipe& recipe);

struct SourceIdentity {
  std::string file;
  std::string title;
  std::string format;
};

SourceIdentity describe_source(const std::filesystem::path& source);

// "fnv1a32:" and eight lower-case hex digits of 32-bit FNV-1a over the UTF-8 bytes.
std::string fnv1a32_fingerprint(std::string_view text);

struct RagProvenance {
  std::string source_file;
  std::string source_format;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::vector<std::string> heading_path;
  std::vector<std::string> locators;
  std::string content_fingerprint;
};

struct KnowledgeChunk {
  std::string id;
  std::uint64_t index = 0;
  std::uint64_t characters = 0;
  std::uint64_t core_characters = 0;
  std::uint64_t overlap_characters = 0;
  std::string text;
  RagProvenance provenance;
};

// "chunk-" and the index zero-padded to at least three digits.
std::string chunk_id(std::uint64_t index);

// ---- Source blocks ----

struct SourceBlock {
  std::string_view text;  // trimmed, never empty; a view into the split document's text/storage
  std::uint64_t characters = 0;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::uint32_t heading_path = 0;  // index into SplitDocument::heading_paths
  std::uint32_t locators = 0;      // index into SplitDocument::locator_sets
};

struct SplitDocument {
  std::string_view text;                 // the Markdown as given
  std::unique_ptr<std::string> storage;  // blocks that held a CRLF, rewritten with LF
  std::uint64_t line_count = 0;
  std::vector<SourceBlock> blocks;
  // Snapshots referenced by blocks; entry 0 of each is the empty list.
  std::vector<std::vector<std::string>> heading_paths{{}};
  std::vector<std::vector<std::string>> locator_sets{{}};

  const std::vector<std::string>& heading_path_of(const SourceBlock& b) const {
    return heading_paths[b.heading_path];
  }
  const std::vector<std::string>& locators_of(const SourceBlock& b) const {
    return locator_sets[b.locators];
  }
};

// Splits valid UTF-8 Markdown into blocks with text and line ranges.
SplitDocument split_source_blocks(std::string_view markdown);

// split_source_blocks and fnv1a32_fingerprint in one pass over the text.
struct ScannedDocument {
  SplitDocument split;
  std::string fingerprint;
};
ScannedDocument scan_markdown(std::string_view markdown);

// Fills the heading path and locators of every block.
void collect_block_locators(SplitDocument& document, std::string_view format);

struct Heading {
  int level = 0;
  std::string_view text;
};
std::optional<Heading> parse_heading(std::string_view line);

// The first run of ASCII digits in `text` (empty when none).
std::string_view first_digit_run(std::string_view text);

extern const std::vector<std::string_view> kPageMarkers;
extern const std::vector<std::string_view> kSlideMarkers;
std::optional<std::string_view> find_marker_number(std::string_view line,
                                                   const std::vector<std::string_view>& markers);

// "time:" + label for a bold bracketed label holding an arrow.
std::optional<std::string> parse_time_label(std::string_view line);

// ---- Chunks ----

struct CoreChunk {
  std::string text;
  std::uint64_t characters = 0;
  std::vector<std::string> heading_path;
  std::vector<std::string> locators;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
};

// Pieces of at most `size` characters; they keep the block's line range and snapshots.
std::vector<SourceBlock> cut_oversized_block(const SourceBlock& block, std::uint32_t size);

std::vector<CoreChunk> assemble_core_chunks(const SplitDocument& document,
                                            const ChunkRecipe& normalized);

// The tail of the previous core text that starts the next chunk.
std::string_view overlap_tail(std::string_view previous, std::uint32_t overlap);

std::vector<KnowledgeChunk> add_chunk_overlap(std::vector<CoreChunk> cores, std::uint32_t overlap,
                                              const SourceIdentity& identity,
                                              const std::string& fingerprint);

struct ChunkedDocument {
  SourceIdentity identity;
  std::string fingerprint;
  std::vector<KnowledgeChunk> chunks;
};

// The whole pipeline. `markdown` that is not valid UTF-8 is read with invalid sequences
// replaced by U+FFFD.
ChunkedDocument chunk_markdown(std::string_view markdown, const std::filesystem::path& source,
                               const ChunkRecipe& normalized);
// The same for text already known to be valid UTF-8.
ChunkedDocument chunk_valid_markdown(std::string_view markdown, const std::filesystem::path& source,
                                     const ChunkRecipe& normalized);

}  // namespace quibex::outputs
