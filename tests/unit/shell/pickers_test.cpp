/*
 * Checks the options given to the open-file dialog and the choice of folder to show for a path. A
 * folder is resolved to its canonical form, a file gives the folder it lies in, and a path that
 * names neither gives an error with a fixed prefix.
 */
#include "shell/pickers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

TEST(Pickers, DialogsCarryTheirTitlesAndFilters) {
  const OpenDialogOptions file = open_file_dialog_options();
  EXPECT_EQ(file.title, "Open File");
  EXPECT_FALSE(file.directory);
  EXPECT_FALSE(file.multiple);
  EXPECT_FALSE(file.default_path.has_value());
  ASSERT_EQ(file.filters.size(), 2u);
  EXPECT_EQ(file.filters[0].name, "Supported files");
  // The order is checked as well as the contents.
  EXPECT_THAT(
      file.filters[0].extensions,
      ::testing::ElementsAre("pdf", "docx", "pptx", "xlsx", "xls", "html", "htm", "csv", "json",
                             "xml", "epub", "jpg", "jpeg", "png", "gif", "webp", "tiff", "tif",
                             "bmp", "mp3", "wav", "m4a", "ogg", "flac", "aac"));
  EXPECT_EQ(file.filters[1].name, "All files");
  EXPECT_THAT(file.filters[1].extensions, ::testing::ElementsAre("*"));
}

TEST(OpenFolder, AFileOpensItsFolderAndOnlyFoldersAreOpened) {
  test::TempTree t;
  const auto file = t.file("out/a.md");
  const auto link = t.link("link.md", file);
  t.link("out-link", t.root() / "out");
  const auto root = std::filesystem::canonical(t.root());
  EXPECT_EQ(folder_to_open(file.string()), root / "out");
  EXPECT_EQ(folder_to_open(link.string()), root);  // the link's own folder
  EXPECT_EQ(folder_to_open(t.str() + "/out"), root / "out");
  EXPECT_EQ(folder_to_open(t.str() + "/out-link/"), root / "out");
  EXPECT_EQ(folder_to_open(t.str() + "/out/../out"), root / "out");

  using namespace std::string_literals;
  // Cut at its NUL, the second path would name the existing out folder, so it must be refused
  // whole. The URLs are looked up as plain paths and not found. /dev/null exists but is neither a
  // regular file nor a folder.
  const std::pair<std::string, std::string> refused[] = {
      {t.str() + "/missing.md", "No such file or directory"},
      {t.str() + "/out\0/a.md"s, "No such file or directory"},
      {"https://example.com/", "No such file or directory"},
      {"smb://server/share", "No such file or directory"},
      {"/dev/null", "Not a directory"},
  };
  for (const auto& [path, error] : refused) {
    EXPECT_EQ(folder_to_open(path), std::unexpected("Could not open folder: " + error)) << path;
  }
}

}  // namespace
}  // namespace quibex
