/*
 * Turns one Markdown text into a finished package held in memory. The text is scanned and given
 * its locators, then the layout pass hands over one chunk at a time, and a callback writes it to
 * the indented manifest, writes its line head to a second buffer and adds it to the running
 * figures. The quality summary needs the figures of the whole run, so it is made after the last
 * chunk, and the manifest's closing members and the front matter, which both quote it, come after
 * that. A chunk's text is escaped once, into the manifest, and the chunk lines refer to it there
 * by offsets.
 */
#include "outputs/knowledge_package.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "app/product.hpp"
#include "outputs/profiles.hpp"
#include "support/json_writer.hpp"
#include "support/unicode.hpp"

namespace quibex::outputs {

// The sum is formed in 64 bits, so large settings do not wrap at a narrower width. A size of 1000
// with an overlap of 150 gives 1250, and a chunk of 1251 characters is the first to count as
// oversized.
ChunkFigures::ChunkFigures(const ChunkRecipe& normalized)
    : tolerance(std::uint64_t{normalized.chunk_size} + normalized.chunk_overlap + 100) {}

// Must run once per chunk, because count is the divisor of the average and of both coverage
// percentages.
void ChunkFigures::add(std::uint64_t characters, std::uint64_t line_start, std::uint64_t line_end,
                       bool has_locators) {
  ++count;
  total_characters += characters;
  largest = std::max(largest, characters);
  if (characters > tolerance) ++oversized;
  // Lines count from 1, so a start of 0, the layout's default, means that the chunk has no range;
  // a range that ends before it starts does not count either.
  if (line_start >= 1 && line_end >= line_start) ++traceable;
  if (has_locators) ++anchored;
}

// Works in two passes over the same findings: first the warning keys, then the checks, which lower
// a score that starts at 100. An unclosed fence and one source warning, for example, cost 15 and 5
// and leave 80, which is graded "review".
QualitySummary summarize_quality(const TextStatistics& stats, const ChunkFigures& figures,
                                 const ChunkRecipe& normalized,
                                 const std::vector<std::string>& source_warnings) {
  const std::uint64_t size = normalized.chunk_size;

  QualitySummary s;
  s.characters = stats.characters;
  s.chunks = figures.count;
  s.headings = stats.headings;
  s.images = stats.images;
  s.tables = stats.tables;
  s.links = stats.links;
  s.largest_chunk = figures.largest;
  s.traceable_chunks = figures.traceable;
  s.anchored_chunks = figures.anchored;
  // Without chunks the average and both coverages stay 0 and nothing is divided by zero.
  if (s.chunks > 0) {
    s.average_chunk = figures.total_characters / s.chunks;
    // Integer division rounds down, so 199 of 200 chunks give 99. A coverage of 100 therefore
    // means that no chunk is missing, which the traceability check below relies on.
    s.traceability_coverage = s.traceable_chunks * 100 / s.chunks;
    s.anchor_coverage = s.anchored_chunks * 100 / s.chunks;
  }
  s.source_warnings = source_warnings;

  const std::uint64_t garbled = stats.garbled_markers;
  const std::uint64_t oversized = figures.oversized;
  // The scan counts opening and closing fence lines alike, so an odd number means that one fence
  // stayed open.
  const bool unclosed_fence = stats.fence_lines % 2 == 1;
  if (stats.blank) add_warning(s.warnings, "empty");
  if (!stats.blank && s.characters < 120) add_warning(s.warnings, "very_short");
  if (s.headings == 0 && s.characters > size) add_warning(s.warnings, "no_headings");
  if (oversized > 0) add_warning(s.warnings, "large_chunk");
  // One chunk is accepted up to one and a half times the target: with a size of 1000, a single
  // chunk is reported from 1501 characters on.
  const bool single_chunk = s.chunks == 1 && s.characters > size + size / 2;
  if (single_chunk) add_warning(s.warnings, "single_chunk");
  if (garbled > 0) add_warning(s.warnings, "garbled_text");
  if (unclosed_fence) add_warning(s.warnings, "unclosed_fence");
  if (!source_warnings.empty()) add_warning(s.warnings, "conversion_warnings");

  std::uint64_t score = 100;
  auto& checks = s.checks;
  if (stats.blank) {
    // A penalty of 100 takes the whole score, so a blank document is graded "poor" whatever the
    // later checks find; they are still listed.
    push_quality_check(checks, score, "extractable_text", "fail", 100, "No extractable text.");
  } else if (s.characters < 120) {
    push_quality_check(checks, score, "extractable_text", "warning", 20,
                       "Very little text was extracted.");
  } else {
    push_quality_check(checks, score, "extractable_text", "pass", 0,
                       "Extractable text is present.");
  }
  // One marker costs 11 points and the penalty grows by one for each further marker until it stops
  // at 30, reached with 20 markers.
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
  // The two size findings share one check, and oversized chunks win, so the 10 points are taken
  // once even when both warning keys are listed.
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
  // Takes the answer from the warning list instead of testing the condition again, so the warnings
  // must be complete before this point.
  const bool no_headings =
      std::find(s.warnings.begin(), s.warnings.end(), "no_headings") != s.warnings.end();
  if (no_headings) {
    push_quality_check(checks, score, "section_structure", "warning", 5,
                       "No headings were detected in a long document.");
  } else {
    push_quality_check(checks, score, "section_structure", "pass", 0,
                       "Usable section structure was detected or was not required.");
  }
  // This check has no warning key of its own. Its 15 points alone bring the score to 85, so a
  // review is then asked for through the grade.
  if (s.traceability_coverage < 100) {
    push_quality_check(
        checks, score, "source_traceability", "warning", 15,
        std::to_string(s.traceability_coverage) + "% of chunks have source line anchors.");
  } else {
    push_quality_check(checks, score, "source_traceability", "pass", 0,
                       "Every chunk has source line anchors.");
  }
  // Each source warning costs 5 points up to 20: three cost 15, four or more cost 20.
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
  // The grade alone does not decide: a long document whose only finding is the lack of headings
  // scores 95 and is "good", yet its warning still asks for a review.
  s.review_required = s.grade != "good" || !s.warnings.empty();
  return s;
}

void add_warning(std::vector<std::string>& warnings, std::string_view key) {
  if (std::find(warnings.begin(), warnings.end(), key) == warnings.end()) {
    warnings.emplace_back(key);
  }
}

void push_quality_check(std::vector<QualityCheck>& checks, std::uint64_t& score, std::string id,
                        std::string status, std::uint64_t penalty, std::string detail) {
  // The score is unsigned, so the comparison comes before the subtraction; 20 less a penalty of 30
  // would otherwise wrap to a huge number. The check keeps its full penalty, so the listed
  // penalties can add up to more than the points lost.
  score = penalty >= score ? 0 : score - penalty;
  checks.push_back(QualityCheck{std::move(id), std::move(status), penalty, std::move(detail)});
}

namespace {

using json_out::Writer;

// A chunk object's members before its text; the caller writes the text's value and closes the
// object. The heading path comes as JSON text already rendered in the form of the writer it goes
// to (see RenderedList), and so do the locators when they are one of the document's sets; a
// set merged for this chunk alone is written from its list.
struct ChunkHead {
  std::uint64_t index = 0;
  std::uint64_t characters = 0;
  std::uint64_t core_characters = 0;
  std::uint64_t overlap_characters = 0;
  // This view and the ones below borrow from the package and the rendered lists, so a head is good
  // only until the next list is rendered.
  std::string_view fingerprint;
  std::string_view heading_path;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  // Emptiness can serve as the signal because a rendered list without entries still has its
  // brackets.
  std::string_view rendered_locators;  // empty: write `locators`
  std::span<const std::string> locators;
  std::string_view source_file;
  std::string_view source_format;
};

void write_list(Writer& j, std::span<const std::string> values) {
  j.begin_array();
  for (const std::string& v : values) j.valid_string(v);
  j.end_array();
}

// Leaves the object open right after the key of the text. Keeping the text as the last member is
// what lets a chunk line be put together from this head, the literal in the manifest and a closing
// brace; a member added after it would break the lines. The keys stand in byte order.
void write_chunk_head(Writer& j, const ChunkHead& c) {
  j.begin_object();
  j.key("characters").u64(c.characters);
  j.key("coreCharacters").u64(c.core_characters);
  // The formatted id is a view into this buffer, for example "chunk-007" for index 7, so the
  // buffer has to live until the id is written.
  char id[32];
  j.key("id").valid_string(format_chunk_id(id, c.index));
  j.key("index").u64(c.index);
  j.key("overlapCharacters").u64(c.overlap_characters);
  j.key("provenance").begin_object();
  j.key("contentFingerprint").valid_string(c.fingerprint);
  j.key("headingPath").raw_value(c.heading_path);
  j.key("lineEnd").u64(c.line_end);
  j.key("lineStart").u64(c.line_start);
  j.key("locators");
  if (c.rendered_locators.empty()) {
    write_list(j, c.locators);
  } else {
    j.raw_value(c.rendered_locators);
  }
  j.key("sourceFile").valid_string(c.source_file);
  j.key("sourceFormat").valid_string(c.source_format);
  j.end_object();
  j.key("text");
}

// A list of texts as the value of a chunk's provenance member: compact, or indented as in the
// manifest. The indented form is written by a writer standing as deep as the manifest's
// provenance members, so its layout is the writer's own; `scratch` holds what stands before it.
void render_list(std::string& out, std::span<const std::string> values, bool indented,
                 std::string& scratch) {
  out.clear();
  if (!indented) {
    Writer j(out);
    write_list(j, values);
    return;
  }
  scratch.clear();
  Writer j(scratch, 2);
  // Opens the same levels as the manifest around a provenance member. They are left open on
  // purpose, since only the part after the key is kept. If the manifest's nesting changes, this
  // line has to change with it.
  j.begin_object().key("chunks").begin_array().begin_object().key("provenance").begin_object();
  j.key("list");
  // Taken after the key, so the copy below starts with the list's value.
  const std::size_t from = scratch.size();
  write_list(j, values);
  out.append(scratch, from);
}

// One of a document's heading paths or locator sets rendered in both forms, kept while the
// chunks refer to it: the chunks follow the document, so the ones under a heading or on a page
// come one after the other.
class RenderedList {
 public:
  // Keeps a reference, so the lists must outlive this object and must not change while an id is
  // shown.
  explicit RenderedList(const std::vector<std::vector<std::string>>& lists) : lists_(lists) {}

  // Renders the list `id` unless it is the one rendered last.
  void show(std::uint32_t id) {
    // A hundred chunks in a row under one heading render its path once.
    if (id == id_) return;
    id_ = id;
    render_list(indented_, lists_[id], true, scratch_);
    render_list(compact_, lists_[id], false, scratch_);
  }
  // The view refers to a buffer that the next call of show with another id overwrites.
  std::string_view indented() const { return indented_; }
  std::string_view compact() const { return compact_; }

 private:
  const std::vector<std::vector<std::string>>& lists_;
  // Stands for "nothing rendered yet", so that the first list, id 0, is not taken for one already
  // shown.
  std::uint32_t id_ = std::numeric_limits<std::uint32_t>::max();
  std::string indented_;
  std::string compact_;
  // Kept between calls so that its memory is reused.
  std::string scratch_;
};

void write_summary(Writer& j, const QualitySummary& s) {
  j.begin_object();
  j.key("anchorCoverage").u64(s.anchor_coverage);
  j.key("anchoredChunks").u64(s.anchored_chunks);
  j.key("averageChunk").u64(s.average_chunk);
  j.key("characters").u64(s.characters);
  j.key("checks").begin_array();
  for (const QualityCheck& c : s.checks) {
    j.begin_object();
    j.key("detail").valid_string(c.detail);
    j.key("id").valid_string(c.id);
    j.key("penalty").u64(c.penalty);
    j.key("status").valid_string(c.status);
    j.end_object();
  }
  j.end_array();
  j.key("chunks").u64(s.chunks);
  j.key("grade").valid_string(s.grade);
  j.key("headings").u64(s.headings);
  j.key("images").u64(s.images);
  j.key("largestChunk").u64(s.largest_chunk);
  j.key("links").u64(s.links);
  j.key("reviewRequired").boolean(s.review_required);
  j.key("score").u64(s.score);
  j.key("sourceWarnings").valid_strings(s.source_warnings);
  j.key("tables").u64(s.tables);
  j.key("traceabilityCoverage").u64(s.traceability_coverage);
  j.key("traceableChunks").u64(s.traceable_chunks);
  j.key("warnings").valid_strings(s.warnings);
  j.end_object();
}

// The manifest's members before `chunks`, and the ones after it.
void write_manifest_start(Writer& j, const ChunkRecipe& normalized) {
  // Leaves the root object and the array of chunks open; write_manifest_end closes both, and only
  // chunk objects may be written in between.
  j.begin_object();
  j.key("chunking").begin_object();
  j.key("overlap_characters").u64(normalized.chunk_overlap);
  j.key("strategy").valid_string(normalized.chunk_strategy);
  j.key("target_characters").u64(normalized.chunk_size);
  j.end_object();
  j.key("chunks").begin_array();
}

// Returns where the `package` member goes.
std::size_t write_manifest_end(Writer& j, const KnowledgePackage& package) {
  // Closes the array left open by write_manifest_start. The package's summary, fingerprint and
  // identity must be filled by now.
  j.end_array();
  j.key("embedding").begin_object();
  j.key("document_input_type").null();
  j.key("generated_by_quibex").boolean(false);
  j.key("query_input_type").null();
  j.key("reindex_required_on_change").boolean(true);
  j.key("required_match").valid_strings({"model_id", "revision", "dimensions"});
  j.key("same_model_required").boolean(true);
  j.key("status").valid_string("not_generated");
  j.end_object();
  j.key("generator").valid_string(std::string(kProductName) + " " + std::string(kProductVersion));
  // Taken before the next key is written, so the comma that belongs to "profile" comes after this
  // position. It is an offset into the finished text and holds only as long as nothing before it
  // changes.
  const std::size_t package_member_at = j.buffer().size();
  j.key("profile").valid_string("rag");
  j.key("report");
  write_summary(j, package.summary);
  j.key("schema_version").u64(3);
  j.key("source").begin_object();
  j.key("content_fingerprint").valid_string(package.fingerprint);
  j.key("file").valid_string(package.identity.file);
  j.key("format").valid_string(package.identity.format);
  j.key("title").valid_string(package.identity.title);
  j.end_object();
  j.end_object();
  return package_member_at;
}

std::string front_matter(const KnowledgePackage& package, const Clock& clock) {
  const SourceIdentity& id = package.identity;
  std::string doc;
  doc.reserve(512);
  doc += "---\ntitle: ";
  // Written as a quoted JSON string, so a colon, quote or line break in a title cannot end the
  // value or start another key.
  doc += json_string_literal(id.title);
  doc += "\nsource_file: ";
  doc += json_string_literal(id.file);
  doc += "\nsource_format: ";
  doc += json_string_literal(id.format);
  doc += "\ncreated: ";
  doc += format_utc_date(clock);
  doc += "\nquibex_profile: rag\nquibex_chunks: ";
  doc += std::to_string(package.summary.chunks);
  doc += "\nquibex_chunk_strategy: ";
  doc += package.recipe.chunk_strategy;
  doc += "\nquibex_quality_score: ";
  doc += std::to_string(package.summary.score);
  doc += "\nquibex_review_required: ";
  doc += package.summary.review_required ? "true" : "false";
  doc += "\nquibex_embedding_generated: false\n---\n\n";
  return doc;
}

}  // namespace

// A head's end lies before its closing brace, so the brace and line feed of one line open the
// piece of the next. Two chunks give five pieces: head, text, "}\n" with the second head, text,
// and a last "}\n". The pieces borrow from chunk_heads and manifest, so changing either string
// invalidates them.
std::vector<std::string_view> KnowledgePackage::chunk_line_pieces() const {
  std::vector<std::string_view> pieces;
  pieces.reserve(head_ends.size() * 2 + 1);
  const std::string_view heads = chunk_heads;
  const std::string_view text = manifest;
  std::size_t from = 0;
  for (std::size_t i = 0; i < head_ends.size(); ++i) {
    pieces.push_back(heads.substr(from, head_ends[i] - from));
    // The spans are stored as pairs: entry 2i is the begin and 2i + 1 the end of the text literal
    // of line i.
    pieces.push_back(text.substr(text_spans[2 * i], text_spans[2 * i + 1] - text_spans[2 * i]));
    from = head_ends[i];
  }
  // What is left after the last head is the closing of the last line; without chunks there is
  // nothing left and no piece is made.
  if (from < heads.size()) pieces.push_back(heads.substr(from));
  return pieces;
}

KnowledgePackage make_knowledge_package(std::string_view markdown,
                                        const std::filesystem::path& source,
                                        const ChunkRecipe& recipe,
                                        const std::vector<std::string>& source_warnings,
                                        const Clock& clock) {
  KnowledgePackage package;
  package.given_markdown = markdown;
  // The same pass splits the text, hashes it and checks its encoding, so validity is known only
  // once the scan is done.
  ScannedDocument scanned = scan_markdown(markdown);
  if (!scanned.valid_utf8) {
    package.repaired_markdown = unicode::lossy_utf8(markdown);
    package.repaired = true;
    // The first result is dropped as a whole: its blocks are views into the malformed text, and
    // its fingerprint and counts describe it. From here on they all describe the repaired copy.
    scanned = scan_markdown(package.repaired_markdown);
  }
  const std::string_view text = package.markdown();
  package.recipe = normalize_chunk_recipe(recipe);
  package.identity = describe_source(source);
  package.fingerprint = std::move(scanned.fingerprint);
  // Has to come before the layout, which copies nothing and refers to the heading paths and
  // locator sets filled here.
  collect_block_locators(scanned.split, package.identity.format);

  // Each chunk goes straight into the manifest, and its line's members into the chunk heads;
  // the text is escaped once, from the document's own pieces.
  std::string& heads = package.chunk_heads;
  // Uses the same indent as render_list, so lists rendered there fit in unchanged.
  Writer j(package.manifest, 2);
  write_manifest_start(j, package.recipe);
  ChunkFigures figures(package.recipe);
  RenderedList heading_path(scanned.split.heading_paths);
  RenderedList locator_set(scanned.split.locator_sets);
  lay_out_chunks(scanned.split, package.recipe, [&](const ChunkLayout& c) {
    // The number of chunks is first known here, so the buffers are reserved with the first chunk;
    // a document without chunks reserves nothing.
    if (c.index == 1) {
      // Room for every chunk's text with its overlap and members: memory that is reserved but
      // never written costs nothing, and growing a large buffer would copy it.
      const std::size_t per_chunk = 3 * std::size_t{package.recipe.chunk_overlap} + 1024 +
                                    2 * (package.identity.file.size() + package.fingerprint.size());
      // With an overlap of 150, a file name of 10 bytes and the 16-byte fingerprint, per_chunk is
      // 450 + 1024 + 52 = 1526 bytes. This is an estimate and not a limit: the strings still grow
      // when a text needs more.
      reserve_in_large_pages(
          package.manifest, package.manifest.size() + 2 * text.size() + c.count * per_chunk + 4096);
      reserve_in_large_pages(heads, c.count * per_chunk);
      reserve_in_large_pages(package.head_ends, c.count);
      reserve_in_large_pages(package.text_spans, 2 * c.count);
    }
    figures.add(c.characters, c.line_start, c.line_end, !c.locators->empty());
    // The lists must be shown before the head is built, since the head takes views of them. A
    // merged locator set has no id, so the set rendered last is left in place for later chunks.
    heading_path.show(c.heading_path_id);
    if (!c.merged_locators) locator_set.show(c.locator_set);
    ChunkHead head{c.index,
                   c.characters,
                   c.core_characters,
                   c.overlap_characters,
                   package.fingerprint,
                   heading_path.indented(),
                   c.line_start,
                   c.line_end,
                   c.merged_locators ? std::string_view() : locator_set.indented(),
                   *c.locators,
                   package.identity.file,
                   package.identity.format};
    write_chunk_head(j, head);
    // The span runs from before the opening quote to after the closing one, so the line gets a
    // complete literal. Offsets stay right when the manifest's buffer is moved by growth.
    const std::size_t text_begin = j.buffer().size();
    j.begin_string();
    // A tail "ab" with the pieces "c" and "d" becomes "ab\n\nc\n\nd"; without a tail the text
    // starts with "c".
    if (!c.tail.empty()) j.string_part(c.tail).string_part("\n\n");
    for (std::size_t k = 0; k < c.core_pieces.size(); ++k) {
      if (k > 0) j.string_part("\n\n");
      j.string_part(c.core_pieces[k]);
    }
    j.end_string();
    package.text_spans.push_back(text_begin);
    package.text_spans.push_back(j.buffer().size());
    // Closed only after the span is recorded, so the object's brace stays out of the text literal.
    j.end_object();

    // Closes the line of the chunk before. Doing it here keeps the brace behind the recorded head
    // end, where chunk_line_pieces expects it.
    if (c.index > 1) heads += "}\n";
    // Each line is a JSON value of its own, so it gets a new writer, whose object is closed by the
    // plain "}\n" and not by the writer.
    Writer line(heads);
    // Only the rendered lists differ between the two forms, so the head is reused with the compact
    // ones. For a merged set the rendered text stays empty and the line's writer writes the list
    // itself.
    head.heading_path = heading_path.compact();
    if (!c.merged_locators) head.rendered_locators = locator_set.compact();
    write_chunk_head(line, head);
    package.head_ends.push_back(heads.size());
  });
  // Closes the last line, which has no following chunk to do it; without chunks the buffer stays
  // empty.
  if (!package.head_ends.empty()) heads += "}\n";

  package.summary = summarize_quality(scanned.statistics, figures, package.recipe, source_warnings);
  package.package_member_at = write_manifest_end(j, package);
  package.front_matter = front_matter(package, clock);
  // The package refers to its own strings by offsets, and markdown() forms its view at each call,
  // so the value can be moved. The views of the scan end with this function.
  return package;
}

}  // namespace quibex::outputs
