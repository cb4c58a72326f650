#include "shell/pickers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

using Paths = std::vector<std::filesystem::path>;
using Picked = std::expected<std::optional<std::string>, std::string>;

TEST(Pickers, DialogsCarryTheirTitlesAndFilters) {
  const OpenDialogOptions file = open_file_dialog_options();
  EXPECT_EQ(file.title, "Open File");
  EXPECT_FALSE(file.directory);
  EXPECT_FALSE(file.multiple);
  EXPECT_FALSE(file.default_path.has_value());
  ASSERT_EQ(file.filters.size(), 2u);
  EXPECT_EQ(file.filters[0].name, "Supported files");
  EXPECT_THAT(
      file.filters[0].extensions,
      ::testing::ElementsAre("pdf", "docx", "pptx", "xlsx", "xls", "html", "htm", "csv", "json",
                             "xml", "epub", "jpg", "jpeg", "png", "gif", "webp", "tiff", "tif",
                             "bmp", "mp3", "wav", "m4a", "ogg", "flac", "aac"));
  EXPECT_EQ(file.filters[1].name, "All files");
  EXPECT_THAT(file.filters[1].extensions, ::testing::ElementsAre("*"));

  const OpenDialogOptions folder = choose_output_folder_options();
  EXPECT_EQ(folder.title, "Choose output folder");
  EXPECT_TRUE(folder.directory);
  EXPECT_FALSE(folder.multiple);
  EXPECT_TRUE(folder.filters.empty());
}

TEST(Pickers, ReplyForEachDialogOutcome) {
  struct Case {
    DialogResult result;
    Picked picked;
  };
  const Case cases[] = {
      {std::optional<Paths>(), std::optional<std::string>()},  // cancelled
      {std::optional<Paths>(Paths{}), std::optional<std::string>()},
      {std::optional<Paths>(Paths{"/home/u/notes.xyz"}),
       std::optional<std::string>("/home/u/notes.xyz")},
      {std::optional<Paths>(Paths{"/home/u/bad\xFF.md"}),
       std::optional<std::string>("/home/u/bad\xEF\xBF\xBD.md")},
      {std::optional<Paths>(Paths{"file:///home/u/a%20b.md"}),
       std::optional<std::string>("/home/u/a b.md")},
      {std::optional<Paths>(Paths{"file://localhost/tmp/x"}), std::optional<std::string>("/tmp/x")},
      {std::optional<Paths>(Paths{"file://server/share/x"}), std::optional<std::string>()},
      {std::unexpected(std::string("no display")),
       std::unexpected(std::string("Dialog error: no display"))},
  };
  for (const auto& c : cases) EXPECT_EQ(picked_path(c.result), c.picked);
}

TEST(Pickers, ADialogLocationIsALocalPathOrFails) {
  using Location = std::expected<std::filesystem::path, std::string>;
  const std::pair<const char*, Location> cases[] = {
      {"/home/u/notes.md", std::filesystem::path("/home/u/notes.md")},
      {"relative/a:b.md", std::filesystem::path("relative/a:b.md")},
      {"file:///home/u/a%20b.md", std::filesystem::path("/home/u/a b.md")},
      {"file://localhost/tmp/x", std::filesystem::path("/tmp/x")},
      {"file://server/share/x",
       std::unexpected("the location file://server/share/x is not a file on this machine")},
      {"https://example.invalid/x.md",
       std::unexpected("the location https://example.invalid/x.md is not a file on this machine")},
  };
  for (const auto& [location, expected] : cases)
    EXPECT_EQ(dialog_location_path(location), expected) << location;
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
