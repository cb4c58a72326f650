/*
 * Tests reading files by path and through handles kept open, mostly in a temporary tree.
 * read_regular_file takes the whole file in one call under an optional size cap, ReadOnlyFile
 * reads at offsets, and FileHandle stays tied to the file it opened even when the path later leads
 * elsewhere. Failures to open or read come back as message texts, which the tests compare exactly.
 * The text-to-path and path-to-URI conversions are checked on literals alone.
 */
#include "platform/file_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/paths.hpp"
#include "unit/temp_tree.hpp"

namespace quibex::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(PathFromText, ATextHoldingANulNamesNoFile) {
  EXPECT_EQ(path_from_text("/tmp/a b.md"), fs::path("/tmp/a b.md"));
  EXPECT_EQ(path_from_text(""), fs::path());
  // The s suffix keeps the NUL and what follows it; a C call given such text would stop there and
  // take a.md\0.txt for a.md.
  for (const std::string& text : {"/etc\0"s, "\0"s, "/tmp\0/../etc/passwd"s, "a.md\0.txt"s}) {
    EXPECT_FALSE(path_from_text(text).has_value()) << text.size();
  }
}

TEST(FileUri, EncodesEveryByteThatIsNotPlain) {
  EXPECT_EQ(file_uri("/home/u/out"), "file:///home/u/out");
  EXPECT_EQ(file_uri("/a b/#x?y%z;c"), "file:///a%20b/%23x%3Fy%25z%3Bc");
  // Bytes are encoded singly, not as characters: é gives %C3%A9, and a lone E0, which is not valid
  // UTF-8, still gives %E0.
  EXPECT_EQ(file_uri("/d\xC3\xA9j\xE0/"), "file:///d%C3%A9j%E0/");
  EXPECT_EQ(file_uri("/Az09-._~"), "file:///Az09-._~");
}

TEST(ReadRegularFile, ReadsWholeFilesUpToTheCap) {
  test::TempTree t;
  const auto file = t.file("a.txt", "1234");
  // The cap is inclusive: four bytes pass under 4, while under 3 the read fails instead of
  // returning a shortened text.
  EXPECT_EQ(read_regular_file(file, 4), "1234");
  EXPECT_EQ(read_regular_file(file), "1234");
  EXPECT_EQ(read_regular_file(t.file("empty.txt", ""), 0), "");
  EXPECT_EQ(read_regular_file(file, 3), std::unexpected("File too large"s));
  EXPECT_EQ(read_regular_file(t.link("link.txt", file), 4), "1234");
}

TEST(ReadRegularFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  test::TempTree t;
  const auto fifo = t.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing writes to the FIFO: a blocking open or read would never return.
  EXPECT_EQ(read_regular_file(fifo), std::unexpected("not a regular file"s));
  EXPECT_EQ(read_regular_file(t.dir("folder")), std::unexpected("Is a directory"s));
  EXPECT_EQ(read_regular_file("/dev/null"), std::unexpected("not a regular file"s));
  EXPECT_EQ(read_regular_file(t.root() / "missing"), std::unexpected("No such file or directory"s));
}

TEST(ReadOnlyFile, OpensOnlyRegularFilesAndNeverWaits) {
  test::TempTree t;
  const auto fifo = t.root() / "x.docx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing writes to the FIFO: a blocking open would never return. Should it block, a writer
  // is opened after a while to let the test end, failing.
  auto opening = std::async(std::launch::async, [&] { return ReadOnlyFile::open(fifo); });
  if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "opening a FIFO waited for a writer";
    // A writer lets the blocked open return; without one, opening.get() below would wait forever.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  auto opened = opening.get();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "not a regular file");
  EXPECT_EQ(ReadOnlyFile::open("/dev/null").error(), "not a regular file");
  EXPECT_EQ(ReadOnlyFile::open(t.dir("folder")).error(), "Is a directory");
  auto file = ReadOnlyFile::open(t.link("link.zip", t.file("a.zip", "1234")));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size(), 4u);
  char out[4];
  EXPECT_EQ(file->read_at(0, out, 4), 4u);
  EXPECT_EQ(std::string(out, 4), "1234");
}

TEST(FileHandle, KeepsNamingTheFileItOpened) {
  test::TempTree t;
  t.file("dir/note.md", "first");
  t.file("other/note.md", "second");
  const auto real_root = fs::canonical(t.root());
  t.link("via-link", t.root() / "dir");

  auto handle = FileHandle::open(t.str() + "/via-link/note.md");
  ASSERT_TRUE(handle.has_value()) << handle.error();
  EXPECT_EQ(handle->real_path(), real_root / "dir/note.md");
  // The path changes: the handle still reads, and names, what it opened.
  fs::rename(t.root() / "dir", t.root() / "moved");
  // dir has to be moved away first, as a folder cannot be renamed onto one that is not empty. The
  // path used for opening now leads to the second note, so reading "first" shows that the handle
  // does not go back to the path.
  fs::rename(t.root() / "other", t.root() / "dir");
  EXPECT_EQ(handle->real_path(), real_root / "moved/note.md");
  EXPECT_EQ(handle->read_all(kNoSizeCap), "first");

  // dir/note.md exists by now, so the error shows that the text is not simply cut at the NUL.
  EXPECT_EQ(FileHandle::open(t.str() + "/dir/note.md\0"s).error(), "No such file or directory");
  EXPECT_EQ(FileHandle::open(t.str() + "/missing").error(), "No such file or directory");
}

TEST(FileHandle, TheSizeIsJudgedWhenReading) {
  test::TempTree t;
  const auto file = t.file("log.txt", "12");
  auto handle = FileHandle::open(file.native());
  ASSERT_TRUE(handle.has_value());
  // Grows the file after opening: judged by the 2 bytes it had then, it would pass under the cap
  // of 4.
  t.file("log.txt", "12345");
  EXPECT_EQ(handle->read_all(4), std::unexpected("File too large"s));
  EXPECT_EQ(handle->read_all(5), "12345");
}

TEST(MetadataSize, EveryKindOfFileHasOne) {
  test::TempTree t;
  const auto folder = t.dir("folder");
  t.file("folder/inside.txt", "12345");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // A folder's size depends on the file system, so stat supplies the expected value.
  EXPECT_EQ(metadata_size(folder), static_cast<std::uint64_t>(st.st_size));
  EXPECT_EQ(metadata_size(folder / "inside.txt"), 5u);
  EXPECT_EQ(metadata_size(t.link("link", folder / "inside.txt")), 5u);
  EXPECT_EQ(metadata_size(t.root() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace quibex::platform
