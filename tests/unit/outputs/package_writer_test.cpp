/*
 * Writes whole knowledge packages to disk and compares the folder tree and the files with texts
 * kept here. The constants describe one package: the manifest handed in, and the manifest, README
 * and report expected from it. The tests then make a write fail before the package folder is
 * claimed, after that, and while folders are swapped under it, and check what remains. The last
 * test builds a package from Markdown and requires that both ways of writing it give the same
 * bytes.
 */
#include "outputs/package_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "unit/file_size_limit.hpp"
#include "unit/outputs/chunk_reference.hpp"
#include "unit/support/zip_builder.hpp"
#include "unit/temp_tree.hpp"

namespace quibex::outputs {
namespace {

namespace fs = std::filesystem;
using quibex::test::join_pieces;
using quibex::test::read_file;
using quibex::test::tree_entries;
namespace zf = test::zipfile;
using nlohmann::json;
using Strings = std::vector<std::string>;
using namespace std::chrono;

// Compared element by element, so the order matters: upper case sorts before lower case, which
// puts README.md ahead of assets. Folders are listed too, so the empty assets folder is part of
// the contract.
const Strings kPackageTree = {"Q3.knowledge",
                              "Q3.knowledge/README.md",
                              "Q3.knowledge/assets",
                              "Q3.knowledge/chunks",
                              "Q3.knowledge/chunks/chunks.jsonl",
                              "Q3.knowledge/documents",
                              "Q3.knowledge/documents/Q3.md",
                              "Q3.knowledge/manifest.json",
                              "Q3.knowledge/quality-report.md"};

// Keys out of order, a `package` entry to be replaced, a check row with a pipe and a line break,
// a check row with nothing usable, a warning that is not a text.
constexpr std::string_view kManifest =
    R"({"source":{"file":"Q3 | Report.pdf"},"package":{"old":true},"chunks":[{"text":"b","id":"chunk-001"},)"
    R"({"id":"chunk-002","text":"\u00e9\n"}],"report":{"score":87,"grade":"review","reviewRequired":false,)"
    R"("traceabilityCoverage":100,"anchorCoverage":50,"checks":[{"id":"readability","status":"warning",)"
    R"("penalty":13,"detail":"3 markers |\r\nhere "},{"id":7,"penalty":-1}],"warnings":["garbled_text",5]},)"
    R"("schema_version":3})";

constexpr std::string_view kWrittenManifest = R"({
  "chunks": [
    {
      "id": "chunk-001",
      "text": "b"
    },
    {
      "id": "chunk-002",
      "text": "é\n"
    }
  ],
  "package": {
    "extracted_assets": 0,
    "files": {
      "assets": "assets/",
      "chunks": "chunks/chunks.jsonl",
      "document": "documents/Q3.md",
      "quality_report": "quality-report.md",
      "readme": "README.md"
    },
    "format": "quibex-knowledge-package",
    "version": 1
  },
  "report": {
    "anchorCoverage": 50,
    "checks": [
      {
        "detail": "3 markers |\r\nhere ",
        "id": "readability",
        "penalty": 13,
        "status": "warning"
      },
      {
        "id": 7,
        "penalty": -1
      }
    ],
    "grade": "review",
    "reviewRequired": false,
    "score": 87,
    "traceabilityCoverage": 100,
    "warnings": [
      "garbled_text",
      5
    ]
  },
  "schema_version": 3,
  "source": {
    "file": "Q3 | Report.pdf"
  }
})";

// The two spaces after the source name are a Markdown line break; without them the score would
// join that line. The pipe in the file name is escaped here as it is in the tables.
constexpr std::string_view kReadme =
    "# Quibex Knowledge Package\n"
    "\n"
    "Source: `Q3 \\| Report.pdf`  \n"
    "Structural readiness score: **87/100**\n"
    "\n"
    "## Contents\n"
    "\n"
    "- `documents/Q3.md` \u2014 cleaned, readable Markdown.\n"
    "- `chunks/chunks.jsonl` \u2014 one reusable chunk per line, including source line ranges, "
    "heading paths, and page/slide/sheet/time anchors when the converter exposed them.\n"
    "- `manifest.json` \u2014 source metadata, chunking recipe, quality checks, provenance, and "
    "the embedding-consistency contract.\n"
    "- `quality-report.md` \u2014 human-readable structural checks and review guidance.\n"
    "- `assets/` \u2014 extracted document media when available.\n"
    "\n"
    "## Before importing into RAG\n"
    "\n"
    "1. Review `quality-report.md`, especially when the score is below 90 or warnings are "
    "present.\n"
    "2. Use `chunks/chunks.jsonl` for systems that accept pre-chunked data, or `documents/Q3.md` "
    "for systems that manage chunking themselves.\n"
    "3. Use the same embedding model ID, revision, and vector dimensions for document indexing "
    "and user-query retrieval.\n"
    "\n"
    "This package is local output. Quibex does not include embeddings or a vector database.\n";

// The parts of a report that do not depend on the manifest are kept apart, and report() puts the
// varying ones between them.
constexpr std::string_view kReportHead = "# Quibex Quality Report\n\n";
constexpr std::string_view kReportQuote =
    "> This is a deterministic structural readiness check, not a claim that every extracted fact "
    "is semantically correct. Compare low-scoring or warned output with the source document.\n";
// Begins with a line break, which makes the blank line between the notes and this heading.
constexpr std::string_view kReportTail =
    "\n## Embedding consistency rule\n"
    "\n"
    "Quibex does not generate embeddings in this package. The Document Embedding model used for "
    "indexing and the Query Embedding model used for retrieval must use the same model ID, "
    "revision, and vector dimensions. Re-index after any of those values change.\n";

// Facts, rows and notes must each end with a line break when not empty, since only the blank lines
// between the sections are added here. Empty rows leave the table with just its head.
std::string report(std::string_view facts, std::string_view rows, std::string_view notes) {
  return std::string(kReportHead) + std::string(facts) + "\n" + std::string(kReportQuote) +
         "\n## Checks\n\n| Check | Status | Penalty | Detail |\n|---|---:|---:|---|\n" +
         std::string(rows) + "\n## Review notes\n\n" + std::string(notes) +
         std::string(kReportTail);
}

TEST(PackageWriter, WritesTheSixFilesFromTheFrontEndsManifest) {
  test::TempTree t;
  const auto out = t.root() / "out" / "new";  // created with its parents
  // Extraction is asked for, but there is no source to take pictures from, so the count stays 0
  // and assets stays empty.
  auto written = write_knowledge_package(out, "Q3", std::nullopt, "Q3", "# Q3\n", kManifest, true);
  ASSERT_TRUE(written.has_value()) << written.error();
  const fs::path pkg = out / "Q3.knowledge";
  // The package folder comes first and the files follow in a fixed order, which this comparison
  // holds to.
  EXPECT_EQ(written->paths(),
            (std::vector<fs::path>{pkg, pkg / "documents/Q3.md", pkg / "manifest.json",
                                   pkg / "quality-report.md", pkg / "README.md",
                                   pkg / "chunks/chunks.jsonl"}));
  EXPECT_EQ(tree_entries(out), kPackageTree);
  EXPECT_EQ(read_file(pkg / "documents/Q3.md"), "# Q3\n");
  EXPECT_EQ(read_file(pkg / "manifest.json"), kWrittenManifest);
  // One compact line per chunk, each ended by a line break. The first chunk had "text" before "id"
  // in the input and comes out sorted.
  EXPECT_EQ(read_file(pkg / "chunks/chunks.jsonl"),
            "{\"id\":\"chunk-001\",\"text\":\"b\"}\n{\"id\":\"chunk-002\",\"text\":\"é\\n\"}\n");
  EXPECT_EQ(read_file(pkg / "README.md"), kReadme);
  // The second check shows the defaults: an id that is a number becomes "-", a missing status and
  // detail become "-", and the penalty -1 becomes 0. In the first, the pipe is escaped and "\r\n"
  // turns into two spaces. The warning 5 is not a text and gets no line.
  EXPECT_EQ(read_file(pkg / "quality-report.md"),
            report("- Source: `Q3 \\| Report.pdf`\n"
                   "- Structural readiness score: **87/100**\n"
                   "- Grade: **review**\n"
                   "- Human review required: **no**\n"
                   "- Chunk line-traceability coverage: **100%**\n"
                   "- Page / slide / sheet / time-anchor coverage: **50%**\n",
                   "| readability | warning | 13 | 3 markers \\|  here |\n| - | - | 0 | - |\n",
                   "- `garbled_text`\n"));
}

// A manifest of null is taken as an empty object, unlike a list, which is refused further down.
TEST(PackageWriter, ANullManifestGivesOnlyThePackageEntryAndEveryDefault) {
  test::TempTree t;
  auto written = write_knowledge_package(t.root(), "Q3", std::nullopt, "Q3", "", "null", false);
  ASSERT_TRUE(written.has_value()) << written.error();
  const fs::path pkg = t.root() / "Q3.knowledge";
  // Compared as parsed JSON, so only the contents count here; the layout is held by the test
  // above.
  EXPECT_EQ(json::parse(read_file(pkg / "manifest.json")),
            json::parse(R"({"package":{"extracted_assets":0,"files":{"assets":"assets/",
              "chunks":"chunks/chunks.jsonl","document":"documents/Q3.md",
              "quality_report":"quality-report.md","readme":"README.md"},
              "format":"quibex-knowledge-package","version":1}})"));
  EXPECT_EQ(read_file(pkg / "chunks/chunks.jsonl"), "");
  const std::string readme = read_file(pkg / "README.md");
  EXPECT_TRUE(
      readme.starts_with("# Quibex Knowledge Package\n\nSource: `unknown`  \n"
                         "Structural readiness score: **0/100**\n\n"));
  // Missing values fall to the cautious side: score and coverage are 0, and a human review is
  // required.
  EXPECT_EQ(read_file(pkg / "quality-report.md"),
            report("- Source: `unknown`\n"
                   "- Structural readiness score: **0/100**\n"
                   "- Grade: **review**\n"
                   "- Human review required: **yes**\n"
                   "- Chunk line-traceability coverage: **0%**\n"
                   "- Page / slide / sheet / time-anchor coverage: **0%**\n",
                   "", "- No structural warnings were generated.\n"));
}

// A name is taken whether a folder or a file holds it, so the search passes both and ends at
// number 3. The number goes before the .knowledge ending.
TEST(PackageWriter, ClaimsAFreeFolderAndNeverReplacesOne) {
  test::TempTree t;
  t.dir("Report.knowledge/keep");
  t.file("Report_2.knowledge", "a file of that name takes it too");
  auto written =
      write_knowledge_package(t.root(), "Report", std::nullopt, "Report", "d", "{}", false);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->folder, t.root() / "Report_3.knowledge");
  EXPECT_TRUE(fs::exists(t.root() / "Report.knowledge/keep"));

  test::TempTree full;
  full.dir("Report.knowledge");
  // With the plain name this makes 1 + 998 = 999 folders, one for each number the search may use.
  for (int n = 2; n <= 999; ++n) full.dir("Report_" + std::to_string(n) + ".knowledge");
  const Strings before = tree_entries(full.root());
  auto none =
      write_knowledge_package(full.root(), "Report", std::nullopt, "Report", "d", "{}", false);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "Could not find a free knowledge package folder for 'Report'");
  // A search that finds nothing must not leave a folder behind, nor touch those it met.
  EXPECT_EQ(tree_entries(full.root()), before);
}

// Until the package folder is claimed there is nothing to clean up, so a failure in this phase has
// to leave the tree as it was.
TEST(PackageWriter, FailuresBeforeTheClaimCreateNothing) {
  test::TempTree t;
  t.file("plain", "a file where the output folder must go");
  auto blocked =
      write_knowledge_package(t.root() / "plain" / "out", "R", std::nullopt, "R", "", "{}", false);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Could not create output folder: Not a directory");

  // With its ending the name has 310 characters, above the usual limit of 255 bytes. The failure
  // must be reported at once, not taken for a used name and tried again with numbers.
  const std::string long_stem(300, 's');
  auto too_long = write_knowledge_package(t.root(), long_stem, std::nullopt, "R", "", "{}", false);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), "Could not create knowledge package folder " +
                                  (t.root() / (long_stem + ".knowledge")).string() +
                                  ": File name too long");
  EXPECT_EQ(tree_entries(t.root()), (Strings{"plain"}));
}

// From the claim on, the call owns the package folder and must remove it with all it holds,
// whichever step fails. The rows fail at the document and at the manifest, which comes after it.
TEST(PackageWriter, AFailureAfterTheClaimRemovesTheFolder) {
  struct Case {
    const char* name;
    const char* manifest;
    const char* error;
  };
  // Counted from out/R.knowledge/documents, three steps up lead past the package and the output
  // folder to the tree's root, where taken.md stands. The cut-off manifest has 12 characters, so
  // its end is met at column 13.
  const Case cases[] = {
      // The document's path leads back out of the package to a name that is taken: nothing is
      // written in its place.
      {"../../../taken", "{}", "Could not write package document: File exists"},
      // The document's folder does not exist under that name.
      {"missing/doc", "{}", "Could not write package document: No such file or directory"},
      // Found after the document was written.
      {"R", "{\"chunks\": [",
       "Could not parse knowledge manifest: EOF while parsing a list at line 1 column 13"},
      {"R", "[1]",
       "Could not parse knowledge manifest: invalid type: sequence, expected a JSON object"},
  };
  for (const Case& c : cases) {
    // A new tree for each row, so that what one failure leaves cannot help or disturb the next.
    test::TempTree t;
    t.file("other.md", "kept");
    // The taken name is a folder, so replacing it by a file would show in the listing at the end.
    t.dir("taken.md");
    // Pictures are copied into assets/ before the document is written; they go with the folder.
    const auto source =
        t.file("in.docx", zf::build({zf::item("word/media/image1.png", std::string(6000, 'p'))}));
    auto failed =
        write_knowledge_package(t.root() / "out", "R", source, c.name, "doc", c.manifest, true);
    ASSERT_FALSE(failed.has_value()) << c.name;
    // The message names the step that failed first, so it also shows that the manifest was not
    // reached in the first two rows.
    EXPECT_EQ(failed.error(), c.error);
    // The output folder made on the way stays; the package folder is gone.
    EXPECT_EQ(tree_entries(t.root()), (Strings{"in.docx", "other.md", "out", "taken.md"}))
        << c.name;
  }
}

// A folder that has been opened stays the same folder when its path is renamed. All creating and
// removing must go through that handle, or a path swapped in between would lead the writes, or the
// clean-up, into another folder.
TEST(PackageWriter, APackageIsMadeAndRemovedInTheOpenedFolderOnly) {
  test::TempTree t;
  t.dir("out");
  t.file("elsewhere/R.knowledge/keep", "keep");
  // Must be opened before the rename below, as the handle is what ties the writes to the folder
  // now called moved.
  auto folder = platform::Folder::open(t.root() / "out");
  ASSERT_TRUE(folder.has_value());
  // The output folder's path is swapped for a link to a folder holding a package of that name.
  fs::rename(t.root() / "out", t.root() / "moved");
  fs::create_directory_symlink(t.root() / "elsewhere", t.root() / "out");
  const Strings elsewhere = tree_entries(t.root() / "elsewhere");

  // A failure after the claim removes what the call made, through the folder it holds.
  auto failed = write_knowledge_package(*folder, "R", std::nullopt, "R", "doc", "[1]", false);
  ASSERT_FALSE(failed.has_value());
  // Had the clean-up gone by path, it would have reached elsewhere/R.knowledge, and this folder
  // would still hold the package.
  EXPECT_EQ(tree_entries(t.root() / "moved"), Strings{});

  auto written = write_knowledge_package(*folder, "R", std::nullopt, "R", "doc", "{}", false);
  ASSERT_TRUE(written.has_value()) << written.error();
  // The name has no number, although elsewhere holds an R.knowledge: only the opened folder is
  // searched, and the failed try left the name free there. The path reported is the one used for
  // opening, even though it now leads elsewhere.
  EXPECT_EQ(written->folder, t.root() / "out" / "R.knowledge");  // under the path it was opened
  EXPECT_EQ(written->document, t.root() / "out" / "R.knowledge" / "documents" / "R.md");
  EXPECT_EQ(tree_entries(t.root() / "moved"),
            (Strings{"R.knowledge", "R.knowledge/README.md", "R.knowledge/assets",
                     "R.knowledge/chunks", "R.knowledge/chunks/chunks.jsonl",
                     "R.knowledge/documents", "R.knowledge/documents/R.md",
                     "R.knowledge/manifest.json", "R.knowledge/quality-report.md"}));
  EXPECT_EQ(read_file(t.root() / "moved" / "R.knowledge" / "documents" / "R.md"), "doc");
  // The same listing as before both calls, so neither the failed nor the finished package reached
  // this folder.
  EXPECT_EQ(tree_entries(t.root() / "elsewhere"), elsewhere);
}

// The clean-up may not trust the name R.knowledge, because another folder can hold it by then.
// Going by name would delete contents this call did not make.
TEST(PackageWriter, AnUnfinishedPackageIsRemovedThroughItsHandleNotItsName) {
  test::TempTree t;
  const auto source =
      t.file("in.docx", zf::build({zf::item("word/media/image1.png", std::string(6000, 'p'))}));
  const auto out = t.dir("out");
  // While the package is written (its pictures are being copied), it is moved away and another
  // folder, with something in it, takes its name.
  int asked = 0;
  // The question whether to cancel serves as a hook in the middle of the write. It answers false,
  // so the copying goes on after the swap.
  const PictureCopyOptions swap{.cancelled = [&] {
    // Only the first call swaps; a second one would move the other folder away as well.
    if (asked++ == 0) {
      fs::rename(out / "R.knowledge", out / "moved");
      t.file("out/R.knowledge/keep", "keep");
    }
    return false;
  }};
  // Twice the size limit set below, while the picture has only 6000 bytes. The pictures are
  // therefore copied and it is the document that fails.
  const std::string document(128 * 1024, 'd');
  // Declared outside the block, so that the checks run once the limit no longer applies.
  std::expected<WrittenPackage, std::string> failed;
  {
    // The document is cut off at the file-size limit.
    test::FileSizeLimit limit(64 * 1024);
    failed = write_knowledge_package(out, "R", source, "R", document, "{}", true, swap);
  }
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Could not write package document: File too large");
  // If the hook had not been called, nothing would have been swapped, and the checks below would
  // prove nothing.
  EXPECT_GT(asked, 0);
  // The other folder keeps what it holds; the half-written package is emptied where it went.
  EXPECT_EQ(tree_entries(out), (Strings{"R.knowledge", "R.knowledge/keep", "moved"}));
  EXPECT_EQ(read_file(out / "R.knowledge" / "keep"), "keep");
}

// Markdown with an inline image the section replaces, and headings to chunk by.
std::string sample_markdown() {
  std::string md =
      "# Report\n\n<!-- quibex:embedded-image -->\n![chart](data:image/png;base64,AA)\n";
  for (int i = 1; i <= 12; ++i) {
    md += "\n## Part " + std::to_string(i) + "\n\n";
    // Each part gets 30 sentences, about 1190 characters. The quotes and tabs have to be escaped
    // in the JSON lines, so the comparisons further down cover escaping as well.
    for (int k = 0; k < 30; ++k)
      md += "Figures | \"quoted\" and\ttabbed, line " + std::to_string(k) + ". ";
    md += "\n";
  }
  return md;
}

// A built package is handed over in pieces, while the other overload takes finished texts. The
// second serves as the reference: both write from the same package and source, into separate
// folders, and must agree byte for byte.
TEST(PackageWriter, ABuiltPackageIsWrittenAsItsTextsWouldBe) {
  test::TempTree t;
  const std::string first = std::string(7000, 'x');
  const std::string second = std::string(6000, 'y');
  const auto source =
      t.file("in/Report.docx", zf::build({zf::item("word/media/image1.png", first, 8),
                                          zf::item("word/media/image2.png", second, 8)}));
  const std::string md = sample_markdown();
  // A fixed day keeps texts that depend on the clock the same from run to run.
  const Clock clock = [] { return system_clock::time_point(sys_days{year{2026} / 3 / 1}); };
  const KnowledgePackage package =
      make_knowledge_package(md, source, {900, 100, "headings", true}, {"one warning"}, clock);
  // The built package keeps the front matter apart from the Markdown; joined in this order they
  // make the document the text overload expects.
  const std::string document = package.front_matter + std::string(package.markdown());

  for (const bool extract : {true, false}) {
    // Each round has folders of its own. In a shared one the second package would be named
    // Report_2.knowledge, and the trees would differ.
    const fs::path built = t.root() / (extract ? "built" : "built-plain");
    const fs::path texts = t.root() / (extract ? "texts" : "texts-plain");
    fs::create_directories(built);
    auto a = write_knowledge_package(platform::Folder::open(built).value(), "Report", source,
                                     "Report", package, extract);
    auto b = write_knowledge_package(texts, "Report", source, "Report", document, package.manifest,
                                     extract);
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(a->extracted_assets, extract ? 2u : 0u);
    EXPECT_EQ(b->extracted_assets, a->extracted_assets);
    // Equal trees come first: the loop below walks only the built side, and a file present only on
    // the other side would be missed.
    EXPECT_EQ(tree_entries(built), tree_entries(texts));
    for (const std::string& entry : tree_entries(built)) {
      // Folders appear in the listing too, but only files have bytes to compare.
      if (fs::is_regular_file(built / entry)) {
        EXPECT_EQ(read_file(built / entry), read_file(texts / entry)) << entry;
      }
    }

    const fs::path pkg = built / "Report.knowledge";
    const std::string doc = read_file(pkg / "documents/Report.md");
    const std::string lines = read_file(pkg / "chunks/chunks.jsonl");
    const json manifest = json::parse(read_file(pkg / "manifest.json"));
    EXPECT_EQ(manifest["package"]["extracted_assets"], extract ? 2 : 0);
    EXPECT_EQ(manifest["package"]["files"]["document"], "documents/Report.md");
    // The section is in the document only; the chunks are the builder's.
    EXPECT_EQ(lines, join_pieces(package.chunk_line_pieces()));
    EXPECT_EQ(lines.find("Extracted Images"), std::string::npos);
    if (extract) {
      EXPECT_TRUE(doc.starts_with(package.front_matter));
      // The links go up one level because the document lies in documents/, beside assets/.
      EXPECT_TRUE(
          doc.ends_with("\n\n---\n\n## Extracted Images\n\n"
                        "![image1.png](../assets/image1.png)\n\n"
                        "![image2.png](../assets/image2.png)"));
      // The inline picture of the sample must be gone once the section with the extracted ones is
      // there; otherwise the chart would remain as embedded data.
      EXPECT_EQ(doc.find("data:image"), std::string::npos);
      EXPECT_EQ(read_file(pkg / "assets/image2.png"), second);
    } else {
      // Without extraction the document is untouched, the inline picture included, and assets is
      // made but stays empty.
      EXPECT_EQ(doc, document);
      EXPECT_TRUE(fs::is_empty(pkg / "assets"));
    }
    // The warning text given to the builder shows up in the report as the code
    // conversion_warnings, with or without extraction.
    EXPECT_NE(read_file(pkg / "quality-report.md").find("- `conversion_warnings`\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace quibex::outputs
