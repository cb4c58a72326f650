/*
 * Tests how supported files are listed under given paths and how single files are described, using
 * real temporary trees. Listing walks folders recursively and returns paths built on the caller's
 * own spelling; a folder that cannot be read turns the whole result into an error. Describing a
 * file returns no error: name and extension come from the text alone, and only the size needs the
 * file system.
 */
#include "shell/file_listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

std::vector<std::string> listed(const std::vector<std::string>& paths) {
  auto result = list_supported_files(paths);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  return result.value_or(std::vector<std::string>{});
}

TEST(ListFiles, WalksAFolderKeepingOnlySupportedRegularFiles) {
  test::TempTree t;
  t.file("other/c.pdf");
  t.file("in/a.docx");
  t.file("in/sub/b.mp3");
  t.file("in/Report.PDF");
  t.file("in/x.TXT");
  t.file("in/scan.tar.pdf");
  t.file("in/.pdf");
  t.file("in/notes.");
  t.file("in/README");
  t.file("in/image.tiff.bak");
  // Names that are not UTF-8 would reach the page as other names: left out, a folder with all
  // it holds.
  t.file("in/bad\xFFname.md");
  t.file("in/bad\xFF/inner.md");
  t.dir("in/empty.pdf");  // a folder with a supported-looking name is walked, not listed
  // Links met during the walk are left out whether they lead to a folder, a file or nothing, and
  // so is the pipe below, which has a supported extension but is not a regular file.
  t.link("in/linkdir", t.root() / "other");
  t.link("in/linkfile.pdf", t.root() / "other/c.pdf");
  t.link("in/dangling.pdf", t.root() / "missing.pdf");
  ASSERT_EQ(::mkfifo((t.root() / "in/pipe.pdf").c_str(), 0644), 0);

  const std::string in = t.str() + "/in";
  EXPECT_THAT(listed({in}),
              UnorderedElementsAreArray({in + "/a.docx", in + "/sub/b.mp3", in + "/Report.PDF",
                                         in + "/x.TXT", in + "/scan.tar.pdf"}));
  // The caller's form of the folder is kept; a trailing separator is not doubled.
  EXPECT_THAT(listed({in + "/sub/"}), ElementsAre(in + "/sub/b.mp3"));
  // The given text is kept as the prefix, ".." included, rather than being resolved.
  EXPECT_THAT(listed({in + "/../in/sub"}), ElementsAre(in + "/../in/sub/b.mp3"));
}

TEST(ListFiles, ExpandsSubFoldersDepthFirstAtTheirPlace) {
  test::TempTree t;
  t.file("in/a.md");
  t.file("in/sub/b.md");
  t.file("in/sub/c.md");
  const std::string in = t.str() + "/in";
  const auto out = listed({in});
  ASSERT_EQ(out.size(), 3u);
  const auto b = std::find(out.begin(), out.end(), in + "/sub/b.md");
  const auto c = std::find(out.begin(), out.end(), in + "/sub/c.md");
  ASSERT_NE(b, out.end());
  ASSERT_NE(c, out.end());
  // Folder order is not fixed, so a.md may come first or last but not between: neighbours differ
  // by 1, while a.md in the middle would give 2.
  EXPECT_EQ(std::abs(b - c), 1) << "a sub-folder's files stay together";
}

TEST(ListFiles, FollowsLinksGivenDirectlyAndKeepsArgumentOrderAndDuplicates) {
  test::TempTree t;
  t.file("other/c.pdf");
  t.file("docs/d.Docx");
  t.file("docs/e.bin");
  const auto dir_link = t.link("to-other", t.root() / "other");
  const auto file_link = t.link("to-c.pdf", t.root() / "other/c.pdf");
  const std::string d = t.str() + "/docs/d.Docx";
  // The missing file and the unsupported e.bin are dropped without an error. d is listed three
  // times: twice as an argument and once from walking docs.
  EXPECT_THAT(listed({d, dir_link.string(), t.str() + "/missing.pdf", t.str() + "/docs/e.bin",
                      file_link.string(), d, t.str() + "/docs"}),
              ElementsAre(d, dir_link.string() + "/c.pdf", file_link.string(), d, d));
  EXPECT_THAT(listed({}), ElementsAre());
}

TEST(ListFiles, ReadsThirtyTwoLevelsBelowTheGivenFolder) {
  test::TempTree t;
  std::string rel = "nest";
  // rel grows by one /d per turn, so level 1 is nest/d. ok.md at level 32 is still read; level 33
  // is passed over without an error.
  for (int level = 1; level <= 33; ++level) {
    rel += "/d";
    if (level == 32) t.file(rel + "/ok.md");
    if (level == 33) t.file(rel + "/too.md");
  }
  const auto out = listed({t.str() + "/nest"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].ends_with("/ok.md")) << out[0];
}

TEST(ListFiles, AnUnreadableFolderFailsTheWholeCall) {
  test::TempTree t;
  t.file("in/a.md");
  // Folders below the path-length limit of the system cannot be opened by path.
  ASSERT_TRUE(test::make_deep_chain(t.dir("in/long"), std::string(250, 'x'), 18, "deep.md"));
  // Eighteen names of 250 characters with their separators make 4518, above Linux's path limit of
  // 4096 bytes, yet stay within the depth the walk reads. The a.md already found through the first
  // argument is not returned.
  auto result = list_supported_files({t.str() + "/in/a.md", t.str() + "/in"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Cannot read directory: File name too long");

  std::vector<std::string> out;
  auto not_a_folder = scan_folder(t.str() + "/in/a.md", out, supported_extensions(), 0);
  ASSERT_FALSE(not_a_folder.has_value());
  EXPECT_EQ(not_a_folder.error(), "Cannot read directory: Not a directory");
}

TEST(StatFiles, DescribesFromTheTextAndTheFollowedMetadata) {
  test::TempTree t;
  const auto report = t.file("Report.PDF", "12345");
  const auto link = t.link("link.md", report);
  t.dir("folder.d");
  t.file("folder.d/inside.md");
  using namespace std::string_literals;
  // A folder has the size its metadata reports.
  auto folder_size = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint64_t>(st.st_size);
  };
  struct Case {
    std::string path, name, ext;
    std::uint64_t size;
  };
  // The extension is the upper-cased text after the last dot, so ß becomes SS and the result is
  // STRASSE. A link has its own name but its target's size. A path with no final name, such as /
  // or one ending in "..", is its own name. Missing files get size 0, and an invalid byte becomes
  // U+FFFD in the name while the path stays as given.
  const Case cases[] = {
      {report.string(), "Report.PDF", "PDF", 5},
      {link.string(), "link.md", "MD", 5},
      {t.str() + "/missing/x.Docx", "x.Docx", "DOCX", 0},
      {t.str() + "/folder.d", "folder.d", "D", folder_size(t.str() + "/folder.d")},
      {"/", "/", "", folder_size("/")},
      {t.str() + "/..", t.str() + "/..", "", folder_size(t.str() + "/..")},
      {t.str() + "/Report.PDF\0"s, "Report.PDF\0"s, "PDF\0"s, 0},  // a NUL names no file
      {"notes.", "notes.", "", 0},
      {".quibex-absent", ".quibex-absent", "", 0},
      {"a.stra\xC3\x9F"
       "e",
       "a.stra\xC3\x9F"
       "e",
       "STRASSE", 0},
      {"bad\xFF.md", "bad\xEF\xBF\xBD.md", "MD", 0},
  };
  for (const auto& c : cases) {
    const FileInfo info = describe_file(c.path);
    EXPECT_EQ(info.path, c.path);
    EXPECT_EQ(info.name, c.name) << c.path;
    EXPECT_EQ(info.ext, c.ext) << c.path;
    EXPECT_EQ(info.size, c.size) << c.path;
  }
}

}  // namespace
}  // namespace quibex
