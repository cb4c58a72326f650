/*
 * Turns what is known about a knowledge package into two Markdown texts, its README and its
 * quality report. Both report_facts overloads fill the same PackageReportFacts, one from manifest
 * JSON whose members may be absent or of the wrong type, the other from typed fields. Texts are
 * escaped at that stage, so the render functions insert facts as they are and depend on having
 * been given escaped ones. The functions share no state, and the rendered text depends only on the
 * arguments.
 */
#include "outputs/package_report.hpp"

#include "support/json_member.hpp"
#include "support/unicode.hpp"

namespace quibex::outputs {

using nlohmann::json;

namespace {

// A whole number of at least 0, or none.
std::optional<std::uint64_t> whole_number(const json* value) {
  if (value == nullptr) return std::nullopt;
  // The unsigned test comes first because is_number_integer also holds for unsigned values, and
  // one above the int64 maximum would turn negative in the signed branch and be refused. A
  // floating number such as 87.0 gives none.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// The pointer refers to the string inside `value`, so it may be used only while that JSON value
// lives unchanged.
const std::string* text_of(const json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Works byte by byte, which is sound for UTF-8 because these ASCII bytes never occur inside a
// multi-byte character. Trimming comes last so that line breaks at the ends, by then spaces, go
// too: "a|b\r\n" becomes "a\|b" and two spaces, then "a\|b". Empty text stays empty; it does not
// become "-".
std::string escape_table_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return std::string(unicode::trim(out));
}

// Each member is read on its own, so one of the wrong type keeps its default without affecting the
// others. Lookups are chained without checks in between, so json_member must accept a null parent,
// which `root` is for a manifest that is not an object.
PackageReportFacts report_facts(const json& manifest) {
  PackageReportFacts facts;
  const json* root = manifest.is_object() ? &manifest : nullptr;
  if (const std::string* file = text_of(json_member(json_member(root, "source"), "file")))
    facts.source = escape_table_cell(*file);
  const json* report = json_member(root, "report");
  // The source is already set here; everything else keeps its default, so the report shows score
  // 0, grade "review" and review required.
  if (report == nullptr || !report->is_object()) return facts;
  if (auto score = whole_number(json_member(report, "score"))) facts.score = *score;
  // The grade comes from the manifest as given: a line feed in it must not start a new line.
  if (const std::string* grade = text_of(json_member(report, "grade")))
    facts.grade = escape_table_cell(*grade);
  // Only a real boolean counts: the string "false" or the number 0 leaves review required.
  if (const json* review = json_member(report, "reviewRequired"); review && review->is_boolean())
    facts.review_required = review->get<bool>();
  if (auto c = whole_number(json_member(report, "traceabilityCoverage"))) facts.line_coverage = *c;
  if (auto c = whole_number(json_member(report, "anchorCoverage"))) facts.anchor_coverage = *c;
  if (const json* checks = json_member(report, "checks"); checks && checks->is_array()) {
    for (const json& check : *checks) {
      // Starts from the defaults, so an object holding only an id still gives a full row, with "-"
      // for status and detail and penalty 0.
      PackageReportFacts::CheckRow row;
      if (const std::string* s = text_of(json_member(&check, "id"))) row.id = escape_table_cell(*s);
      if (const std::string* s = text_of(json_member(&check, "status")))
        row.status = escape_table_cell(*s);
      if (auto penalty = whole_number(json_member(&check, "penalty"))) row.penalty = *penalty;
      if (const std::string* s = text_of(json_member(&check, "detail")))
        row.detail = escape_table_cell(*s);
      facts.checks.push_back(std::move(row));
    }
  }
  if (const json* warnings = json_member(report, "warnings"); warnings && warnings->is_array()) {
    // Taken from the list before it is filtered: [3] adds no warning text, yet it is not reported
    // as free of warnings.
    facts.no_warnings = warnings->empty();
    for (const json& warning : *warnings) {
      if (warning.is_string())
        facts.warnings.push_back(escape_table_cell(warning.get<std::string>()));
    }
  }
  return facts;
}

PackageReportFacts report_facts(const KnowledgePackage& package) {
  const QualitySummary& s = package.summary;
  PackageReportFacts facts;
  facts.source = escape_table_cell(package.identity.file);
  facts.score = s.score;
  facts.grade = escape_table_cell(s.grade);
  facts.review_required = s.review_required;
  facts.line_coverage = s.traceability_coverage;
  facts.anchor_coverage = s.anchor_coverage;
  for (const QualityCheck& c : s.checks) {
    // The values follow the declaration order of CheckRow: id, status, penalty, detail.
    facts.checks.push_back({escape_table_cell(c.id), escape_table_cell(c.status), c.penalty,
                            escape_table_cell(c.detail)});
  }
  for (const std::string& w : s.warnings) facts.warnings.push_back(escape_table_cell(w));
  facts.no_warnings = s.warnings.empty();
  return facts;
}

std::string render_package_readme(const PackageReportFacts& facts, std::string_view name) {
  const std::string document = "documents/" + std::string(name) + ".md";
  std::string out;
  out += "# Quibex Knowledge Package\n\n";
  // The two spaces before the line feed are a Markdown hard break; without them the score would
  // join the source line.
  out += "Source: `" + facts.source + "`  \n";
  out += "Structural readiness score: **" + std::to_string(facts.score) + "/100**\n\n";
  out += "## Contents\n\n";
  out += "- `" + document + "` \u2014 cleaned, readable Markdown.\n";
  out +=
      "- `chunks/chunks.jsonl` \u2014 one reusable chunk per line, including source line ranges, "
      "heading paths, and page/slide/sheet/time anchors when the converter exposed them.\n";
  out +=
      "- `manifest.json` \u2014 source metadata, chunking recipe, quality checks, provenance, and "
      "the embedding-consistency contract.\n";
  out += "- `quality-report.md` \u2014 human-readable structural checks and review guidance.\n";
  out += "- `assets/` \u2014 extracted document media when available.\n\n";
  out += "## Before importing into RAG\n\n";
  out +=
      "1. Review `quality-report.md`, especially when the score is below 90 or warnings are "
      "present.\n";
  out += "2. Use `chunks/chunks.jsonl` for systems that accept pre-chunked data, or `" + document +
         "` for systems that manage chunking themselves.\n";
  out +=
      "3. Use the same embedding model ID, revision, and vector dimensions for document indexing "
      "and user-query retrieval.\n\n";
  out += "This package is local output. Quibex does not include embeddings or a vector database.\n";
  return out;
}

std::string render_quality_report(const PackageReportFacts& facts) {
  std::string out;
  out += "# Quibex Quality Report\n\n";
  out += "- Source: `" + facts.source + "`\n";
  out += "- Structural readiness score: **" + std::to_string(facts.score) + "/100**\n";
  out += "- Grade: **" + facts.grade + "**\n";
  out +=
      std::string("- Human review required: **") + (facts.review_required ? "yes" : "no") + "**\n";
  out += "- Chunk line-traceability coverage: **" + std::to_string(facts.line_coverage) + "%**\n";
  out += "- Page / slide / sheet / time-anchor coverage: **" +
         std::to_string(facts.anchor_coverage) + "%**\n\n";
  out +=
      "> This is a deterministic structural readiness check, not a claim that every extracted "
      "fact is semantically correct. Compare low-scoring or warned output with the source "
      "document.\n\n";
  out += "## Checks\n\n";
  out += "| Check | Status | Penalty | Detail |\n";
  out += "|---|---:|---:|---|\n";
  for (const auto& row : facts.checks) {
    // Each row needs exactly the four cells of the header. An unescaped "|" or line feed in a fact
    // would shift the columns or end the table.
    out += "| " + row.id + " | " + row.status + " | " + std::to_string(row.penalty) + " | " +
           row.detail + " |\n";
  }
  out += "\n## Review notes\n\n";
  // Tests the flag and not whether `warnings` is empty, because the two differ when the manifest's
  // list held only entries that are not strings.
  if (facts.no_warnings) {
    out += "- No structural warnings were generated.\n";
  } else {
    for (const std::string& warning : facts.warnings) out += "- `" + warning + "`\n";
  }
  out += "\n## Embedding consistency rule\n\n";
  out +=
      "Quibex does not generate embeddings in this package. The Document Embedding model used "
      "for indexing and the Query Embedding model used for retrieval must use the same model ID, "
      "revision, and vector dimensions. Re-index after any of those values change.\n";
  return out;
}

}  // namespace quibex::outputs
