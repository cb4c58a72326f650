#pragma once

// The knowledge package's README and quality report: the facts they show, read from the manifest
// (the front end's) or taken from a package built here, and the Markdown rendered from them.
// Pure functions; the package writer puts their texts on the disk.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "outputs/knowledge_package.hpp"

namespace quibex::outputs {

// The manifest values the README and the quality report show, each with its fallback when the
// manifest lacks it or holds another type.
struct PackageReportFacts {
  struct CheckRow {
    std::string id = "-";
    std::string status = "-";
    std::uint64_t penalty = 0;
    std::string detail = "-";
  };
  std::string source = "unknown";
  std::uint64_t score = 0;
  std::string grade = "review";
  bool review_required = true;
  std::uint64_t line_coverage = 0;
  std::uint64_t anchor_coverage = 0;
  std::vector<CheckRow> checks;
  std::vector<std::string> warnings;
  // The report says no warnings were generated (`warnings` missing, not a list, or empty).
  bool no_warnings = true;
};

PackageReportFacts report_facts(const nlohmann::json& manifest);
PackageReportFacts report_facts(const KnowledgePackage& package);

std::string render_package_readme(const PackageReportFacts& facts, std::string_view name);
std::string render_quality_report(const PackageReportFacts& facts);
inline std::string render_package_readme(const nlohmann::json& manifest, std::string_view name) {
  return render_package_readme(report_facts(manifest), name);
}
inline std::string render_quality_report(const nlohmann::json& manifest) {
  return render_quality_report(report_facts(manifest));
}

// A table cell: "|" as "\|", each carriage return and line feed as a space, trimmed.
std::string escape_table_cell(std::string_view text);

}  // namespace quibex::outputs
