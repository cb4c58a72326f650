// The ZIP reader: every compression method, archives written by Python's zipfile and by our own
// test builder (ZIP64, data descriptors, reordered directories, raw names), damaged archives and
// the size caps.

#include "support/zip_reader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "unit/support/deflate64_bits.hpp"
#include "unit/support/zip_builder.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;
namespace zf = test::zipfile;
using zip::Archive;

// Text that compresses, but not to nothing: numbered lines with varying numbers.
std::string sample(std::size_t size, int seed = 1) {
  // The result has exactly `size` bytes, so the last line may be cut. With seed 1 the third line
  // is "2 sample 5832", from 15839 % 10007. The product fits an int up to about 271,000 lines, far
  // more than these tests need.
  std::string out;
  for (int i = 0; out.size() < size; ++i)
    out += std::to_string(i) + " sample " + std::to_string((i * 7919 + seed) % 10007) + "\n";
  out.resize(size);
  return out;
}

// A file that cannot be opened gives an empty string, which shows up as a mismatch wherever
// content was expected.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Throws because gtest's ASSERT macros work only in functions returning void. Use it where opening
// has to succeed and a later step is under test.
Archive must_open(std::string bytes, zip::Limits limits = {}) {
  auto archive = Archive::from_bytes(std::move(bytes), limits);
  if (!archive) throw std::runtime_error("open failed: " + archive.error());
  return std::move(*archive);
}

// The methods the builder can compress. Deflate64 is absent, and the bomb test adds it with data
// made elsewhere.
constexpr std::uint16_t kMethods[] = {zip::method::kStored,    zip::method::kDeflate,
                                      zip::method::kBzip2,     zip::method::kLzma,
                                      zip::method::kZstandard, zip::method::kXz};

TEST(ZipReader, ReadsEveryMethodFromBytesAndFromAFile) {
  std::vector<zf::Item> items;
  for (std::uint16_t m : kMethods)
    items.push_back(zf::item("method-" + std::to_string(m) + ".txt", sample(200000, m), m));
  // LZMA without an end marker: the stream stops when the declared size is complete.
  zf::Item unmarked = zf::item("lzma-unmarked.txt", sample(150000, 3));
  // Set after `item()` made a stored entry, so general-purpose bit 1 stays clear, as a stream
  // without an end marker requires.
  unmarked.method = zip::method::kLzma;
  // Supplied by hand, because `compress()` would write the end marker for this method.
  unmarked.data = zf::lzma_zip(unmarked.content, false);
  items.push_back(unmarked);
  // No content, yet its deflate stream is not empty, so the decoder has to finish without
  // producing a byte.
  items.push_back(zf::item("empty.txt", "", zip::method::kDeflate));
  const std::string bytes = zf::build(items);

  test::TempTree tree;
  const fs::path path = tree.file("all.zip", bytes);
  std::vector<Archive> archives;
  archives.push_back(must_open(bytes));
  auto from_file = Archive::open(path);
  ASSERT_TRUE(from_file.has_value()) << from_file.error();
  archives.push_back(std::move(*from_file));

  for (Archive& archive : archives) {
    ASSERT_EQ(archive.entries().size(), items.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const zip::Entry& e = archive.entries()[i];
      EXPECT_EQ(e.name, items[i].name);
      EXPECT_EQ(e.method, items[i].method);
      EXPECT_EQ(e.uncompressed_size, items[i].content.size());
      EXPECT_EQ(e.crc32, zf::crc_of(items[i].content));
      auto content = archive.read(i);
      ASSERT_TRUE(content.has_value()) << e.name << ": " << content.error();
      // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 200,000 bytes.
      EXPECT_TRUE(*content == items[i].content) << e.name;
      total += items[i].content.size();
    }
    // Each entry was read once, so the archive's running total must equal the sum of the content
    // sizes.
    EXPECT_EQ(archive.extracted_total(), total);
  }
}

TEST(ZipReader, ReadsArchivesMadeByPythonsZipfile) {
  test::TempTree tree;
  const fs::path script = fs::path(QUIBEX_TEST_SOURCE_DIR) / "unit/support/make_zip_fixtures.py";
  // Needs `python3` on the path. The script gets the temporary directory as its argument, and the
  // single quotes keep paths with spaces in one piece.
  ASSERT_EQ(std::system(("python3 '" + script.string() + "' '" + tree.str() + "'").c_str()), 0);
  // In directory order, since entries are compared by index.
  const std::vector<std::pair<std::string, std::uint16_t>> expected = {
      {"stored.txt", zip::method::kStored},
      {"deflated.txt", zip::method::kDeflate},
      {"bzip2.txt", zip::method::kBzip2},
      {"lzma.txt", zip::method::kLzma},
      {"folder/", zip::method::kStored}};

  // streamed.zip was written to an unseekable stream: every entry has a data descriptor.
  for (const char* file : {"methods.zip", "streamed.zip"}) {
    SCOPED_TRACE(file);
    auto archive = Archive::open(tree.root() / file);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    ASSERT_EQ(archive->entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const zip::Entry& e = archive->entries()[i];
      EXPECT_EQ(e.name, expected[i].first);
      EXPECT_EQ(e.method, expected[i].second);
      // Bit 3 announces a data descriptor. It must be set in the streamed archive and clear in the
      // other, which proves that the two files test different paths.
      EXPECT_EQ((e.flags & 0x0008) != 0, std::string(file) == "streamed.zip") << e.name;
      auto content = archive->read(i);
      ASSERT_TRUE(content.has_value()) << e.name << ": " << content.error();
      // The folder entry has no expected file to load and must read as empty.
      const std::string want =
          e.name == "folder/" ? std::string() : slurp(tree.root() / "expected" / e.name);
      EXPECT_TRUE(*content == want) << e.name;
    }
  }
}

TEST(ZipReader, FollowsTheCentralDirectoryAndTheLocalHeaders) {
  // Data descriptors with and without their signature (the local header's sizes are zero), a
  // local extra field the central directory does not have, a directory in another order than
  // the files, and an archive comment.
  std::vector<zf::Item> items = {zf::item("first.txt", sample(70000, 1), zip::method::kDeflate),
                                 zf::item("second.bin", sample(3000, 2), zip::method::kStored),
                                 zf::item("third.txt", sample(90000, 3), zip::method::kZstandard)};
  items[0].descriptor = zf::Descriptor::with_signature;
  items[1].descriptor = zf::Descriptor::without_signature;
  // The directory gives no hint of these bytes. The data starts 333 bytes later than its record
  // suggests, so the reader must take the length from the local header.
  items[1].local_extra = std::string(333, 'x');
  // The explicit length keeps the zero byte, which would otherwise end the string. The literal is
  // split so that "abcd" is not taken as more hex digits.
  items[2].local_extra = std::string(
      "\x0a\x00\x04\x00"
      "abcd",
      8);
  zf::Layout layout;
  layout.directory_order = {2, 0, 1};
  // Nineteen bytes in UTF-8, so the end record starts 41 bytes before the end of the file instead
  // of 22 and has to be searched for.
  layout.comment = "archive comment \xe2\x9c\x93";

  Archive archive = must_open(zf::build(items, layout));
  ASSERT_EQ(archive.entries().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Entry 0 of the archive is `items[2]`, because entries are listed in directory order and not
    // in file order.
    const zf::Item& want = items[layout.directory_order[i]];
    EXPECT_EQ(archive.entries()[i].name, want.name);
    auto content = archive.read(i);
    ASSERT_TRUE(content.has_value()) << content.error();
    EXPECT_TRUE(*content == want.content) << want.name;
  }
}

TEST(ZipReader, ReadsZip64Fields) {
  // Sizes and offsets all ones in the central directory, the real values in the ZIP64 extra
  // field, and the counts in the ZIP64 end record.
  std::vector<zf::Item> items = {zf::item("a.txt", sample(5000, 1), zip::method::kDeflate),
                                 zf::item("b.txt", sample(80000, 2), zip::method::kXz)};
  for (auto& it : items) it.zip64 = true;
  zf::Layout layout;
  layout.zip64_end = true;
  Archive archive = must_open(zf::build(items, layout));
  ASSERT_EQ(archive.entries().size(), 2u);
  // Only the second entry can show this, as the first one's local header really is at offset 0.
  EXPECT_GT(archive.entries()[1].local_header_offset, 0u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(archive.entries()[i].uncompressed_size, items[i].content.size());
    auto content = archive.read(i);
    ASSERT_TRUE(content.has_value()) << content.error();
    EXPECT_TRUE(*content == items[i].content);
  }

  // A ZIP64 size too large for any cap is refused before anything is decompressed.
  zf::Item huge = zf::item("huge.bin", "tiny", zip::method::kDeflate);
  huge.zip64 = true;
  // 2^40 bytes is the 1024 GiB of the message below. Its low 32 bits are zero, so the value
  // survives only in the ZIP64 field.
  huge.declared = std::uint64_t{1} << 40;
  Archive big = must_open(zf::build({huge}, layout));
  // Opening succeeds and reports the size as declared. The cap is applied when the entry is read.
  EXPECT_EQ(big.entries()[0].uncompressed_size, std::uint64_t{1} << 40);
  int pieces = 0;
  auto read = big.read(0, [&](std::string_view) -> std::expected<void, std::string> {
    ++pieces;
    return {};
  });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(
      read.error(),
      "ZIP entry \"huge.bin\": its size of 1024 GiB exceeds the limit of 256 MiB for one entry");
  EXPECT_EQ(pieces, 0);
}

TEST(ZipReader, KeepsNamesExactlyAsStored) {
  // Backslashes, a Latin-1 byte, parent steps, mixed case and double spaces: the reader neither
  // normalises nor rejects a name, so callers get `a/../../b.png` as it stands.
  const std::vector<std::string> names = {
      "dir\\uv.exe",           "bin/uv.exe",     "caf\xe9.txt",     "a/../../b.png",
      "Word/Media/Chart1.PNG", " spaced  name ", "\xe5\x9b\xbe.jpg"};
  std::vector<zf::Item> items;
  for (const auto& n : names) items.push_back(zf::item(n, "x"));
  Archive archive = must_open(zf::build(items));
  ASSERT_EQ(archive.entries().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(archive.entries()[i].name, names[i]);
}

// Patches the 32-bit value at `at` in `bytes`.
std::string patched32(std::string bytes, std::size_t at, std::uint32_t value) {
  // Written low byte first, like the archive's own fields. Four bytes must exist at `at`, or the
  // text would grow or `replace` would throw.
  std::string v;
  zf::put32(v, value);
  bytes.replace(at, 4, v);
  return bytes;
}

TEST(ZipReader, RefusesBrokenArchivesWithClearErrors) {
  const std::string good = zf::build({zf::item("a.txt", sample(50000), zip::method::kDeflate)});
  const std::size_t end = good.size() - 22;  // the end record (no comment)
  // Steps back over the end record (22), the fixed part of the directory entry (46) and the name
  // "a.txt" (5). A comment, an extra field or another name length would shift it.
  const std::size_t directory = good.size() - 22 - 46 - 5;
  // Offsets from `end`: 4 is the disk number, 8 the two 16-bit entry counts and 16 the directory's
  // offset. 0x00070007 therefore sets both counts to 7, which needs at least 7 * 46 = 322 bytes,
  // while the directory has only 51.
  struct Case {
    const char* label;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"text", "this is plain text, not an archive\n", "not a ZIP archive"},
      {"empty", "", "not a ZIP archive"},
      {"cut in half", good.substr(0, good.size() / 2),
       "truncated ZIP archive (its end-of-central-directory record is missing)"},
      {"directory offset past the end", patched32(good, end + 16, 0x7FFFFFF0),
       "truncated ZIP archive (its central directory lies past the end of the file)"},
      {"directory offset inside the data", patched32(good, end + 16, 10),
       "damaged ZIP archive (bad central directory entry 1)"},
      {"more entries than the directory holds", patched32(good, end + 8, 0x00070007),
       "damaged ZIP archive (the central directory is too small for 7 entries)"},
      {"split archive", patched32(good, end + 4, 0x00000001),
       "split (multi-volume) ZIP archives are not supported"},
  };
  for (const Case& c : cases) {
    auto archive = Archive::from_bytes(c.bytes);
    ASSERT_FALSE(archive.has_value()) << c.label;
    EXPECT_EQ(archive.error(), c.error) << c.label;
  }
  // Sanity: the unpatched archive is fine, and `directory` is where the tests think it is.
  ASSERT_EQ(good.substr(directory, 4), std::string("PK\x01\x02", 4));
  // Shows that the errors above come from the patches and not from the archive they started with.
  EXPECT_TRUE(Archive::from_bytes(good).has_value());

  test::TempTree tree;
  auto missing = Archive::open(tree.root() / "missing.zip");
  ASSERT_FALSE(missing.has_value());
  // The system's own message, with nothing added about the archive.
  EXPECT_EQ(missing.error(), "No such file or directory");
  // A directory whose name ends in .zip must fail at opening, not later as an archive that cannot
  // be parsed.
  auto folder = Archive::open(tree.dir("folder.zip"));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Is a directory");
}

TEST(ZipReader, RefusesBrokenEntriesWithClearErrors) {
  const std::string content = sample(50000);
  // Builds an archive with one entry after `change` has altered it, so each case differs from
  // `good` in one respect.
  auto with = [&](auto&& change) {
    zf::Item it = zf::item("a.txt", content, zip::method::kDeflate);
    change(it);
    return zf::build({it});
  };
  const std::string good = with([](zf::Item&) {});
  // The start of the directory entry plus 42, where its local header offset is stored.
  const std::size_t offset_field = good.size() - 22 - 46 - 5 + 42;
  // All of these archives open, and the fault is reported when the entry is read. In the deflate
  // case the first byte 0xFF has its two type bits both set, which is the reserved block type 3.
  struct Case {
    const char* label;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"bad CRC", with([](zf::Item& it) { it.crc = 0x12345678; }),
       "ZIP entry \"a.txt\": CRC-32 mismatch (damaged archive)"},
      {"local header offset pointing nowhere", patched32(good, offset_field, 7),
       "ZIP entry \"a.txt\": bad local header offset"},
      {"local header offset past the end", patched32(good, offset_field, 0x7FFFFFFF),
       "ZIP entry \"a.txt\": bad local header offset"},
      {"encrypted", with([](zf::Item& it) { it.flags |= 1; }),
       "ZIP entry \"a.txt\": encrypted entries are not supported"},
      {"AES-encrypted (method 99)", with([](zf::Item& it) {
         // `data` has to be given, because `compress()` throws for a method it does not know. The
         // case for method 98 does the same.
         it.method = 99;
         it.data = "opaque";
       }),
       "ZIP entry \"a.txt\": encrypted entries are not supported"},
      {"unknown method", with([](zf::Item& it) {
         it.method = 98;
         it.data = "opaque";
       }),
       "ZIP entry \"a.txt\": compression method 98 is not supported"},
      {"declared size larger than the content",
       with([&](zf::Item& it) { it.declared = content.size() + 1; }),
       "ZIP entry \"a.txt\": decompresses to 50000 bytes, not its declared size of 50001 bytes"},
      {"damaged deflate data", with([](zf::Item& it) { it.data = std::string(64, '\xff'); }),
       "ZIP entry \"a.txt\": damaged deflate data (invalid block type)"},
  };
  for (const Case& c : cases) {
    Archive archive = must_open(c.bytes);
    auto read = archive.read(0);
    ASSERT_FALSE(read.has_value()) << c.label;
    EXPECT_EQ(read.error(), c.error) << c.label;
  }

  // The entry's data running past the end of the file (the archive lost bytes in the middle).
  zf::Item it = zf::item("a.txt", content, zip::method::kStored);
  std::string bytes = zf::build({it});
  // The data starts at 35, after a 30-byte header and the name, so this removes bytes from inside
  // it only. The file shrinks from 50108 bytes to 10108.
  bytes.erase(100, 40000);
  // The directory moved up by 40000 bytes, so the end record must point to its new place, 10108 -
  // 22 - 51 = 10035. Without this the archive would not open, and the entry check would never run.
  std::string fixed =
      patched32(bytes, bytes.size() - 22 + 16, static_cast<std::uint32_t>(bytes.size() - 22 - 51));
  Archive cut = must_open(fixed);
  auto read = cut.read(0);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(),
            "ZIP entry \"a.txt\": truncated ZIP archive (the entry's data ends past the end of the "
            "file)");
  // The archive has one entry. An index past the end returns an error, without the usual prefix
  // since there is no name to show.
  EXPECT_EQ(cut.read(3).error(), "no ZIP entry number 3");
}

TEST(ZipReader, EveryDecoderStopsOnCutData) {
  for (std::uint16_t m : kMethods) {
    // Stored data has no compressed stream that could end early.
    if (m == zip::method::kStored) continue;
    zf::Item it = zf::item("cut", sample(100000, m), m);
    it.data = zf::compress(m, it.content);
    // Cut before `build()`, which writes the shorter length into the headers. The archive itself
    // stays well formed, and only the decoder can notice the missing half.
    it.data->resize(it.data->size() / 2);
    Archive archive = must_open(zf::build({it}));
    auto read = archive.read(0);
    ASSERT_FALSE(read.has_value()) << "method " << m;
    EXPECT_TRUE(read.error().starts_with("ZIP entry \"cut\": ")) << read.error();
    EXPECT_NE(read.error().find("ends early"), std::string::npos) << read.error();
  }
}

TEST(ZipReader, ABombWhoseDeclaredSizeLiesStopsAtThatSize) {
  // 4 MiB of zeros (64 MiB for Deflate64) declared as 1000 bytes: every decoder stops as soon as
  // it passes the declared size, and the receiver never gets more than that.
  const std::string zeros(4u << 20, '\0');
  std::vector<zf::Item> bombs;
  // The CRC comes from all 4 MiB, but the size check ends the read first, so the expected error is
  // about the size.
  for (std::uint16_t m : kMethods) bombs.push_back(zf::item("bomb", zeros, m));
  zf::Item d64 = zf::item("bomb", "", zip::method::kDeflate64);
  d64.data = test::deflate64::zero_bomb(1024);
  d64.crc = 0;
  bombs.push_back(d64);
  for (zf::Item& bomb : bombs) {
    SCOPED_TRACE("method " + std::to_string(bomb.method));
    // Replaces the true size in both headers while the compressed data stays whole.
    bomb.declared = 1000;
    Archive archive = must_open(zf::build({bomb}));
    std::uint64_t received = 0;
    auto read = archive.read(0, [&](std::string_view piece) -> std::expected<void, std::string> {
      received += piece.size();
      return {};
    });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(),
              "ZIP entry \"bomb\": decompresses to more than its declared size of 1000 bytes");
    EXPECT_LE(received, 1000u);
    // Bytes delivered before a failure still count towards the archive's total.
    EXPECT_EQ(archive.extracted_total(), received);
  }
}

TEST(ZipReader, EnforcesTheEntryAndTotalCaps) {
  zip::Limits limits;
  // Both caps are 1048576 bytes, so one entry may use up the whole archive's allowance.
  limits.max_entry_size = 1u << 20;
  limits.max_total_size = 1u << 20;

  // An honest size above the entry cap is refused before anything is decompressed.
  Archive big = must_open(
      zf::build({zf::item("big.bin", std::string((1u << 20) + 1, 'z'), zip::method::kZstandard)}),
      limits);
  int pieces = 0;
  auto read = big.read(0, [&](std::string_view) -> std::expected<void, std::string> {
    ++pieces;
    return {};
  });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(),
            "ZIP entry \"big.bin\": its size of 1048577 bytes exceeds the limit of 1 MiB for one "
            "entry");
  // The refusal came from the declared size alone, and the receiver was never called.
  EXPECT_EQ(pieces, 0);

  // Exactly at the cap is fine.
  Archive exact = must_open(
      zf::build({zf::item("exact.bin", std::string(1u << 20, 'z'), zip::method::kDeflate)}),
      limits);
  EXPECT_TRUE(exact.read(0).has_value());

  // The total counts every read, repeated reads included.
  std::vector<zf::Item> items;
  // Each part has 409600 bytes and fits the entry cap. Two make 819200, while three would make
  // 1228800 and pass the total cap.
  for (int i = 0; i < 3; ++i)
    items.push_back(
        zf::item("part" + std::to_string(i), sample(400 * 1024, i), zip::method::kBzip2));
  Archive parts = must_open(zf::build(items), limits);
  EXPECT_TRUE(parts.read(0).has_value());
  EXPECT_TRUE(parts.read(1).has_value());
  EXPECT_EQ(parts.extracted_total(), 800u * 1024);
  // After two reads 229376 bytes are left, too few for another part. Entry 0 is refused as well,
  // although it was read before: a repeated read is charged again.
  for (std::size_t i : {std::size_t{2}, std::size_t{0}}) {
    auto over = parts.read(i);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "ZIP entry \"part" + std::to_string(i) +
                                "\": reading it would exceed the limit of 1 MiB for the whole "
                                "archive");
  }
  // Refused reads add nothing to the total.
  EXPECT_EQ(parts.extracted_total(), 800u * 1024);
}

TEST(ZipReader, PassesTheReceiversErrorOnUnchanged) {
  Archive archive =
      must_open(zf::build({zf::item("a.txt", sample(300000), zip::method::kDeflate)}));
  std::uint64_t received = 0;
  auto read = archive.read(0, [&](std::string_view piece) -> std::expected<void, std::string> {
    received += piece.size();
    // Fails on the first piece that takes the count past 100000, while most of the entry is still
    // to come.
    if (received > 100000) return std::unexpected(std::string("No space left on device"));
    return {};
  });
  ASSERT_FALSE(read.has_value());
  // No "ZIP entry" prefix, so a caller can tell its own failure from a damaged archive.
  EXPECT_EQ(read.error(), "No space left on device");
  // Reading stopped at the error. This also needs content to arrive in pieces, since a single
  // piece of 300000 bytes would fail here.
  EXPECT_LT(received, 300000u);
}

}  // namespace
}  // namespace quibex
