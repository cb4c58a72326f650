// The Deflate64 inflater: hand-assembled streams that use the codes plain deflate lacks, damaged
// streams, and an archive written by 7-Zip.

#include "support/deflate64.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/zip_reader.hpp"
#include "unit/support/deflate64_bits.hpp"

namespace quibex {
namespace {

using test::deflate64::BitWriter;

// Inflates `stream`, handing it over in pieces of `piece` bytes.
std::expected<std::string, std::string> inflate(const std::string& stream, std::size_t piece = 7) {
  std::size_t at = 0;
  std::string out;
  auto done = zip::inflate_deflate64(
      [&]() -> std::expected<std::string_view, std::string> {
        std::string_view rest = std::string_view(stream).substr(at, piece);
        at += rest.size();
        return rest;
      },
      [&](std::string_view bytes) -> std::expected<void, std::string> {
        out.append(bytes);
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return out;
}

// 2-bit symbols from xorshift32: incompressible at short range, so long matches are the only
// way to repeat a block.
std::string symbols(std::uint32_t seed, std::size_t n) {
  std::string out;
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back("ACGT"[x & 3]);
  }
  return out;
}

// Appends a copy of `length` bytes from `distance` back, byte by byte (overlapping copies).
void copy_back(std::string& s, std::size_t distance, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) s.push_back(s[s.size() - distance]);
}

TEST(Deflate64, DecodesLongLengthsAndDistancesBeyond32K) {
  // A stored block of 60000 bytes, then a fixed-Huffman block with matches that only Deflate64
  // can express: lengths up to 65538 through code 285 and distances through codes 30 and 31.
  const std::string head = symbols(7, 60000);
  BitWriter w;
  w.bits(0, 1);
  w.bits(0, 2);
  w.align();
  // A stored block holds at most 65535 bytes: 60000 fits.
  w.bits(60000, 16);
  w.bits(static_cast<std::uint16_t>(~60000u), 16);
  std::string stream = w.finish() + head;

  BitWriter f;
  f.bits(1, 1);
  f.bits(1, 2);
  std::string expected = head;
  // Distance code 31: 49153 + 6847 = 56000 back, 65538 bytes long (the longest match).
  f.long_match(65538, 31, 6847, 14);
  copy_back(expected, 56000, 65538);
  // Distance code 30: 32769 + 1000 = 33769 back, length 3 + 40000.
  f.long_match(40003, 30, 1000, 14);
  copy_back(expected, 33769, 40003);
  // The smallest length through code 285 and the farthest distance of all (65536).
  f.long_match(3, 31, 16383, 14);
  copy_back(expected, 65536, 3);
  f.symbol('!');
  expected.push_back('!');
  f.symbol(256);
  stream += f.finish();

  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
    auto out = inflate(stream, piece);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->size(), expected.size());
    EXPECT_TRUE(*out == expected) << "piece size " << piece;
  }
}

TEST(Deflate64, RefusesDamagedStreams) {
  auto fixed_block = [](auto&& body) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    body(w);
    return w.finish();
  };
  struct Case {
    const char* label;
    std::string stream;
    std::string error;
  } cases[] = {
      {"a match before any output", fixed_block([](BitWriter& w) { w.long_match(10, 0, 0, 0); }),
       "invalid Deflate64 data: distance too far back"},
      {"a match further back than the output so far", fixed_block([](BitWriter& w) {
         w.symbol('a');
         w.symbol('b');
         w.long_match(4, 2, 0, 0);  // distance 3
       }),
       "invalid Deflate64 data: distance too far back"},
      {"reserved block type", std::string(1, '\x07'),
       "invalid Deflate64 data: reserved block type"},
      {"stored length and its complement disagree", std::string("\x01\x05\x00\x00\x00xxxxx", 10),
       "invalid Deflate64 data: stored block length does not match its complement"},
      {"length symbol 286", fixed_block([](BitWriter& w) { w.symbol(286); }),
       "invalid Deflate64 data: invalid length code"},
      {"no end of block", fixed_block([](BitWriter& w) { w.symbol('a'); }),
       "compressed data ends early"},
      {"empty input", "", "compressed data ends early"},
  };
  for (const Case& c : cases) {
    auto out = inflate(c.stream);
    ASSERT_FALSE(out.has_value()) << c.label;
    EXPECT_EQ(out.error(), c.error) << c.label;
  }
}

TEST(Deflate64, StopsWhenTheOutputRefusesMore) {
  // A 64 MiB bomb in a few kilobytes: the receiver's refusal ends inflation at once.
  const std::string bomb = test::deflate64::zero_bomb(1024);
  std::size_t at = 0;
  std::uint64_t received = 0;
  auto done = zip::inflate_deflate64(
      [&]() -> std::expected<std::string_view, std::string> {
        std::string_view rest = std::string_view(bomb).substr(at);
        at = bomb.size();
        return rest;
      },
      [&](std::string_view bytes) -> std::expected<void, std::string> {
        received += bytes.size();
        if (received > 200000) return std::unexpected(std::string("enough"));
        return {};
      });
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "enough");
  EXPECT_LE(received, 200000u + 65536u);
}

TEST(Deflate64, ReadsAnArchiveMadeBy7Zip) {
  // tests/vectors/zip/made-by-7zip.zip was written once by 7-Zip 26.02 (Debian's p7zip-full):
  //   7z a -tzip -mm=Deflate64 -mx=9 made-by-7zip.zip far.bin
  //   7z a -tzip -mm=LZMA made-by-7zip.zip text.txt
  // far.bin repeats blocks of 33000 and 49200 bytes (matches beyond 32 KiB) and ends in zeros;
  // text.txt is the 400 lines built below. 7-Zip's Deflate64 uses dynamic Huffman blocks.
  const auto path = std::filesystem::path(QUIBEX_TEST_SOURCE_DIR) / "vectors/zip/made-by-7zip.zip";
  auto archive = zip::Archive::open(path);
  ASSERT_TRUE(archive.has_value()) << archive.error();
  ASSERT_EQ(archive->entries().size(), 2u);

  const zip::Entry& far = archive->entries()[0];
  EXPECT_EQ(far.name, "far.bin");
  EXPECT_EQ(far.method, zip::method::kDeflate64);
  const std::string a = symbols(1, 33000), c = symbols(2, 49200);
  const std::string far_expected = a + a + c + c + std::string(70000, '\0');
  auto far_content = archive->read(0);
  ASSERT_TRUE(far_content.has_value()) << far_content.error();
  EXPECT_TRUE(*far_content == far_expected);

  const zip::Entry& text = archive->entries()[1];
  EXPECT_EQ(text.name, "text.txt");
  EXPECT_EQ(text.method, zip::method::kLzma);
  std::string text_expected;
  for (int i = 0; i < 400; ++i)
    text_expected +=
        "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  auto text_content = archive->read(1);
  ASSERT_TRUE(text_content.has_value()) << text_content.error();
  EXPECT_EQ(*text_content, text_expected);
}

}  // namespace
}  // namespace quibex
