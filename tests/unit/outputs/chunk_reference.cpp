#include "unit/outputs/chunk_reference.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "outputs/markdown_scan.hpp"
#include "support/unicode.hpp"

namespace quibex::test {

using namespace outputs;

namespace {

// A chunk with its numbers and provenance; the text is the caller's.
KnowledgeChunk numbered_chunk(std::uint64_t index, std::uint64_t tail_characters,
                              std::uint64_t core_characters, const SourceIdentity& identity,
                              const std::string& fingerprint) {
  KnowledgeChunk chunk;
  chunk.index = index;
  chunk.id = chunk_id(index);
  chunk.core_characters = core_characters;
  chunk.overlap_characters = tail_characters;
  chunk.characters = tail_characters == 0 ? core_characters : tail_characters + 2 + core_characters;
  chunk.provenance.source_file = identity.file;
  chunk.provenance.source_format = identity.format;
  chunk.provenance.content_fingerprint = fingerprint;
  return chunk;
}

std::string joined(std::span<const std::string_view> pieces) {
  std::string out;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out += "\n\n";
    out += pieces[k];
  }
  return out;
}

}  // namespace

ChunkedDocument chunk_markdown(std::string_view markdown, const std::filesystem::path& source,
                               const ChunkRecipe& normalized) {
  const std::string text =
      unicode::is_valid_utf8(markdown) ? std::string(markdown) : unicode::lossy_utf8(markdown);
  ScannedDocument scanned = scan_markdown(text, false);
  ChunkedDocument result;
  result.identity = describe_source(source);
  result.fingerprint = scanned.fingerprint;
  collect_block_locators(scanned.split, result.identity.format);
  lay_out_chunks(scanned.split, normalized, [&](const ChunkLayout& layout) {
    KnowledgeChunk& chunk = result.chunks.emplace_back(
        numbered_chunk(layout.index, layout.overlap_characters, layout.core_characters,
                       result.identity, result.fingerprint));
    if (!layout.tail.empty()) chunk.text = std::string(layout.tail) + "\n\n";
    chunk.text += joined(layout.core_pieces);
    chunk.provenance.line_start = layout.line_start;
    chunk.provenance.line_end = layout.line_end;
    chunk.provenance.heading_path = *layout.heading_path;
    chunk.provenance.locators = *layout.locators;
  });
  return result;
}

std::vector<CoreChunk> assemble_core_chunks(const SplitDocument& document,
                                            const ChunkRecipe& normalized) {
  std::vector<CoreChunk> chunks;
  lay_out_chunks(document, normalized, [&](const ChunkLayout& layout) {
    CoreChunk chunk;
    chunk.text = joined(layout.core_pieces);
    chunk.characters = layout.core_characters;
    chunk.heading_path = *layout.heading_path;
    chunk.locators = *layout.locators;
    chunk.line_start = layout.line_start;
    chunk.line_end = layout.line_end;
    chunks.push_back(std::move(chunk));
  });
  return chunks;
}

ChunkedDocument add_chunk_overlap(std::vector<CoreChunk> cores, std::uint32_t overlap,
                                  const SourceIdentity& identity, const std::string& fingerprint) {
  ChunkedDocument out;
  out.identity = identity;
  out.fingerprint = fingerprint;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    CoreChunk& core = cores[i];
    const std::string_view tail =
        i > 0 && overlap > 0 ? overlap_tail(cores[i - 1].text, overlap) : std::string_view();
    KnowledgeChunk& chunk = out.chunks.emplace_back(
        numbered_chunk(i + 1, unicode::count_chars(tail), core.characters, identity, fingerprint));
    if (!tail.empty()) chunk.text = std::string(tail) + "\n\n";
    chunk.text += core.text;
    chunk.provenance.line_start = core.line_start;
    chunk.provenance.line_end = core.line_end;
    chunk.provenance.heading_path = std::move(core.heading_path);
    chunk.provenance.locators = std::move(core.locators);
  }
  return out;
}

std::string chunk_json_compact(const KnowledgeChunk& chunk) {
  const RagProvenance& p = chunk.provenance;
  nlohmann::json provenance = nlohmann::json::object();
  provenance["contentFingerprint"] = p.content_fingerprint;
  provenance["headingPath"] = p.heading_path;
  provenance["lineEnd"] = p.line_end;
  provenance["lineStart"] = p.line_start;
  provenance["locators"] = p.locators;
  provenance["sourceFile"] = p.source_file;
  provenance["sourceFormat"] = p.source_format;
  nlohmann::json line = nlohmann::json::object();
  line["characters"] = chunk.characters;
  line["coreCharacters"] = chunk.core_characters;
  line["id"] = chunk.id;
  line["index"] = chunk.index;
  line["overlapCharacters"] = chunk.overlap_characters;
  line["provenance"] = std::move(provenance);
  line["text"] = chunk.text;
  return line.dump();
}

std::string quality_summary_json(const QualitySummary& s) {
  nlohmann::json checks = nlohmann::json::array();
  for (const QualityCheck& c : s.checks) {
    checks.push_back(
        {{"detail", c.detail}, {"id", c.id}, {"penalty", c.penalty}, {"status", c.status}});
  }
  const nlohmann::json report = {{"anchorCoverage", s.anchor_coverage},
                                 {"anchoredChunks", s.anchored_chunks},
                                 {"averageChunk", s.average_chunk},
                                 {"characters", s.characters},
                                 {"checks", std::move(checks)},
                                 {"chunks", s.chunks},
                                 {"grade", s.grade},
                                 {"headings", s.headings},
                                 {"images", s.images},
                                 {"largestChunk", s.largest_chunk},
                                 {"links", s.links},
                                 {"reviewRequired", s.review_required},
                                 {"score", s.score},
                                 {"sourceWarnings", s.source_warnings},
                                 {"tables", s.tables},
                                 {"traceabilityCoverage", s.traceability_coverage},
                                 {"traceableChunks", s.traceable_chunks},
                                 {"warnings", s.warnings}};
  return report.dump(2);
}

std::string join_pieces(const std::vector<std::string_view>& pieces) {
  std::string out;
  for (const auto piece : pieces) out += piece;
  return out;
}

}  // namespace quibex::test
