/*
 * Checks how the uv executable is taken out of a downloaded tar.gz or ZIP archive. The rule for
 * entry names is tested alone; the other tests build small archives in a temporary tree, unpack
 * them into a bin folder and look at what lies there afterwards. A good archive must leave the
 * wanted executable with mode 0755, a refused one an error text and no partly written file. The
 * size cap is an argument of the unpacking, so one test can lower it to 1 MiB.
 */
#include "bootstrap/uv_archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include "bootstrap/uv_download.hpp"

#include "support/zip_reader.hpp"
#include "unit/bootstrap/test_files.hpp"
#include "unit/support/zip_builder.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;
using testing::fake_executable;
using testing::file_bytes;
using testing::make_tar_gz;
using testing::TarEntry;

TEST(UvEntryName, IsTheExecutableAloneOrAfterASlash) {
  const struct {
    std::string_view name;
    std::string_view executable;
    bool match;
  } cases[] = {
      {"uv", "uv", true},
      {"uv-x86_64-unknown-linux-gnu/uv", "uv", true},
      {"./uv", "uv", true},
      {"/uv", "uv", true},
      {"a\\uv", "uv", false},
      {"xuv", "uv", false},
      {"uv/", "uv", false},
      {"uvx", "uv", false},
      {"UV", "uv", false},
      {"", "uv", false},
      {"uv-x86_64-pc-windows-msvc/uv.exe", "uv.exe", true},
      {"uv-x86_64-pc-windows-msvc\\uv.exe", "uv.exe", false},
      {"uv.exe.bak", "uv.exe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_uv_entry_name(c.name, c.executable), c.match) << c.name;
  }
}

class UvUnpacking : public ::testing::Test {
 protected:
  fs::path archive(const std::vector<TarEntry>& entries) {
    return tree.file("download/uv.tar.gz", make_tar_gz(entries));
  }
  // Tests that need a ZIP archive or another cap call extract_uv themselves.
  std::expected<void, std::string> extract(const fs::path& from) {
    return extract_uv(from, bin, UvArchiveFormat::tar_gz, "uv", kUvDownloadBodyCap);
  }

  // Must stay declared before bin, whose initialiser already uses it: members are built in the
  // order of their declaration.
  test::TempTree tree;
  fs::path bin = tree.dir("bin");
};

TEST_F(UvUnpacking, CopiesOnlyTheFirstMatchingFileAsAnExecutable) {
  const std::string first = fake_executable('1');
  // uvx and LICENSE do not match by name. "other/uv" does, but comes after the first match, so its
  // differing content shows up if a later entry overwrites an earlier one.
  const auto from = archive({
      {"uv-x86_64-unknown-linux-gnu", "", TarEntry::Kind::directory},
      {"uv-x86_64-unknown-linux-gnu/uvx", "uvx"},
      {"uv-x86_64-unknown-linux-gnu/LICENSE", "license"},
      {"uv-x86_64-unknown-linux-gnu/uv", first},
      {"other/uv", fake_executable('2')},
  });
  // An executable from an earlier set-up is in the way and has to be replaced, content and
  // permissions both.
  tree.file("bin/uv", "an older, shorter executable");
  ASSERT_TRUE(extract(from));

  EXPECT_EQ(file_bytes(bin / "uv"), first);
  EXPECT_EQ(fs::status(bin / "uv").permissions(), fs::perms(0755));
  // Listing the whole folder also catches a temporary file left beside the executable, which a
  // look at bin/uv alone would miss.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(bin)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"uv"});
}

TEST_F(UvUnpacking, AnArchiveWithoutTheExecutableWritesNothing) {
  // Each entry fails for its own reason: a folder, a backslash in the name, another name, a
  // symbolic link. The first and the last match by name, so the entry's type must be checked too.
  const auto from = archive({
      {"dir/uv", "", TarEntry::Kind::directory},
      {"dir\\uv", fake_executable()},
      {"tools/uvx", fake_executable()},
      {"link/uv", "/bin/sh", TarEntry::Kind::symlink},
  });
  auto result = extract(from);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "uv not found in archive");
  EXPECT_TRUE(fs::is_empty(bin));
}

TEST_F(UvUnpacking, UnreadableArchivesGiveTheReadersText) {
  // The second input is a real archive cut after 40 bytes: it starts as gzip should, and the error
  // comes up only while reading on.
  for (const std::string& bytes : {std::string("not an archive at all"),
                                   make_tar_gz({{"a/uv", fake_executable()}}).substr(0, 40)}) {
    auto result = extract(tree.file("download/broken.tar.gz", bytes));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_FALSE(fs::exists(bin / "uv"));
  }
  auto missing = extract(tree.root() / "download" / "missing.tar.gz");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

TEST_F(UvUnpacking, ATargetThatCannotBeReplacedLeavesNoPartialFile) {
  // The target is a folder with something in it, which a file cannot replace by renaming. The
  // failure therefore comes at the last step, when the unpacked bytes may already be on disk.
  tree.dir("bin/uv/inside");
  auto result = extract(archive({{"a/uv", fake_executable()}}));
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  EXPECT_TRUE(fs::is_directory(bin / "uv"));
  // Only the folder in the way is left: no partly unpacked file under any name.
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
}

// A small archive may hold an executable that unpacks to far more than a download may have: the
// unpacking stops at the cap and leaves nothing behind, in either kind of archive.
TEST_F(UvUnpacking, AnExecutablePastTheCapIsRefusedAndLeavesNothing) {
  namespace z = test::zipfile;
  // 4 MiB of zeros shrink to under 64 KiB in both formats, while the cap is 1 MiB, the 1048576
  // bytes of the error text. The archive's own size would thus pass; the unpacked size must be
  // what counts.
  const std::string big(std::size_t{4} << 20, '\0');
  const std::uint64_t cap = std::uint64_t{1} << 20;
  const auto tar_file = archive({{"uv-x86_64-unknown-linux-gnu/uv", big}});
  const auto zip_file =
      tree.file("download/uv.zip", z::build({z::item("uv/uv.exe", big, zip::method::kDeflate)}));
  EXPECT_LT(fs::file_size(tar_file), 64u << 10);
  EXPECT_LT(fs::file_size(zip_file), 64u << 10);

  auto from_tar = extract_uv(tar_file, bin, UvArchiveFormat::tar_gz, "uv", cap);
  ASSERT_FALSE(from_tar);
  EXPECT_EQ(from_tar.error(), "The unpacked uv grew past the 1048576 bytes it may have");
  auto from_zip = extract_uv(zip_file, bin, UvArchiveFormat::zip, "uv.exe", cap);
  ASSERT_FALSE(from_zip);
  EXPECT_FALSE(from_zip.error().empty());
  EXPECT_TRUE(fs::is_empty(bin));

  // An executable of exactly the cap comes out whole.
  ASSERT_TRUE(extract_uv(tar_file, bin, UvArchiveFormat::tar_gz, "uv", big.size()));
  ASSERT_TRUE(extract_uv(zip_file, bin, UvArchiveFormat::zip, "uv.exe", big.size()));
  // Comparing inside EXPECT_TRUE keeps a failure from printing 4 MiB of content.
  EXPECT_TRUE(file_bytes(bin / "uv") == big);
  EXPECT_TRUE(file_bytes(bin / "uv.exe") == big);
}

// The Windows release is a ZIP archive whose executable is "uv.exe", read by raw stored name in
// central-directory order.
TEST_F(UvUnpacking, ZipArchivesAreReadInDirectoryOrderByRawName) {
  namespace z = test::zipfile;
  const std::string first = fake_executable('z');
  z::Layout reversed;
  // The directory lists the items backwards: uvx.exe, the backslash name, the wanted uv.exe, then
  // second/uv.exe. A reader going by the order of the stored data would take second/uv.exe
  // instead.
  reversed.directory_order = {3, 2, 1, 0};
  const std::string bytes = z::build(
      {
          z::item("second/uv.exe", fake_executable('s'), zip::method::kDeflate),
          z::item("uv-x86_64-pc-windows-msvc/uv.exe", first, zip::method::kDeflate),
          z::item("uv-x86_64-pc-windows-msvc\\uv.exe", fake_executable('b')),
          z::item("uv-x86_64-pc-windows-msvc/uvx.exe", "uvx"),
      },
      reversed);
  const auto from = tree.file("download/uv.zip", bytes);
  ASSERT_TRUE(extract_uv(from, bin, UvArchiveFormat::zip, "uv.exe", kUvDownloadBodyCap));
  EXPECT_EQ(file_bytes(bin / "uv.exe"), first);
  EXPECT_EQ(fs::status(bin / "uv.exe").permissions(), fs::perms(0755));

  const auto other = tree.file("download/other.zip",
                               z::build({z::item("a\\uv.exe", first), z::item("uv.exe/", "")}));
  // Unpacks into a folder of its own, because bin already holds the uv.exe of the first half and
  // could not be checked for being empty.
  auto missing =
      extract_uv(other, tree.dir("bin2"), UvArchiveFormat::zip, "uv.exe", kUvDownloadBodyCap);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "uv.exe not found in archive");
  EXPECT_TRUE(fs::is_empty(tree.root() / "bin2"));
}

TEST_F(UvUnpacking, ADamagedZipEntryWritesNothing) {
  namespace z = test::zipfile;
  z::Item bad = z::item("uv/uv.exe", fake_executable());
  // The checksum covers the whole entry, so the mismatch is known only after the last byte is
  // unpacked. What was written until then has to go again.
  bad.crc = 0x12345678;
  auto result = extract_uv(tree.file("download/uv.zip", z::build({bad})), bin, UvArchiveFormat::zip,
                           "uv.exe", kUvDownloadBodyCap);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  EXPECT_TRUE(fs::is_empty(bin));
}

}  // namespace
}  // namespace quibex
