#pragma once

// One fuzz input through the knowledge-package builder: the first bytes choose the chunking
// recipe, the source path and the number of converter warnings, the rest is the Markdown. The
// package is built with the properties that must hold for any input. Shared by the libFuzzer
// target and the bounded random-input unit test. Returns an empty text when every property held,
// else what broke.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/knowledge_chunks.hpp"
#include "outputs/knowledge_package.hpp"
#include "outputs/markdown_scan.hpp"
#include "support/strict_json.hpp"
#include "support/unicode.hpp"
#include "unit/outputs/chunk_reference.hpp"

namespace quibex::fuzz {

// The recipe and source an input asks for, and its Markdown.
struct KnowledgeInput {
  outputs::ChunkRecipe recipe;
  std::string source;
  std::vector<std::string> warnings;
  std::string_view markdown;
};

inline KnowledgeInput split_knowledge_input(std::string_view input) {
  static const char* const kSources[] = {"/in/doc.md",
                                         "/in/Report.PDF",
                                         "/in/book.xlsx",
                                         "/in/old.xls",
                                         "/in/deck.pptx",
                                         "",
                                         "/",
                                         "/in/..",
                                         "/in/\xE5\x90\x8D.docx",
                                         "/in/\xFF.txt",
                                         "/in/.hidden",
                                         "/in/noext"};
  std::uint8_t head[6] = {};
  const std::size_t taken = std::min<std::size_t>(input.size(), sizeof head);
  std::copy_n(input.begin(), taken, head);
  KnowledgeInput out;
  // Sizes reach below and above the recipe's bounds; small ones keep chunks short.
  out.recipe.chunk_size = static_cast<std::uint32_t>(head[0] | (head[1] & 0x1F) << 8);
  out.recipe.chunk_overlap = static_cast<std::uint32_t>(head[2] | (head[3] & 0x07) << 8);
  out.recipe.chunk_strategy = head[4] & 1 ? "headings" : (head[4] & 2 ? "Headings" : "balanced");
  out.source = kSources[(head[4] >> 2) % std::size(kSources)];
  for (int i = 0; i < head[5] % 8; ++i) out.warnings.push_back("warning " + std::to_string(i));
  out.markdown = input.substr(taken);
  return out;
}

inline std::string check_knowledge_package(std::string_view input) {
  namespace sj = strict_json;
  using namespace outputs;
  using test::chunk_json_compact;
  using test::chunk_markdown;
  using test::ChunkedDocument;
  using test::join_pieces;
  using test::KnowledgeChunk;
  using test::quality_summary_json;
  using test::RagProvenance;
  const KnowledgeInput in = split_knowledge_input(input);
  const auto clock = [] { return std::chrono::system_clock::time_point{}; };
  const KnowledgePackage package =
      make_knowledge_package(in.markdown, in.source, in.recipe, in.warnings, clock);
  const ChunkRecipe normalized = normalize_chunk_recipe(in.recipe);

  // The text the builder read: the Markdown, repaired when it was not valid UTF-8.
  const std::string text = unicode::is_valid_utf8(in.markdown) ? std::string(in.markdown)
                                                               : unicode::lossy_utf8(in.markdown);
  if (package.markdown() != text) return "the package's Markdown is not the (repaired) input";

  // The manifest reads back and a generic writer prints it the same: sorted keys, two-space
  // indentation, the same escapes.
  auto manifest = sj::parse_value(package.manifest);
  if (!manifest) return "the manifest does not parse: " + manifest.error();
  if (manifest->dump(2) != package.manifest) return "the manifest is not printed as JSON prints it";
  const auto& chunks = (*manifest)["chunks"];
  if (chunks.size() != package.summary.chunks) return "the report counts other chunks";
  if ((*manifest)["report"] != nlohmann::json::parse(quality_summary_json(package.summary))) {
    return "the manifest's report is not the summary";
  }

  // The writer's `package` member goes in between `generator` and `profile`.
  std::string with_package = package.manifest;
  with_package.insert(package.package_member_at, ",\n  \"package\": {}");
  auto inserted = sj::parse_value(with_package);
  if (!inserted || inserted->dump(2) != with_package) {
    return "a package member inserted where the builder says does not keep the manifest sorted";
  }

  // Each chunk line is that chunk as compact JSON, and the chunker alone writes the same lines.
  const std::string lines = join_pieces(package.chunk_line_pieces());
  const ChunkedDocument chunked = chunk_markdown(in.markdown, in.source, normalized);
  std::string expected_lines;
  for (const KnowledgeChunk& chunk : chunked.chunks)
    expected_lines += chunk_json_compact(chunk) + "\n";
  if (lines != expected_lines) return "the package's chunk lines differ from the chunker's";
  std::size_t line_start = 0, index = 0;
  while (line_start < lines.size()) {
    const std::size_t end = lines.find('\n', line_start);
    if (end == std::string::npos) return "a chunk line without its line feed";
    const std::string_view line = std::string_view(lines).substr(line_start, end - line_start);
    auto value = sj::parse_value(line);
    if (!value || value->dump() != line) return "a chunk line is not compact sorted JSON";
    if (index >= chunks.size() || *value != chunks[index])
      return "a chunk line differs from the manifest";
    ++index;
    line_start = end + 1;
  }
  if (index != chunks.size()) return "fewer chunk lines than chunks";

  // The chunks keep their invariants.
  std::uint64_t lines_in_text = 1;
  for (const char c : text) lines_in_text += c == '\n';
  for (std::size_t i = 0; i < chunked.chunks.size(); ++i) {
    const KnowledgeChunk& c = chunked.chunks[i];
    const RagProvenance& p = c.provenance;
    if (c.index != i + 1 || c.id != test::chunk_id(i + 1)) return "chunk numbering has a gap";
    if (c.characters != unicode::count_chars(c.text)) return "a chunk miscounts its characters";
    if (c.core_characters > normalized.chunk_size) return "a core is larger than the chunk size";
    if (c.overlap_characters > normalized.chunk_overlap) return "an overlap is larger than asked";
    const std::uint64_t joined = c.overlap_characters == 0
                                     ? c.core_characters
                                     : c.overlap_characters + 2 + c.core_characters;
    if (c.characters != joined) return "a chunk's counts do not add up";
    if (i == 0 && c.overlap_characters != 0) return "the first chunk has an overlap";
    if (c.overlap_characters > 0) {
      const std::string_view tail(c.text.data(),
                                  unicode::advance_chars(c.text, c.overlap_characters));
      if (!std::string_view(chunked.chunks[i - 1].text).ends_with(tail)) {
        return "an overlap tail is not the end of the previous chunk";
      }
    }
    if (unicode::trim(c.text).size() != c.text.size()) return "a chunk text is not trimmed";
    if (p.line_start < 1 || p.line_end < p.line_start || p.line_end > lines_in_text) {
      return "a chunk's line range is outside the text";
    }
    if (!std::is_sorted(p.locators.begin(), p.locators.end()) ||
        std::adjacent_find(p.locators.begin(), p.locators.end()) != p.locators.end()) {
      return "a chunk's locators are not sorted and unique";
    }
  }

  // The scan's counts are the line-by-line counts.
  const ScannedDocument scanned = scan_markdown(text);
  const TextStatistics want = test::measure_text(text);
  const TextStatistics& got = scanned.statistics;
  if (!scanned.valid_utf8) return "repaired text is not valid UTF-8";
  if (got.characters != want.characters || got.blank != want.blank ||
      got.headings != want.headings || got.images != want.images || got.links != want.links ||
      got.tables != want.tables || got.garbled_markers != want.garbled_markers ||
      got.fence_lines != want.fence_lines) {
    return "the scan's counts differ from the line-by-line counts";
  }
  if (package.summary.characters != want.characters) return "the report miscounts characters";
  return {};
}

}  // namespace quibex::fuzz
