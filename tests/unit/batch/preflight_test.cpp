#include "batch/preflight.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct Expected {
  std::string status;
  std::string code;  // empty for a pending row
  std::string detail;
};

void expect_row(const BatchItem& item, const Expected& want) {
  EXPECT_EQ(item.status, want.status);
  if (want.code.empty()) {
    EXPECT_FALSE(item.error.has_value());
    return;
  }
  ASSERT_TRUE(item.error.has_value());
  EXPECT_EQ(item.error->code, want.code);
  EXPECT_EQ(item.error->detail, want.detail);
  EXPECT_FALSE(item.error->diagnostics_key.has_value());
}

TEST(Preflight, ChecksExistenceThenExtensionThenSize) {
  test::TempTree tree;
  auto sized = [&](std::string_view name, std::uint64_t size) {
    auto path = tree.file(name, "");
    fs::resize_file(path, size);  // sparse: no real data is written
    return path.string();
  };
  auto fifo = [&](std::string_view name) {
    const fs::path path = tree.root() / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path.string();
  };
  auto link = [&](std::string_view name, const fs::path& target) {
    const fs::path path = tree.root() / name;
    fs::create_symlink(target, path);
    return path.string();
  };
  const struct {
    std::string path;
    Expected want;
  } cases[] = {
      {tree.file("Report.PDF").string(), {"pending"}},
      {tree.file("data.XLSB").string(), {"pending"}},
      {tree.file("notes").string(),
       {"failed", "UNSUPPORTED_FORMAT", "'.' files can't be converted."}},
      {tree.file(".pdf").string(),
       {"failed", "UNSUPPORTED_FORMAT", "'.' files can't be converted."}},
      {tree.file("trailing.").string(),
       {"failed", "UNSUPPORTED_FORMAT", "'.' files can't be converted."}},
      {tree.file("report.pdf.bak").string(),
       {"failed", "UNSUPPORTED_FORMAT", "'.bak' files can't be converted."}},
      // Existence is tested first, whatever the extension.
      {(tree.root() / "gone.zzz").string(),
       {"failed", "FILE_NOT_FOUND", "'gone.zzz' does not exist."}},
      {"", {"failed", "FILE_NOT_FOUND", "'' does not exist."}},
      // A text holding a NUL names no file, though the system would find the part before it.
      {tree.file("real.txt").string() + "\0/other.txt"s,
       {"failed", "FILE_NOT_FOUND", "'other.txt' does not exist."}},
      {tree.str() + "/real.txt\0"s, {"failed", "FILE_NOT_FOUND", "'real.txt\0' does not exist."s}},
      // A folder exists, but only a regular file (links followed) is a file to convert: a FIFO
      // would hold the converter that opens it. An unsupported name is refused as such first.
      {tree.dir("folder.md").string(), {"failed", "FILE_NOT_FOUND", "'folder.md' does not exist."}},
      {tree.dir("plain").string(),
       {"failed", "UNSUPPORTED_FORMAT", "'.' files can't be converted."}},
      {fifo("x.docx"), {"failed", "FILE_NOT_FOUND", "'x.docx' does not exist."}},
      {link("fifo.txt", fifo("y.docx")),
       {"failed", "FILE_NOT_FOUND", "'fifo.txt' does not exist."}},
      {link("null.txt", "/dev/null"), {"failed", "FILE_NOT_FOUND", "'null.txt' does not exist."}},
      {link("linked.txt", tree.file("target.zzz")), {"pending"}},
      // Documents stop at 100 MiB, images and audio at 2048 MiB; the limit itself passes.
      {sized("exact.pdf", 100 * kMiB), {"pending"}},
      {sized("over.pdf", 100 * kMiB + 1),
       {"failed", "FILE_TOO_LARGE", "100.0 MB \u2014 limit is 100 MB."}},
      {sized("big.docx", 150 * kMiB + kMiB / 2),
       {"failed", "FILE_TOO_LARGE", "150.5 MB \u2014 limit is 100 MB."}},
      {sized("Scan.JPEG", 150 * kMiB), {"pending"}},
      {sized("long.flac", 2048 * kMiB), {"pending"}},
      {sized("huge.mp3", 2049 * kMiB + kMiB / 2),
       {"failed", "FILE_TOO_LARGE", "2049.5 MB \u2014 limit is 2048 MB."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    expect_row(preflight_file("7", 0, c.path), c.want);
  }
}

TEST(Preflight, RowsCarryTheirPositionNameAndFixedTexts) {
  test::TempTree tree;
  const std::string path = tree.file("sub/a.txt").string();
  BatchItem item = preflight_file("12", 3, path);
  EXPECT_EQ(item.id, "12-3");
  EXPECT_EQ(item.path, path);
  EXPECT_EQ(item.filename, "a.txt");
  EXPECT_FALSE(item.output_path.has_value());
  EXPECT_TRUE(item.warnings.empty());

  // The file name ignores trailing separators; a path without one names itself.
  EXPECT_EQ(preflight_file("1", 0, tree.str() + "/sub/").filename, "sub");
  EXPECT_EQ(preflight_file("1", 0, "/").filename, "/");

  const auto missing = preflight_file("1", 0, "/nowhere/x.pdf").error.value();
  EXPECT_EQ(missing.title, "File not found");
  EXPECT_EQ(missing.suggested_action, "Check the file hasn't been moved or deleted.");
  const auto unsupported = preflight_file("1", 0, tree.file("run.exe").string()).error.value();
  EXPECT_EQ(unsupported.title, "Format not supported");
  EXPECT_EQ(unsupported.suggested_action,
            "Use PDF, DOCX, PPTX, XLSX, HTML, CSV, JSON, XML, EPUB, images, or audio.");
  auto large = tree.file("l.csv", "");
  fs::resize_file(large, 101 * kMiB);
  const auto too_large = preflight_file("1", 0, large.string()).error.value();
  EXPECT_EQ(too_large.title, "File too large");
  EXPECT_EQ(too_large.suggested_action, "Split the file into smaller parts.");
}

TEST(CommonParentDir, DeepestSharedFolderByComponents) {
  using Paths = std::vector<std::string>;
  const struct {
    Paths paths;
    std::optional<std::string> root;
  } cases[] = {
      {{}, std::nullopt},
      {{"/a/1.pdf"}, "/a"},
      {{"/a/x/1.pdf", "/a/y/2.pdf"}, "/a"},
      {{"/a/x/1.pdf", "/a/x/y/2.pdf"}, "/a/x"},
      {{"/data/1.pdf", "/data2/2.pdf"}, "/"},  // not a text prefix: a component one
      {{"/a/1.pdf", "/b/2.pdf"}, "/"},
      {{"/1.pdf"}, "/"},
      {{"/"}, std::nullopt},  // the first path has no parent folder
      {{""}, std::nullopt},
      {{"a/1.pdf", "b/2.pdf"}, ""},  // relative paths with nothing in common
      {{"1.pdf"}, ""},
      {{"/a/1.pdf", "rel/2.pdf"}, "/"},
      {{"/a//x/./1.pdf", "/a/x/2.pdf"}, "/a/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.paths));
    EXPECT_EQ(common_parent_dir(c.paths), c.root);
  }
}

TEST(BatchRoot, TakenOverTheFoldersThePathsName) {
  test::TempTree tree;
  tree.file("in/one.txt");
  tree.file("in/sub/two.txt");
  tree.file("victim/two.txt");
  fs::create_directory_symlink(tree.root() / "in", tree.root() / "link");
  const fs::path root = fs::canonical(tree.root());
  const std::string in = (root / "in").string();
  // The same file named relative to the working folder.
  const std::string relative_one =
      fs::path(fs::relative(root / "in" / "one.txt", fs::current_path())).string();
  using Paths = std::vector<std::string>;
  const struct {
    Paths paths;
    std::optional<std::string> expected;
  } cases[] = {
      // ".." names the folder above, so the root holds both folders.
      {{in + "/one.txt", in + "/../victim/two.txt"}, root.string()},
      {{in + "/sub/../one.txt", in + "/sub/two.txt"}, in},
      // A relative path with an absolute one: both absolute first.
      {{relative_one, in + "/sub/two.txt"}, in},
      {{in + "/sub/two.txt", relative_one}, in},
      // A link is followed to the folder it names.
      {{(root / "link" / "one.txt").string(), in + "/sub/two.txt"}, in},
      // A text that names no file takes no part.
      {{"/elsewhere/x.txt" + "\0"s, in + "/sub/two.txt"}, in + "/sub"},
      {{"\0"s + "rel.txt"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.paths));
    EXPECT_EQ(batch_root(c.paths), c.expected);
  }
}

}  // namespace
}  // namespace quibex
