// Bounded random inputs through the sidecar output path (line cutting, routing, request wait,
// reply readers): arbitrary bytes and mutations of real output. Deterministic (fixed seed) and
// quick; the libFuzzer target runs the same checks for longer.

#include <gtest/gtest.h>

#include <random>

#include "fuzz/sidecar_output_body.hpp"

namespace {

// Adjacent literals join, so each comma ends a seed: the first holds a progress line and its final
// reply, and the third has no line feed at its end.
const char* const kSeeds[] = {
    "{\"id\":\"1\",\"type\":\"progress\",\"stage\":\"extracting\",\"frac\":0.3}\n"
    "{\"id\":\"1\",\"ok\":true,\"result\":{\"markdown\":\"# T\\n\",\"meta\":{\"detected_format\":"
    "\"md\",\"converter_path\":\"x\",\"warnings\":[\"w\"]}}}\n",
    "{\"id\":\"7\",\"ok\":false,\"error\":{\"code\":\"CANCELLED\",\"title\":\"t\",\"detail\":\"d\","
    "\"suggested_action\":\"a\"}}\r\n   \nnot json\n[1,2]\n{\"id\":5}\n",
    "{\"id\":\"cleanup-4\",\"ok\":true,\"result\":{\"markdown\":\"a\",\"summary\":{\"rules\":[["
    "\"strip_cid\",\"Strip\",true,2]],\"char_delta\":-9,\"line_delta\":-2},\"llm_applied\":false}}",
    "{\"id\":\"batch-3\",\"ok\":true,\"result\":{\"python_version\":\"3.12.1\",\"extras\":{\"pdf\":"
    "true}}}\n{\"id\":\"1\",\"ok\":true,\"result\":[null,true,\"ok\",[\"m\"],false]}\n",
};

// Edits take single bytes from here, so the two bytes of \xC3\xA9 can also land apart and make
// invalid UTF-8.
const char kTokens[] = "{}[]:,\"\\-0123456789.eE+truefalsnl \t\r\n\xC3\xA9\xFF\x80";

TEST(SidecarOutputRandom, ArbitraryAndMutatedOutputKeepsItsProperties) {
  std::mt19937 rng(20261217);
  // Gives an index from 0 to n - 1. n must be at least 1, since 0 - 1 wraps to the largest size_t.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    if (round % 3 == 0) {
      // The length runs from 0 to 95, so empty input is covered too.
      std::size_t len = pick(96);
      for (std::size_t i = 0; i < len; ++i) input.push_back(static_cast<char>(pick(256)));
    } else {
      input = kSeeds[pick(std::size(kSeeds))];
      int edits = 1 + static_cast<int>(pick(4));
      // An erase can empty a short input, and pick(0) has no valid range, so the edits stop there.
      for (int e = 0; e < edits && !input.empty(); ++e) {
        std::size_t at = pick(input.size());
        // The - 1 leaves out the terminating NUL of the literal.
        char token = kTokens[pick(sizeof kTokens - 1)];
        switch (pick(3)) {
          case 0:
            input[at] = token;
            break;
          case 1:
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), token);
            break;
          default:
            input.erase(at, 1);
            break;
        }
      }
    }
    ASSERT_EQ(quibex::fuzz::check_sidecar_output(input), "") << "input: " << input;
  }
  // The seeds must also pass unedited.
  for (const char* seed : kSeeds) ASSERT_EQ(quibex::fuzz::check_sidecar_output(seed), "") << seed;
}

}  // namespace
