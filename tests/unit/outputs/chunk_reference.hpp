#pragma once

// What the tests and the knowledge-package fuzzer hold the chunker and the package builder
// against: the chunker's steps taken one after the other, with every overlap tail cut from the
// whole previous core text, and a chunk written as its JSON line by a generic JSON writer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/knowledge_chunks.hpp"

namespace quibex::test {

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
// core text before it. Every text is written into the document's buffer.
outputs::ChunkedDocument add_chunk_overlap(std::vector<CoreChunk> cores, std::uint32_t overlap,
                                           const outputs::SourceIdentity& identity,
                                           const std::string& fingerprint);

// The chunk as one line of chunks.jsonl (without its line feed): compact JSON, keys sorted.
std::string chunk_json_compact(const outputs::KnowledgeChunk& chunk);

// The texts of `pieces` joined.
std::string join_pieces(const std::vector<std::string_view>& pieces);

}  // namespace quibex::test
