/*
 * Checks that a Sha256 fed in pieces gives the same 32 raw bytes as one fed at once, and that
 * hex_text writes two lower-case digits for each byte.
 */
#include "support/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quibex {
namespace {

TEST(Sha256, DigestsPiecesAsOneTextAndWritesLowerCaseHex) {
  const std::string text(100000, 'a');
  Sha256 whole;
  whole.add(text);
  Sha256 pieces;
  // substr clips the last piece: 100000 bytes make 24 pieces of 4096 and one of 1696.
  for (std::size_t at = 0; at < text.size(); at += 4096) pieces.add(text.substr(at, 4096));
  const std::string digest = whole.finish();
  EXPECT_EQ(digest.size(), 32u);
  EXPECT_EQ(pieces.finish(), digest);

  Sha256 abc;
  abc.add("a");
  abc.add("bc");
  EXPECT_EQ(hex_text(abc.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_text(Sha256().finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_text(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

}  // namespace
}  // namespace quibex
