#include "outputs/knowledge_package.hpp"

#include <algorithm>
#include <cstring>

#include "context/app_context.hpp"
#include "outputs/profiles.hpp"
#include "support/json_writer.hpp"
#include "support/unicode.hpp"

namespace quibex::outputs {

namespace {

const char* find_byte(std::string_view s, std::size_t from, char c) {
  if (from >= s.size()) return nullptr;
  return static_cast<const char*>(std::memchr(s.data() + from, c, s.size() - from));
}

// Occurrences of `needle` (whose first byte does not recur in it, so matches never overlap).
std::uint64_t count_occurrences(std::string_view text, std::string_view needle) {
  std::uint64_t count = 0;
  std::size_t from = 0;
  while (const char* hit = find_byte(text, from, needle[0])) {
    const auto at = static_cast<std::size_t>(hit - text.data());
    if (text.substr(at, needle.size()) == needle) {
      ++count;
      from = at + needle.size();
    } else {
      from = at + 1;
    }
  }
  return count;
}

// "[cid:" in the lower-cased text. ASCII case folding finds the same matches: no non-ASCII
// character lower-cases to "c" or "d", and the "i" of LATIN CAPITAL I WITH DOT is followed by a
// combining dot, never by "d".
std::uint64_t count_cid_markers(std::string_view text) {
  std::uint64_t count = 0;
  std::size_t from = 0;
  while (const char* hit = find_byte(text, from, '[')) {
    const auto at = static_cast<std::size_t>(hit - text.data());
    if (unicode::starts_with_ascii_ci(text.substr(at), "[cid:")) ++count;
    from = at + 1;
  }
  return count;
}

std::string_view lead_of(std::string_view line) {
  if (line.empty()) return line;
  const auto b = static_cast<unsigned char>(line[0]);
  if (b < 0x80 && !unicode::is_ascii_white_space(b)) return line;
  return unicode::trim_start(line);
}

bool is_table_separator(std::string_view line, std::string& scratch) {
  if (!find_byte(line, 0, '|') || !find_byte(line, 0, '-')) return false;
  scratch.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x80) {
      if (!unicode::is_ascii_white_space(b)) scratch += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    if (!unicode::is_white_space(unicode::decode_at(line, i, len)))
      scratch.append(line.substr(i, len));
    i += len;
  }
  return scratch.find("---|") != std::string::npos || scratch.find("|---") != std::string::npos;
}

}  // namespace

TextStatistics measure_text(std::string_view text) {
  TextStatistics stats;
  stats.characters = unicode::count_chars(text);
  stats.blank = unicode::trim(text).empty();
  stats.images = count_occurrences(text, "![");
  const std::uint64_t brackets = count_occurrences(text, "](");
  stats.links = brackets > stats.images ? brackets - stats.images : 0;
  stats.garbled_markers = count_occurrences(text, "\xEF\xBF\xBD") +
                          count_occurrences(text, std::string_view("\0", 1)) +
                          count_cid_markers(text);

  std::string scratch;
  std::size_t pos = 0;
  while (true) {
    const char* nl = find_byte(text, pos, '\n');
    std::size_t end = nl ? static_cast<std::size_t>(nl - text.data()) : text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view lead = lead_of(line);
    if (!lead.empty()) {
      if (lead[0] == '#') {
        std::size_t hashes = 0;
        while (hashes < lead.size() && hashes < 7 && lead[hashes] == '#') ++hashes;
        if (hashes <= 6 && hashes < lead.size() && lead[hashes] == ' ') ++stats.headings;
      } else if (lead.starts_with("```") || lead.starts_with("~~~")) {
        ++stats.fence_lines;
      }
      if (is_table_separator(line, scratch)) ++stats.tables;
    }
    if (!nl) break;
    pos = end + 1;
  }
  return stats;
}

void add_warning(std::vector<std::string>& warnings, std::string_view key) {
  if (std::find(warnings.begin(), warnings.end(), key) == warnings.end()) {
    warnings.emplace_back(key);
  }
}

void push_quality_check(std::vector<QualityCheck>& checks, std::uint64_t& score, std::string id,
                        std::string status, std::uint64_t penalty, std::string detail) {
  score = penalty >= score ? 0 : score - penalty;
  checks.push_back(QualityCheck{std::move(id), std::move(status), penalty, std::move(detail)});
}

QualitySummary build_quality_summary(std::string_view markdown,
                                     const std::vector<KnowledgeChunk>& chunks,
                                     const ChunkRecipe& normalized,
                                     const std::vector<std::string>& source_warnings) {
  const TextStatistics stats = measure_text(markdown);
  const std::uint64_t size = normalized.chunk_size;
  const std::uint64_t overlap = normalized.chunk_overlap;
  const std::uint64_t tolerance = size + overlap + 100;

  QualitySummary s;
  s.characters = stats.characters;
  s.chunks = chunks.size();
  s.headings = stats.headings;
  s.images = stats.images;
  s.tables = stats.tables;
  s.links = stats.links;
  std::uint64_t total = 0, oversized = 0;
  for (const KnowledgeChunk& chunk : chunks) {
    total += chunk.characters;
    s.largest_chunk = std::max(s.largest_chunk, chunk.characters);
    if (chunk.characters > tolerance) ++oversized;
    const auto& p = chunk.provenance;
    if (p.line_start >= 1 && p.line_end >= p.line_start) ++s.traceable_chunks;
    if (!p.locators.empty()) ++s.anchored_chunks;
  }
  if (s.chunks > 0) {
    s.average_chunk = total / s.chunks;
    s.traceability_coverage = s.traceable_chunks * 100 / s.chunks;
    s.anchor_coverage = s.anchored_chunks * 100 / s.chunks;
  }
  s.source_warnings = source_warnings;

  const std::uint64_t garbled = stats.garbled_markers;
  const bool unclosed_fence = stats.fence_lines % 2 == 1;
  if (stats.blank) add_warning(s.warnings, "empty");
  if (!stats.blank && s.characters < 120) add_warning(s.warnings, "very_short");
  if (s.headings == 0 && s.characters > size) add_warning(s.warnings, "no_headings");
  if (oversized > 0) add_warning(s.warnings, "large_chunk");
  const bool single_chunk = s.chunks == 1 && s.characters > size + size / 2;
  if (single_chunk) add_warning(s.warnings, "single_chunk");
  if (garbled > 0) add_warning(s.warnings, "garbled_text");
  if (unclosed_fence) add_warning(s.warnings, "unclosed_fence");
  if (!source_warnings.empty()) add_warning(s.warnings, "conversion_warnings");

  std::uint64_t score = 100;
  auto& checks = s.checks;
  if (stats.blank) {
    push_quality_check(checks, score, "extractable_text", "fail", 100, "No extractable text.");
  } else if (s.characters < 120) {
    push_quality_check(checks, score, "extractable_text", "warning", 20,
                       "Very little text was extracted.");
  } else {
    push_quality_check(checks, score, "extractable_text", "pass", 0,
                       "Extractable text is present.");
  }
  if (garbled > 0) {
    push_quality_check(checks, score, "readability", "warning",
                       std::min<std::uint64_t>(10 + garbled, 30),
                       std::to_string(garbled) + " suspicious text marker(s).");
  } else {
    push_quality_check(checks, score, "readability", "pass", 0,
                       "No common garbled-text markers found.");
  }
  if (unclosed_fence) {
    push_quality_check(checks, score, "markdown_fences", "warning", 15,
                       "An unclosed code fence was detected.");
  } else {
    push_quality_check(checks, score, "markdown_fences", "pass", 0,
                       "Markdown fences are balanced.");
  }
  if (oversized > 0) {
    push_quality_check(checks, score, "chunk_sizes", "warning", 10,
                       std::to_string(oversized) + " chunk(s) exceed the target tolerance.");
  } else if (single_chunk) {
    push_quality_check(checks, score, "chunk_sizes", "warning", 10,
                       "The document produced only one oversized logical chunk.");
  } else {
    push_quality_check(checks, score, "chunk_sizes", "pass", 0,
                       "Chunk sizes are within the configured tolerance.");
  }
  const bool no_headings =
      std::find(s.warnings.begin(), s.warnings.end(), "no_headings") != s.warnings.end();
  if (no_headings) {
    push_quality_check(checks, score, "section_structure", "warning", 5,
                       "No headings were detected in a long document.");
  } else {
    push_quality_check(checks, score, "section_structure", "pass", 0,
                       "Usable section structure was detected or was not required.");
  }
  if (s.traceability_coverage < 100) {
    push_quality_check(
        checks, score, "source_traceability", "warning", 15,
        std::to_string(s.traceability_coverage) + "% of chunks have source line anchors.");
  } else {
    push_quality_check(checks, score, "source_traceability", "pass", 0,
                       "Every chunk has source line anchors.");
  }
  const std::uint64_t w = source_warnings.size();
  if (w > 0) {
    push_quality_check(checks, score, "conversion_warnings", "warning",
                       std::min<std::uint64_t>(5 * w, 20),
                       std::to_string(w) + " conversion warning(s) require review.");
  } else {
    push_quality_check(checks, score, "conversion_warnings", "pass", 0,
                       "The converter reported no non-fatal warnings.");
  }

  s.score = score;
  s.grade = score >= 90 ? "good" : score >= 70 ? "review" : "poor";
  s.review_required = s.grade != "good" || !s.warnings.empty();
  return s;
}

namespace {

using json_out::Writer;

void write_chunk(Writer& j, const KnowledgeChunk& c) {
  j.begin_object();
  j.key("characters");
  j.u64(c.characters);
  j.key("coreCharacters");
  j.u64(c.core_characters);
  j.key("id");
  j.valid_string(c.id);
  j.key("index");
  j.u64(c.index);
  j.key("overlapCharacters");
  j.u64(c.overlap_characters);
  j.key("provenance");
  const RagProvenance& p = c.provenance;
  j.begin_object();
  j.key("contentFingerprint");
  j.valid_string(p.content_fingerprint);
  j.key("headingPath");
  j.valid_strings(p.heading_path);
  j.key("lineEnd");
  j.u64(p.line_end);
  j.key("lineStart");
  j.u64(p.line_start);
  j.key("locators");
  j.valid_strings(p.locators);
  j.key("sourceFile");
  j.valid_string(p.source_file);
  j.key("sourceFormat");
  j.valid_string(p.source_format);
  j.end_object();
  j.key("text");
  j.valid_string(c.text);
  j.end_object();
}

void write_summary(Writer& j, const QualitySummary& s) {
  j.begin_object();
  j.key("anchorCoverage");
  j.u64(s.anchor_coverage);
  j.key("anchoredChunks");
  j.u64(s.anchored_chunks);
  j.key("averageChunk");
  j.u64(s.average_chunk);
  j.key("characters");
  j.u64(s.characters);
  j.key("checks");
  j.begin_array();
  for (const QualityCheck& c : s.checks) {
    j.begin_object();
    j.key("detail");
    j.valid_string(c.detail);
    j.key("id");
    j.valid_string(c.id);
    j.key("penalty");
    j.u64(c.penalty);
    j.key("status");
    j.valid_string(c.status);
    j.end_object();
  }
  j.end_array();
  j.key("chunks");
  j.u64(s.chunks);
  j.key("grade");
  j.valid_string(s.grade);
  j.key("headings");
  j.u64(s.headings);
  j.key("images");
  j.u64(s.images);
  j.key("largestChunk");
  j.u64(s.largest_chunk);
  j.key("links");
  j.u64(s.links);
  j.key("reviewRequired");
  j.boolean(s.review_required);
  j.key("score");
  j.u64(s.score);
  j.key("sourceWarnings");
  j.valid_strings(s.source_warnings);
  j.key("tables");
  j.u64(s.tables);
  j.key("traceabilityCoverage");
  j.u64(s.traceability_coverage);
  j.key("traceableChunks");
  j.u64(s.traceable_chunks);
  j.key("warnings");
  j.valid_strings(s.warnings);
  j.end_object();
}

}  // namespace

std::string chunk_json_compact(const KnowledgeChunk& chunk) {
  std::string out;
  out.reserve(chunk.text.size() + 512);
  Writer j(out, 0);
  write_chunk(j, chunk);
  return out;
}

std::string quality_summary_json(const QualitySummary& summary) {
  std::string out;
  Writer j(out, 2);
  write_summary(j, summary);
  return out;
}

std::string manifest_json(const ChunkedDocument& document, const ChunkRecipe& normalized,
                          const QualitySummary& summary) {
  std::size_t estimate = 4096;
  for (const auto& c : document.chunks) estimate += c.text.size() + c.text.size() / 16 + 512;
  std::string out;
  out.reserve(estimate);
  Writer j(out, 2);
  j.begin_object();
  j.key("chunking");
  j.begin_object();
  j.key("overlap_characters");
  j.u64(normalized.chunk_overlap);
  j.key("strategy");
  j.valid_string(normalized.chunk_strategy);
  j.key("target_characters");
  j.u64(normalized.chunk_size);
  j.end_object();
  j.key("chunks");
  j.begin_array();
  for (const KnowledgeChunk& chunk : document.chunks) write_chunk(j, chunk);
  j.end_array();
  j.key("embedding");
  j.begin_object();
  j.key("document_input_type");
  j.null();
  j.key("generated_by_quibex");
  j.boolean(false);
  j.key("query_input_type");
  j.null();
  j.key("reindex_required_on_change");
  j.boolean(true);
  j.key("required_match");
  j.valid_strings({"model_id", "revision", "dimensions"});
  j.key("same_model_required");
  j.boolean(true);
  j.key("status");
  j.valid_string("not_generated");
  j.end_object();
  j.key("generator");
  j.valid_string(std::string(kProductName) + " " + std::string(kProductVersion));
  j.key("profile");
  j.valid_string("rag");
  j.key("report");
  write_summary(j, summary);
  j.key("schema_version");
  j.u64(3);
  j.key("source");
  j.begin_object();
  j.key("content_fingerprint");
  j.valid_string(document.fingerprint);
  j.key("file");
  j.valid_string(document.identity.file);
  j.key("format");
  j.valid_string(document.identity.format);
  j.key("title");
  j.valid_string(document.identity.title);
  j.end_object();
  j.end_object();
  return out;
}

KnowledgePackageParts build_knowledge_package_parts(std::string_view markdown,
                                                    const std::filesystem::path& source,
                                                    const ChunkRecipe& recipe,
                                                    const std::vector<std::string>& source_warnings,
                                                    const Clock& clock) {
  std::string repaired;
  if (!unicode::is_valid_utf8(markdown)) {
    repaired = unicode::lossy_utf8(markdown);
    markdown = repaired;
  }
  const ChunkRecipe normalized = normalize_chunk_recipe(recipe);
  KnowledgePackageParts parts;
  parts.document = chunk_valid_markdown(markdown, source, normalized);
  parts.summary =
      build_quality_summary(markdown, parts.document.chunks, normalized, source_warnings);

  const SourceIdentity& id = parts.document.identity;
  std::string& doc = parts.build.markdown;
  doc.reserve(markdown.size() + 512);
  doc += "---\ntitle: ";
  doc += json_string_literal(id.title);
  doc += "\nsource_file: ";
  doc += json_string_literal(id.file);
  doc += "\nsource_format: ";
  doc += json_string_literal(id.format);
  doc += "\ncreated: ";
  doc += format_utc_date(clock);
  doc += "\nquibex_profile: rag\nquibex_chunks: ";
  doc += std::to_string(parts.document.chunks.size());
  doc += "\nquibex_chunk_strategy: ";
  doc += normalized.chunk_strategy;
  doc += "\nquibex_quality_score: ";
  doc += std::to_string(parts.summary.score);
  doc += "\nquibex_review_required: ";
  doc += parts.summary.review_required ? "true" : "false";
  doc += "\nquibex_embedding_generated: false\n---\n\n";
  doc += markdown;

  parts.build.manifest = manifest_json(parts.document, normalized, parts.summary);
  return parts;
}

KnowledgePackageBuild build_knowledge_package(std::string_view markdown,
                                              const std::filesystem::path& source,
                                              const ChunkRecipe& recipe,
                                              const std::vector<std::string>& source_warnings,
                                              const Clock& clock) {
  return build_knowledge_package_parts(markdown, source, recipe, source_warnings, clock).build;
}

}  // namespace quibex::outputs
