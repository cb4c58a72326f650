/*
 * Turns Markdown into chunks that own their whole text, along two routes. On one, chunk_markdown
 * scans the text, collects locators and takes each layout from lay_out_chunks with its overlap
 * tail already chosen. On the other, assemble_core_chunks builds bare cores from a split document
 * and add_chunk_overlap then cuts the tails itself. Both fill in numbers and provenance through
 * numbered_chunk, so their results can be compared field by field. The JSON writers, the
 * fingerprint and the line-by-line counts work apart from these routes, and no state is kept
 * between calls.
 */
#include "unit/outputs/chunk_reference.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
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
  chunk.id = test::chunk_id(index);
  chunk.core_characters = core_characters;
  chunk.overlap_characters = tail_characters;
  // The 2 is the "\n\n" between tail and core, which exists only when there is a tail: a tail of 5
  // and a core of 10 give 17, no tail gives 10. The callers must build the text by the same rule.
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
  // This has to come before the layout, whose callback copies the locators into each chunk.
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
    // The tail comes from the previous core alone, not from the finished chunk, so overlaps do not
    // pile up from chunk to chunk. The first chunk has none, and an overlap of 0 gives none at
    // all.
    const std::string_view tail =
        i > 0 && overlap > 0 ? overlap_tail(cores[i - 1].text, overlap) : std::string_view();
    KnowledgeChunk& chunk = out.chunks.emplace_back(
        numbered_chunk(i + 1, unicode::count_chars(tail), core.characters, identity, fingerprint));
    if (!tail.empty()) chunk.text = std::string(tail) + "\n\n";
    chunk.text += core.text;
    chunk.provenance.line_start = core.line_start;
    chunk.provenance.line_end = core.line_end;
    // Moving these out is fine because the next round reads only this core's text. The text itself
    // must stay in place for that.
    chunk.provenance.heading_path = std::move(core.heading_path);
    chunk.provenance.locators = std::move(core.locators);
  }
  return out;
}

std::string chunk_json_compact(const KnowledgeChunk& chunk) {
  const RagProvenance& p = chunk.provenance;
  // nlohmann::json keeps object keys in a sorted map, so the order of these assignments does not
  // shape the output.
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
  // Without an indent, dump writes no line breaks, and those inside the text are escaped, so the
  // chunk stays on one line. It throws on strings that are not valid UTF-8.
  return line.dump();
}

std::string quality_summary_json(const QualitySummary& s) {
  nlohmann::json checks = nlohmann::json::array();
  for (const QualityCheck& c : s.checks) {
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
    // each check is an object and not an array of arrays.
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

// Nothing is put between the pieces, unlike in joined, which separates them by empty lines.
std::string join_pieces(const std::vector<std::string_view>& pieces) {
  std::string out;
  for (const auto piece : pieces) out += piece;
  return out;
}

std::string chunk_id(std::uint64_t index) {
  std::string digits = std::to_string(index);
  // The size test also keeps the unsigned subtraction from wrapping: 7 becomes "007", while 1234
  // stays as it is.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "chunk-" + digits;
}

std::string fnv1a32_fingerprint(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits. The product
  // wraps modulo 2^32, as the hash requires; empty text keeps the starting value and gives
  // "fnv1a32:811c9dc5".
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "fnv1a32:";
  // Starts at the highest four bits, so leading zeros are kept. The shift must be signed, or the
  // loop would not end after 0.
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 0xF];
  return out;
}

namespace {

// A table's separator row: with all white space taken out, "|---" or "---|" in it.
bool is_separator_row(std::string_view line) {
  std::string squeezed;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t length = 1;
    const auto b = static_cast<unsigned char>(line[i]);
    // An ASCII byte is judged directly with length 1; anything else is decoded so that a
    // multi-byte space is dropped whole. "| --- | --- |" is squeezed to "|---|---|".
    const bool space = b < 0x80 ? unicode::is_ascii_white_space(b)
                                : unicode::is_white_space(unicode::decode_at(line, i, length));
    if (!space) squeezed.append(line.substr(i, length));
    i += length;
  }
  return squeezed.find("|---") != std::string::npos || squeezed.find("---|") != std::string::npos;
}

}  // namespace

TextStatistics measure_text(std::string_view text) {
  TextStatistics stats;
  stats.characters = unicode::count_chars(text);
  stats.blank = unicode::trim(text).empty();
  std::uint64_t link_ends = 0;  // "](", of links and images alike
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    // Only a carriage return before a line feed belongs to the line end; one at the very end of
    // the text stays in the line.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      const std::string_view rest = line.substr(i);
      stats.images += rest.starts_with("![");
      link_ends += rest.starts_with("](");
      stats.garbled_markers += unicode::starts_with_ascii_ci(rest, "[cid:") || rest[0] == '\0' ||
                               rest.starts_with("\xEF\xBF\xBD");
    }
    const std::string_view lead = unicode::trim_start(line);
    if (!lead.empty()) {
      if (lead[0] == '#') {
        // For a line of hashes alone the search finds nothing, and min turns that into the line's
        // size. So "## A" counts as a heading, while "##", "#tag" and seven hashes do not.
        const std::size_t hashes = std::min(lead.find_first_not_of('#'), lead.size());
        stats.headings += hashes <= 6 && hashes < lead.size() && lead[hashes] == ' ';
      } else if (lead.starts_with("```") || lead.starts_with("~~~")) {
        // Opening and closing fences each count. No fence state is kept, so a "# x" line inside a
        // fence counts as a heading too.
        ++stats.fence_lines;
      }
      stats.tables += is_separator_row(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // Each complete image also added a "](": "![a](b) [c](d)" has 2 link ends and 1 image, so 1
  // link. An unfinished "![" can make images the larger number, and the test then gives 0 instead
  // of wrapping.
  stats.links = link_ends > stats.images ? link_ends - stats.images : 0;
  return stats;
}

}  // namespace quibex::test
