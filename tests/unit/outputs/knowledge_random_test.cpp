// Bounded random inputs through the knowledge-package builder: the fuzzer's seeds and mutations
// of them (flipped, inserted and deleted bytes, cut ends, spliced Markdown fragments) keep the
// builder's properties. Deterministic (fixed seed) and quick.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "fuzz/knowledge_fuzz_body.hpp"

namespace {

namespace fs = std::filesystem;

// Reads each corpus file whole, in binary mode so that carriage returns and NULs survive. The
// rounds pick seeds by index, so adding or removing a file changes which inputs they build.
std::vector<std::string> seeds() {
  std::vector<std::string> out;
  for (const auto& file : fs::directory_iterator(fs::path(QUIBEX_TEST_SOURCE_DIR) / "fuzz" /
                                                 "corpus-knowledge_package")) {
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out.push_back(ss.str());
  }
  return out;
}

TEST(KnowledgePackageRandom, SeedsAndMutationsKeepTheProperties) {
  const auto all = seeds();
  // Guards against a nearly empty corpus, with which the loops would prove little.
  ASSERT_GE(all.size(), 8u);
  // An empty result means that the properties hold; other text fails the test and is printed with
  // it.
  for (const std::string& seed : all) EXPECT_EQ(quibex::fuzz::check_knowledge_package(seed), "");

  static const std::string fragments[] = {"\n",
                                          "\r\n",
                                          "\n\n",
                                          "# ",
                                          "## Page 7\n",
                                          "```\n",
                                          "~~~",
                                          "|---|",
                                          "![a](b)",
                                          "[cid:1]",
                                          "\xEF\xBF\xBD",
                                          std::string("\0", 1),
                                          "<!-- page: 3 -->",
                                          "**[00:01 \xE2\x86\x92 00:02]**",
                                          "\xE3\x80\x80",
                                          "\xE6\xB1\x89",
                                          "\xC3",
                                          "\xF0\x9F\x98\x80"};
  std::mt19937 rng(20260321);
  for (int round = 0; round < 400; ++round) {
    std::string input = all[rng() % all.size()];
    // Applies one to six edits, each to the result of the one before, so damage can pile up.
    for (int edits = 1 + static_cast<int>(rng() % 6); edits > 0; --edits) {
      // An earlier cut may have emptied the input, and a remainder by zero must be avoided.
      // Position 0 is still valid for the inserts.
      const std::size_t at = input.empty() ? 0 : rng() % input.size();
      switch (rng() % 5) {
        case 0:
          if (!input.empty()) input[at] = static_cast<char>(input[at] ^ (1 << (rng() % 8)));
          break;
        case 1:
          input.insert(at, 1, static_cast<char>(rng()));
          break;
        case 2:
          // Asks for 1 to 16 bytes; erase stops at the end of the string if fewer remain.
          if (!input.empty()) input.erase(at, 1 + rng() % 16);
          break;
        case 3:
          // Keeps the first `at` bytes, so a position of 0 leaves an empty input.
          input.resize(at);
          break;
        default:
          input.insert(at, fragments[rng() % std::size(fragments)]);
      }
    }
    // Stops at the first failure and prints the input in escaped form, since it may hold NULs or
    // broken UTF-8.
    ASSERT_EQ(quibex::fuzz::check_knowledge_package(input), "") << testing::PrintToString(input);
  }
}

}  // namespace
