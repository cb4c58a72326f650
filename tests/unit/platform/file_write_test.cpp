#include "platform/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "unit/file_size_limit.hpp"

namespace quibex::platform {
namespace {

namespace fs = std::filesystem;

class FileWrite : public ::testing::Test {
 protected:
  FileWrite()
      : dir_(fs::temp_directory_path() /
             ("quibex-file-write-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::create_directories(dir_);
  }
  ~FileWrite() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The names in the test's folder, sorted.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    return names;
  }

  fs::path dir_;
};

TEST_F(FileWrite, ReplaceWritesWholeThroughTheTemporaryName) {
  const fs::path target = dir_ / "state.json";
  EXPECT_EQ(temporary_path_for(target), dir_ / "state.json.tmp");
  ASSERT_TRUE(replace_file(target, "first").has_value());
  put(target.string() + ".tmp", "stale leftover of an earlier failure");
  ASSERT_TRUE(replace_file(target, "second").has_value());
  EXPECT_EQ(read(target), "second");
  EXPECT_FALSE(fs::exists(temporary_path_for(target)));
  ASSERT_TRUE(replace_file(target, "").has_value());
  EXPECT_EQ(read(target), "");
}

TEST_F(FileWrite, ReplaceFailuresNameTheirStepAndKeepTheFile) {
  const fs::path target = dir_ / "config.json";
  put(target, "kept");
  // The temporary name is taken by a folder: the write fails.
  fs::create_directories(temporary_path_for(target));
  auto failed = replace_file(target, "new");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().step, ReplaceFileError::Step::Write);
  EXPECT_EQ(failed.error().error, std::errc::is_a_directory);
  EXPECT_EQ(read(target), "kept");
  fs::remove(temporary_path_for(target));

  // The target is a folder that is not empty: the rename fails, the complete temporary stays.
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder / "inside");
  failed = replace_file(folder, "whole");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().step, ReplaceFileError::Step::Rename);
  EXPECT_EQ(failed.error().error.message(), "Is a directory");
  EXPECT_EQ(read(temporary_path_for(folder)), "whole");
}

TEST_F(FileWrite, ConcurrentReplacementsLeaveOneWholeContent) {
  const fs::path target = dir_ / "shared.json";
  std::set<std::string> contents;
  for (int i = 0; i < 8; ++i) contents.insert(std::string(64 * 1024, static_cast<char>('a' + i)));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (const std::string& text : contents) {
    writers.emplace_back([&, text] {
      for (int round = 0; round < 5; ++round) {
        if (!replace_file(target, text)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(contents.contains(read(target)));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(FileWrite, OwnerOnlyReplacementsNarrowTheMode) {
  const fs::path fresh = dir_ / "fresh.json";
  ASSERT_TRUE(replace_file(fresh, "x", FileAccess::owner_only).has_value());
  EXPECT_EQ(mode_of(fresh), 0600u);

  // A file readable by everyone, and a leftover temporary file as wide, both end up narrowed.
  const fs::path wide = dir_ / "wide.json";
  put(wide, "old");
  put(temporary_path_for(wide), "leftover");
  ::chmod(wide.c_str(), 0666);
  ::chmod(temporary_path_for(wide).c_str(), 0666);
  ASSERT_TRUE(replace_file(wide, "new", FileAccess::owner_only).has_value());
  EXPECT_EQ(mode_of(wide), 0600u);
  EXPECT_EQ(read(wide), "new");

  // The usual replacement keeps what it finds.
  ::chmod(wide.c_str(), 0644);
  ASSERT_TRUE(replace_file(wide, "shared").has_value());
  EXPECT_EQ(mode_of(wide) & 0044, 0044u);
}

TEST_F(FileWrite, PrivateFolderIsTheOwnersAlone) {
  const fs::path folder = dir_ / "parent" / "app";
  EXPECT_FALSE(create_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir_ / "parent") & 0700, 0700u);
  // Existing folders, also through a link, are fine and left alone.
  ::chmod(folder.c_str(), 0755);
  EXPECT_FALSE(create_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0755u);
  fs::create_directory_symlink(folder, dir_ / "link");
  EXPECT_FALSE(create_private_folder(dir_ / "link"));

  put(dir_ / "plain", "x");
  EXPECT_EQ(create_private_folder(dir_ / "plain"), std::errc::not_a_directory);
  EXPECT_EQ(create_private_folder(dir_ / "plain" / "app"), std::errc::not_a_directory);
}

TEST_F(FileWrite, PlainWritesJoinTheirPiecesAndTruncate) {
  const fs::path target = dir_ / "out.md";
  put(target, std::string(10000, 'o'));  // longer than what replaces it
  // More pieces than one gathering write takes, empty ones among them.
  std::string expected;
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  for (const auto& t : texts) expected += t;
  ASSERT_TRUE(write_file(target, pieces).has_value());
  EXPECT_EQ(read(target), expected);
  ASSERT_TRUE(write_file(target, std::string_view("short")).has_value());
  EXPECT_EQ(read(target), "short");
  EXPECT_EQ(write_file(dir_, std::string_view("x")).error(), std::errc::is_a_directory);
  EXPECT_EQ(write_file(dir_ / "missing" / "x", std::string_view("x")).error(),
            std::errc::no_such_file_or_directory);
}

TEST_F(FileWrite, CreateNewNeverReplaces) {
  const fs::path target = dir_ / "out.md";
  ASSERT_TRUE(create_new_file(target, "first").has_value());
  EXPECT_EQ(read(target), "first");

  auto again = create_new_file(target, "second");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read(target), "first");

  fs::create_directories(dir_ / "taken");
  EXPECT_EQ(create_new_file(dir_ / "taken", "x").error(), std::errc::file_exists);

  put(dir_ / "plain", "x");
  auto under_file = create_new_file(dir_ / "plain" / "out.md", "x");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error(), std::errc::not_a_directory);
}

std::expected<UnpublishedFile, std::error_code> unpublished(const fs::path& folder,
                                                            std::string_view text) {
  const std::string_view pieces[] = {text};
  return UnpublishedFile::write(folder, pieces);
}

TEST_F(FileWrite, AnUnpublishedFileTakesOnlyAFreeName) {
  auto file = unpublished(dir_, "whole text");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const fs::path temporary = file->temporary_path();
  EXPECT_EQ(temporary.parent_path(), dir_);
  EXPECT_TRUE(temporary.filename().string().starts_with(".quibex-")) << temporary;
  EXPECT_EQ(read(temporary), "whole text");

  // Names taken after the text was written, by a file, a folder and a link to nothing: each is
  // refused and left as it is, and the file stays ready for another name.
  put(dir_ / "file.md", "old");
  fs::create_directory(dir_ / "folder.md");
  fs::create_symlink(dir_ / "nowhere", dir_ / "link.md");
  for (const char* taken : {"file.md", "folder.md", "link.md"}) {
    EXPECT_EQ(file->publish_new(dir_ / taken), std::errc::file_exists) << taken;
  }
  EXPECT_EQ(read(dir_ / "file.md"), "old");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.md"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.md"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(read(temporary), "whole text");

  EXPECT_FALSE(file->publish_new(dir_ / "free.md"));
  EXPECT_EQ(read(dir_ / "free.md"), "whole text");
  EXPECT_TRUE(file->temporary_path().empty());
  EXPECT_EQ(file->publish_new(dir_ / "again.md"), std::errc::invalid_argument);
  EXPECT_EQ(entries(), (std::set<std::string>{"file.md", "folder.md", "free.md", "link.md"}));
}

TEST_F(FileWrite, AnUnpublishedFileLeavesNothingBehind) {
  // Dropped unpublished; and two written at once into one folder never share a name.
  {
    auto first = unpublished(dir_, "one");
    auto second = unpublished(dir_, "two");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(first->temporary_path(), second->temporary_path());
    EXPECT_EQ(entries().size(), 2u);
  }
  EXPECT_TRUE(entries().empty());

  // A write that fails part-way, at the file-size limit, removes what it had written.
  const std::string text(256 * 1024, 'x');
  std::error_code cut;
  {
    test::FileSizeLimit limit(64 * 1024);
    auto file = unpublished(dir_, text);
    if (!file) cut = file.error();
  }
  EXPECT_EQ(cut, std::errc::file_too_large);
  EXPECT_TRUE(entries().empty());

  // A folder that is a file or is missing: nothing is created.
  put(dir_ / "plain", "x");
  EXPECT_EQ(unpublished(dir_ / "plain", "t").error(), std::errc::not_a_directory);
  EXPECT_EQ(unpublished(dir_ / "missing", "t").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(entries(), (std::set<std::string>{"plain"}));
}

TEST_F(FileWrite, WholeWritesReplaceTheFileOrLeaveItAsItWas) {
  const fs::path target = dir_ / "notes.md";
  ASSERT_TRUE(write_file_whole(target, "first").has_value());
  EXPECT_EQ(read(target), "first");
  // A replaced file keeps its permission bits, as a plain write would.
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_file_whole(target, "second").has_value());
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(mode_of(target), 0640u);

  // Cut off at the file-size limit: the file keeps its old text and no temporary file stays.
  std::expected<void, std::error_code> cut;
  {
    test::FileSizeLimit limit(64 * 1024);
    cut = write_file_whole(target, std::string(256 * 1024, 'y'));
  }
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), std::errc::file_too_large);
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(entries(), (std::set<std::string>{"notes.md"}));

  // A folder in the file's place is left alone; a missing folder creates nothing.
  fs::create_directories(dir_ / "dir.md" / "inside");
  EXPECT_EQ(write_file_whole(dir_ / "dir.md", "x").error(), std::errc::is_a_directory);
  EXPECT_EQ(write_file_whole(dir_ / "missing" / "x.md", "x").error(),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(entries(), (std::set<std::string>{"dir.md", "notes.md"}));

  // Through a link the file it leads to is replaced; the link stays a link.
  fs::create_directory(dir_ / "real");
  put(dir_ / "real" / "target.md", "old");
  fs::create_symlink(dir_ / "real" / "target.md", dir_ / "link.md");
  ASSERT_TRUE(write_file_whole(dir_ / "link.md", "through").has_value());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.md"));
  EXPECT_EQ(read(dir_ / "real" / "target.md"), "through");
  EXPECT_EQ(fs::directory_iterator(dir_ / "real")->path().filename(), "target.md");
}

}  // namespace
}  // namespace quibex::platform
