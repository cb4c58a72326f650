// Bounded random inputs through the ZIP reader: the fuzzer's seed archives read cleanly, and
// mutations of them (flipped, inserted and deleted bytes, cut ends, patched length fields) keep
// the reader's properties. Deterministic (fixed seed) and quick.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "fuzz/zip_fuzz_body.hpp"

namespace {

namespace fs = std::filesystem;

// Reads each corpus file whole and in binary mode. A missing directory throws, so it cannot pass
// for an empty corpus.
std::vector<std::string> seeds() {
  std::vector<std::string> out;
  for (const auto& file :
       fs::directory_iterator(fs::path(QUIBEX_TEST_SOURCE_DIR) / "fuzz" / "corpus-zip")) {
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out.push_back(ss.str());
  }
  return out;
}

TEST(ZipReaderRandom, SeedsReadCleanly) {
  const auto all = seeds();
  // Without this floor an empty corpus would pass, because the loop would have nothing to check.
  ASSERT_GE(all.size(), 9u);
  for (const std::string& seed : all) {
    auto archive = quibex::zip::Archive::from_bytes(seed);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
      auto read = archive->read(i);
      EXPECT_TRUE(read.has_value()) << archive->entries()[i].name << ": " << read.error();
    }
  }
}

TEST(ZipReaderRandom, MutatedArchivesKeepTheirProperties) {
  const auto all = seeds();
  std::mt19937 rng(20261217);
  // Gives an index from 0 to n - 1. `n` must not be 0, since n - 1 would wrap round to the largest
  // size.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  // Values that make sizes, offsets and counts interesting.
  const std::uint32_t kValues[] = {0, 1, 0xFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 46, 30, 22};
  for (int round = 0; round < 4000; ++round) {
    // A copy, so edits do not build up in the seeds from round to round.
    std::string input = all[pick(all.size())];
    const int edits = 1 + static_cast<int>(pick(4));
    // A cut or deletion can empty the input, and then there is no position left to pick.
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const std::size_t at = pick(input.size());
      switch (pick(5)) {
        case 0:
          input[at] = static_cast<char>(pick(256));
          break;
        case 1:
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                       static_cast<char>(pick(256)));
          break;
        case 2:
          // `erase` stops at the end of the string: a count of 8 at position 10 of 12 removes two
          // bytes.
          input.erase(at, 1 + pick(8));
          break;
        case 3:
          input.resize(at);
          break;
        default: {
          const std::uint32_t v = kValues[pick(std::size(kValues))];
          // Overwrites up to four bytes, low byte first, and stops at the end: 0xFFFF becomes FF
          // FF 00 00.
          for (int b = 0; b < 4 && at + b < input.size(); ++b)
            input[at + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
          break;
        }
      }
    }
    // An empty string means that every property held. Otherwise the text says what broke, and the
    // round number helps to find the input again.
    const std::string broken = quibex::fuzz::check_zip(input);
    ASSERT_EQ(broken, "") << "round " << round;
  }
}

}  // namespace
