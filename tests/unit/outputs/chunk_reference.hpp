#pragma once

// What the tests, the knowledge-package fuzzer and its vectors hold the chunker and the package
// builder against: the chunks lay_out_chunks lays out with their texts written out whole; the
// chunker's steps taken one after the other, with every overlap tail cut from the whole previous
// core text; a chunk and a quality report written as JSON by a generic JSON writer; and the
// chunk ids, the fingerprint and the text's counts worked out plainly, without the scan's
// shortcuts.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/knowledge_chunks.hpp"
#include "outputs/knowledge_package.hpp"

namespace quibex::test {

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

struct ChunkedDocument {
  outputs::SourceIdentity identity;
  std::string fingerprint;
  std::vector<KnowledgeChunk> chunks;
};

// The chunks of `markdown` as a knowledge package lays them out (lay_out_chunks), each with its
// text written out: the overlap tail, an empty line and the core pieces joined by empty lines.
// Markdown that is not valid UTF-8 is read with invalid sequences replaced by U+FFFD.
ChunkedDocument chunk_markdown(std::string_view markdown, const std::filesystem::path& source,
                               const outputs::ChunkRecipe& normalized);

// A chunk before its overlap tail: the core pieces joined by empty lines.
struct CoreChunk {
  std::string text;
  std::uint64_t characters = 0;
  std::vector<std::string> heading_path;
  std::vector<std::string> locators;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
};

// The core chunks of a document whose locators are collected.
std::vector<CoreChunk> assemble_core_chunks(const outputs::SplitDocument& document,
                                            const outputs::ChunkRecipe& normalized);

// The chunks the cores make once each after the first starts with the overlap tail of the whole
// core text before it.
ChunkedDocument add_chunk_overlap(std::vector<CoreChunk> cores, std::uint32_t overlap,
                                  const outputs::SourceIdentity& identity,
                                  const std::string& fingerprint);

// The chunk as one line of chunks.jsonl (without its line feed): compact JSON, keys sorted.
std::string chunk_json_compact(const KnowledgeChunk& chunk);

// The quality report as the manifest's `report` holds it: keys sorted, two-space indentation,
// no line feed at its end.
std::string quality_summary_json(const outputs::QualitySummary& summary);

// The texts of `pieces` joined.
std::string join_pieces(const std::vector<std::string_view>& pieces);

// "chunk-" and the index zero-padded to at least three digits.
std::string chunk_id(std::uint64_t index);

// "fnv1a32:" and eight lower-case hex digits of 32-bit FNV-1a over the bytes of `text`.
std::string fnv1a32_fingerprint(std::string_view text);

// The counts of valid UTF-8 Markdown taken line by line, every line looked at whole: what
// scan_markdown's counts must be.
outputs::TextStatistics measure_text(std::string_view markdown);

}  // namespace quibex::test
