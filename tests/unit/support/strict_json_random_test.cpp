// Bounded random inputs through the strict reader and the dispatcher's argument reader: arbitrary
// bytes and mutations of valid calls. Deterministic (fixed seed) and quick.

#include <gtest/gtest.h>

#include <random>

#include "fuzz/fuzz_body.hpp"

namespace {

// Valid inputs that the mutations start from. SeedsAreReadInFull picks the first two by index, one
// in object form and one in array form, so their order matters.
const char* const kSeeds[] = {
    R"({"text":"a","count":4294967295,"flag":null,"items":[{"delta":-1,"speed":1e3,"pct":0.1}],"rules":{"a":true},"names":["x"],"raw":{"k":[1,2,{"z":null}]},"big":18446744073709551615})",
    R"(["t",0,true,[[5,1.5,2]],{},null,null,0])",
    R"({"paths":["/a","/b"],"path":"/c","config":{"locale":"en"},"provider":"local","baseUrl":"u","key":"k"})",
    R"({"markdown":"# x\n","sourceFormat":"pdf","method":"rules","rules":{"r":false},"force":true,"engine":"ocr"})",
    R"({"content":"\u00e9\ud83d\ude00","suggestedName":"n","sourcePath":null,"extractImages":false,"manifest":"{}","outputProfile":"rag"})",
    R"({"files":["a"],"outputFolder":"o","outputRule":"r","outputProfile":"p","ragSettings":[1,2,"b",true],"cleanup":{"method":"none"},"extractImages":null})",
};

// JSON punctuation, digits and the letters of the literals, so that edits stay close to valid
// JSON, plus bytes of multi-byte sequences.
const char kTokens[] = "{}[]:,\"\\-0123456789.eE+truefalsnl \t\n\xC3\xA9\xED\xA0\x80\xEF\xBB\xBF";

TEST(StrictJsonRandom, ArbitraryAndMutatedInputsKeepTheirProperties) {
  std::mt19937 rng(20261217);
  // Gives an index from 0 to n - 1. n must not be 0, as n - 1 would wrap round to the largest
  // size_t.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int checked = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string input;
    if (round % 3 == 0) {
      // Arbitrary bytes.
      std::size_t len = pick(64);
      for (std::size_t i = 0; i < len; ++i) input.push_back(static_cast<char>(pick(256)));
    } else {
      // A valid seed with a few mutations: replace, insert or delete bytes, or cut the end.
      input = kSeeds[pick(std::size(kSeeds))];
      int edits = 1 + static_cast<int>(pick(4));
      // An erase or a cut can leave the input empty, and pick(0) must not be reached, so the edits
      // stop there.
      for (int e = 0; e < edits && !input.empty(); ++e) {
        std::size_t at = pick(input.size());
        // sizeof counts the literal's closing NUL, and the - 1 keeps it out of the choice.
        char token = kTokens[pick(sizeof kTokens - 1)];
        switch (pick(4)) {
          case 0: input[at] = token; break;
          case 1: input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), token); break;
          case 2: input.erase(at, 1); break;
          default: input.resize(at); break;
        }
      }
    }
    // An empty text means the input passed; otherwise the text is shown together with the input.
    std::string broken = quibex::fuzz::check_one(input);
    ASSERT_EQ(broken, "") << "input: " << input;
    ++checked;
  }
  for (const char* seed : kSeeds) ASSERT_EQ(quibex::fuzz::check_one(seed), "") << seed;
  EXPECT_EQ(checked, 6000);
}

TEST(StrictJsonRandom, SeedsAreReadInFull) {
  auto probe = quibex::strict_json::read_text<quibex::fuzz::Probe>(kSeeds[0]);
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_EQ(probe->count, 4294967295u);
  // A detour through double would round this value up to 18446744073709551616.
  EXPECT_EQ(probe->big, 18446744073709551615u);
  ASSERT_EQ(probe->items.size(), 1u);
  EXPECT_EQ(probe->items[0].pct, 0.1f);
  EXPECT_EQ(probe->raw["k"][2]["z"], nullptr);
  auto array = quibex::strict_json::read_text<quibex::fuzz::Probe>(kSeeds[1]);
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->flag, true);
  // The item is itself an array, [5,1.5,2], so speed is found by its position.
  EXPECT_EQ(array->items[0].speed, 1.5);
}

}  // namespace
