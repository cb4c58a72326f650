#include "shell/read_access.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "app/shared_state.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDenied = "Access denied: this file is outside the app's output directories.";

TEST(IsUnderFolder, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool under;
  };
  const Case cases[] = {
      {"/out/a.md", "/out", true},   {"/out/sub/a.md", "/out/", true}, {"/out", "/out", true},
      {"/out2/a.md", "/out", false}, {"/ou/a.md", "/out", false},      {"/out", "/out/sub", false},
      {"/a.md", "/", true},          {"/Out/a.md", "/out", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_under_folder(c.path, c.folder), c.under) << c.path << " under " << c.folder;
  }
}

// An application-data folder, an output folder and an outside folder, with links between them.
struct AccessFixture : ::testing::Test {
  test::TempTree t;
  fs::path data = t.dir("data");
  fs::path out = t.dir("out");
  fs::path outside = t.dir("outside");
  WrittenPaths written;

  ReadAccessAreas areas(std::string output_folder) const {
    return {data, std::move(output_folder), &written};
  }
};

TEST_F(AccessFixture, AllowsTheThreeAreasByCanonicalTarget) {
  t.file("data/config.json", "{}");
  t.file("out/note.md", "out note");
  t.file("out2/sibling.md", "sibling");
  const auto saved = t.file("outside/saved.md", "saved");
  t.file("outside/secret.md", "secret");
  t.link("data/to-outside", outside);  // a link leading out of an allowed area
  t.link("outside/to-out", out);       // a link leading into one
  t.link("outside/note-link.md", out / "note.md");
  record_written_path(written, saved);

  struct Case {
    std::string path;
    std::string output_folder;
    std::expected<std::string, std::string> reply;
  };
  const std::string root = t.str();
  const Case cases[] = {
      {root + "/data/config.json", "", "{}"},
      {root + "/out/note.md", root + "/out", "out note"},
      {root + "/out/note.md", "", std::unexpected(kDenied)},  // no output folder set
      {root + "/out/note.md", root + "/missing", std::unexpected(kDenied)},
      {root + "/out2/sibling.md", root + "/out", std::unexpected(kDenied)},
      {root + "/outside/saved.md", "", "saved"},  // recorded as written
      {root + "/outside/secret.md", root + "/out", std::unexpected(kDenied)},
      // ".." and links are judged by where they lead, not by the text.
      {root + "/data/../outside/secret.md", "", std::unexpected(kDenied)},
      {root + "/outside/../data/config.json", "", "{}"},
      {root + "/data/to-outside/secret.md", "", std::unexpected(kDenied)},
      {root + "/outside/to-out/note.md", root + "/out", "out note"},
      {root + "/outside/note-link.md", root + "/out", "out note"},
      {root + "/data/to-outside/saved.md", "", "saved"},
      // The output folder itself may be given through a link or "..".
      {root + "/out/note.md", root + "/outside/to-out", "out note"},
      {root + "/out/note.md", root + "/data/../out/", "out note"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_text_file_checked(c.path, areas(c.output_folder)), c.reply)
        << c.path << " with output folder '" << c.output_folder << "'";
  }
}

TEST_F(AccessFixture, CanonicalisesBeforeCheckingAndDecodesStrictly) {
  t.file("data/bom.md", "\xEF\xBB\xBF# Title\r\n");
  t.file("data/latin1.txt", "caf\xE9");
  t.file("data/empty.md", "");
  t.dir("data/folder.md");

  auto missing = read_text_file_checked(t.str() + "/outside/missing.md", areas(""));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Could not read file: No such file or directory");

  EXPECT_EQ(read_text_file_checked(t.str() + "/data/bom.md", areas("")), "\xEF\xBB\xBF# Title\r\n");
  EXPECT_EQ(read_text_file_checked(t.str() + "/data/empty.md", areas("")), "");

  auto latin1 = read_text_file_checked(t.str() + "/data/latin1.txt", areas(""));
  ASSERT_FALSE(latin1.has_value());
  EXPECT_TRUE(latin1.error().starts_with("Could not read file: ")) << latin1.error();

  auto folder = read_text_file_checked(t.str() + "/data/folder.md", areas(""));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Could not read file: Is a directory");

  // Without an application-data folder only the output folder and written files count.
  ReadAccessAreas none{std::nullopt, "", &written};
  EXPECT_EQ(read_text_file_checked(t.str() + "/data/bom.md", none), std::unexpected(kDenied));
}

// A folder on the path is swapped with a link to the outside, over and over, while the file is
// read back: the file judged is the file read, so the outside file never comes back.
TEST_F(AccessFixture, APathSwappedDuringTheReadNeverLeadsOutside) {
  t.file("data/d/note.md", "inside");
  t.file("outside/note.md", "secret");
  t.link("data/swap", outside);
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    const auto a = data / "d";
    const auto b = data / "swap";
    while (swapping.load()) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int inside = 0;
  int leaked = 0;
  for (int i = 0; i < 3000; ++i) {
    auto text = read_text_file_checked(data.string() + "/d/note.md", areas(""));
    if (text == "inside") ++inside;
    if (text == "secret") ++leaked;
    if (!text && text.error() != kDenied) ADD_FAILURE() << text.error();
  }
  swapping = false;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(inside, 0);
}

TEST_F(AccessFixture, OnlyRegularFilesUpToTheCapAreRead) {
  ASSERT_EQ(::mkfifo((data / "fifo").c_str(), 0600), 0);
  // Sparse: as large as it claims, without taking the disk space.
  const auto huge = t.file("data/huge.md", "");
  std::filesystem::resize_file(huge, kReadBackCap + 1);
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {data.string() + "/fifo", "Could not read file: not a regular file"},
      {"/dev/null", kDenied},  // outside: refused before anything is opened for reading
      {huge.string(), "Could not read file: File too large"},
      {data.string() + "/huge.md\0.txt"s, "Could not read file: No such file or directory"},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(read_text_file_checked(path, areas("")), std::unexpected(error)) << path;
  }
}

}  // namespace
}  // namespace quibex
