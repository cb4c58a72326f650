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
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/markdown_scan.hpp"
#include "settings/batch_options.hpp"

namespace quibex::outputs {

// The chunking recipe of a knowledge package is the settings' record itself: a batch's
// `ragSettings`, or the one made from the rag_ settings keys, goes to the chunker as it is.
using ChunkRecipe = RagSettings;

ChunkRecipe normalize_chunk_recipe(const ChunkRecipe& recipe);

struct SourceIdentity {
  std::string file;
  std::string title;
  std::string format;
};

SourceIdentity describe_source(const std::filesystem::path& source);

// "chunk-" and the index zero-padded to at least three digits, written into `buffer`.
std::string_view format_chunk_id(char (&buffer)[32], std::uint64_t index);

// ---- Source blocks ----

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

// The tail of the previous core text that starts the next chunk.
std::string_view overlap_tail(std::string_view previous, std::uint32_t overlap);

// A chunk laid out over its document before its text is written anywhere. The text is the
// overlap tail, an empty line and the core pieces joined by empty lines, or the core pieces alone
// when the tail is empty. The views and lists are valid only during the call that hands the
// layout out.
struct ChunkLayout {
  std::size_t count = 0;    // chunks of the document
  std::uint64_t index = 0;  // 1-based position
  std::string_view tail;
  std::span<const std::string_view> core_pieces;
  std::size_t core_bytes = 0;  // bytes of the core text, joins included
  std::uint64_t characters = 0;
  std::uint64_t core_characters = 0;
  std::uint64_t overlap_characters = 0;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  const std::vector<std::string>* heading_path = nullptr;
  const std::vector<std::string>* locators = nullptr;
  // Where the lists stand in the document's snapshots, for callers that tell whether a chunk
  // shares its lists with the one before: `locators` is the set `locator_set` unless it merges
  // several sets (`merged_locators`).
  std::uint32_t heading_path_id = 0;
  std::uint32_t locator_set = 0;
  bool merged_locators = false;
};

// Assembles the core chunks of a document whose locators are collected, adds the overlap tails
// and hands every chunk to `sink` in order, without writing any chunk text itself. Returns the
// number of chunks.
std::size_t lay_out_chunks(const SplitDocument& document, const ChunkRecipe& normalized,
                           const std::function<void(const ChunkLayout&)>& sink);

}  // namespace quibex::outputs
