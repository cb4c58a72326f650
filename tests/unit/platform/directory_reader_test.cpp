/*
 * Tests folder listing against real trees on disk: open gives a reader or sets the error code,
 * then next is called until it returns nothing. An entry is reported with the kind of the entry
 * itself, so links are not followed while listing, though open does follow a link to a folder.
 */
#include "platform/directory_reader.hpp"

#include <sys/stat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "unit/temp_tree.hpp"

namespace quibex::platform {
namespace {

TEST(DirectoryReader, ListsEachEntryOnceWithItsOwnKind) {
  test::TempTree t;
  t.file("dir/plain.md");
  t.dir("dir/sub");
  t.file("dir/sub/inner.md");  // below the folder: not an entry of it
  t.link("dir/to-sub", t.root() / "dir/sub");
  t.link("dir/to-plain", t.root() / "dir/plain.md");
  t.link("dir/dangling", t.root() / "missing");
  ASSERT_EQ(::mkfifo((t.root() / "dir/pipe").c_str(), 0644), 0);

  std::error_code ec;
  auto reader = DirectoryReader::open((t.str() + "/dir").c_str(), ec);
  ASSERT_TRUE(reader) << ec.message();
  std::map<std::string, EntryKind> seen;
  // A missing entry ends the loop, so ec is checked afterwards to tell the normal end from a
  // failed read.
  while (const auto entry = reader->next(ec)) {
    // emplace gives false for a name already in the map, which catches an entry listed twice.
    EXPECT_TRUE(seen.emplace(std::string(entry->name), entry->kind).second) << entry->name;
  }
  EXPECT_FALSE(ec);
  // Comparing whole maps also proves that . and .. are left out, as is inner.md.
  const std::map<std::string, EntryKind> expected = {
      {"plain.md", EntryKind::regular}, {"sub", EntryKind::directory},
      {"to-sub", EntryKind::symlink},   {"to-plain", EntryKind::symlink},
      {"dangling", EntryKind::symlink}, {"pipe", EntryKind::other},
  };
  EXPECT_EQ(seen, expected);
  // The end stays the end.
  EXPECT_FALSE(reader->next(ec));
}

TEST(DirectoryReader, OpensFoldersAndLinksToFoldersOnly) {
  test::TempTree t;
  t.file("a.md");
  t.dir("empty");
  t.link("to-empty", t.root() / "empty");
  struct Case {
    std::string path;
    std::errc error;  // {} when it opens
  };
  const Case cases[] = {
      {t.str() + "/empty", std::errc()},
      {t.str() + "/to-empty", std::errc()},
      {t.str() + "/a.md", std::errc::not_a_directory},
      {t.str() + "/missing", std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    auto reader = DirectoryReader::open(c.path.c_str(), ec);
    EXPECT_EQ(reader.has_value(), c.error == std::errc()) << c.path;
    if (c.error == std::errc()) {
      EXPECT_FALSE(ec) << c.path;
    } else {
      EXPECT_EQ(ec, c.error) << c.path << ": " << ec.message();
    }
    if (reader) {
      EXPECT_FALSE(reader->next(ec)) << c.path << " is empty";
    }
  }
}

}  // namespace
}  // namespace quibex::platform
