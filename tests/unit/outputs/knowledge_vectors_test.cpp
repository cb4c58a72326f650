// Knowledge-package vectors: each folder under tests/vectors/knowledge holds an input document
// and its recipe, and the expected chunks, report, manifest text and package document. With
// QUIBEX_UPDATE_KNOWLEDGE_VECTORS=1 in the environment the expected files are rewritten instead.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "outputs/knowledge_package.hpp"
#include "unit/outputs/chunk_reference.hpp"
#include "unit/temp_tree.hpp"

namespace quibex::outputs {
namespace {

namespace fs = std::filesystem;
using quibex::test::chunk_json_compact;
using quibex::test::chunk_markdown;
using quibex::test::join_pieces;
using quibex::test::quality_summary_json;
using quibex::test::read_file;

fs::path vectors_dir() {
  return fs::path(QUIBEX_TEST_SOURCE_DIR) / "vectors" / "knowledge";
}

// Binary mode keeps line ends as they are, so a rewritten file matches the built text byte for
// byte on every platform.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Expects year-month-day: "2026-03-01" is read as 2026, 3 and 1, and the clock then stays at
// midnight UTC of that day.
Clock clock_for(const std::string& date) {
  int y = 0;
  unsigned m = 0, d = 0;
  std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d);
  const auto at =
      std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
  return [at] { return std::chrono::system_clock::time_point(at); };
}

// The four outputs of one case, held exactly as they are compared with or written to the expected
// files.
struct Expected {
  std::string chunks, report, manifest, document;
};

// Builds a case's outputs from case.json and input.md. Settings are read with at(), which throws
// on a missing key, so an incomplete case can't run on defaults.
Expected build_vector(const fs::path& dir) {
  const auto spec = nlohmann::json::parse(read_file(dir / "case.json"));
  const auto& rag = spec.at("ragSettings");
  const ChunkRecipe recipe{
      rag.at("chunkSize").get<std::uint32_t>(), rag.at("chunkOverlap").get<std::uint32_t>(),
      rag.at("chunkStrategy").get<std::string>(), rag.at("includeManifest").get<bool>()};
  const std::string input = read_file(dir / "input.md");
  const std::string source = spec.at("sourcePath").get<std::string>();
  const auto package = make_knowledge_package(
      input, source, recipe, spec.at("sourceWarnings").get<std::vector<std::string>>(),
      clock_for(spec.at("date").get<std::string>()));
  Expected out;
  out.chunks = join_pieces(package.chunk_line_pieces());
  out.report = quality_summary_json(package.summary) + "\n";
  out.manifest = package.manifest;
  out.document = package.front_matter + std::string(package.markdown());

  // The chunker on its own writes the same chunk lines.
  std::string lines;
  // The chunker gets the normalized recipe here, while the package builder above took the raw one.
  // The lines match only if the builder normalizes in the same way.
  for (const auto& chunk : chunk_markdown(input, source, normalize_chunk_recipe(recipe)).chunks) {
    lines += chunk_json_compact(chunk) + "\n";
  }
  EXPECT_EQ(lines, out.chunks);
  return out;
}

TEST(KnowledgeVectors, MatchExpectedFiles) {
  // Only the variable's presence matters; setting it to 0 also turns on rewriting.
  const bool update = std::getenv("QUIBEX_UPDATE_KNOWLEDGE_VECTORS") != nullptr;
  std::size_t cases = 0;
  for (const auto& entry : fs::directory_iterator(vectors_dir())) {
    if (!entry.is_directory()) continue;
    const fs::path dir = entry.path();
    SCOPED_TRACE(dir.filename().string());
    ++cases;
    const Expected got = build_vector(dir);
    // Rewriting skips the comparisons with files and between views, but the chunk-line check in
    // build_vector and the final case count still apply.
    if (update) {
      write_file(dir / "expected-chunks.jsonl", got.chunks);
      write_file(dir / "expected-report.json", got.report);
      write_file(dir / "expected-manifest.json", got.manifest);
      write_file(dir / "expected-document.md", got.document);
      continue;
    }
    ASSERT_TRUE(fs::exists(dir / "expected-manifest.json"));
    EXPECT_EQ(got.chunks, read_file(dir / "expected-chunks.jsonl"));
    EXPECT_EQ(got.report, read_file(dir / "expected-report.json"));
    EXPECT_EQ(got.manifest, read_file(dir / "expected-manifest.json"));
    EXPECT_EQ(got.document, read_file(dir / "expected-document.md"));

    // The three views agree with each other.
    const auto manifest = nlohmann::json::parse(got.manifest);
    // Compares parsed values, so the report's layout may differ from its indented copy inside the
    // manifest.
    EXPECT_EQ(manifest.at("report"), nlohmann::json::parse(got.report));
    std::istringstream lines(got.chunks);
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
      // Must come before the lookup, because indexing a const JSON array past its end is
      // undefined.
      ASSERT_LT(index, manifest.at("chunks").size());
      EXPECT_EQ(manifest.at("chunks")[index++], nlohmann::json::parse(line));
    }
    // Catches the opposite mismatch, a manifest with more chunks than there are lines.
    EXPECT_EQ(index, manifest.at("chunks").size());
  }
  // Without a minimum, a folder that had lost its cases would pass without comparing anything.
  EXPECT_GE(cases, 10u);
}

}  // namespace
}  // namespace quibex::outputs
