#pragma once

// Hand-assembled Deflate64 streams for tests: stored and fixed-Huffman blocks, so that the
// Deflate64-only codes (length code 285 with 16 extra bits, distance codes 30 and 31) appear
// exactly where a test wants them.

#include <cstdint>
#include <string>

namespace quibex::test::deflate64 {

class BitWriter {
 public:
  // `n` bits of `value`, least significant first (header fields and extra bits).
  void bits(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bit((value >> i) & 1);
  }
  // A Huffman code of `n` bits, most significant first.
  void code(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void align() {
    while (count_ != 0) bit(0);
  }
  void byte(std::uint8_t b) {
    align();
    out_.push_back(static_cast<char>(b));
  }
  std::string finish() {
    align();
    return out_;
  }

  // Fixed-Huffman literal/length symbol.
  void symbol(int s) {
    if (s < 144)
      code(0x30 + s, 8);
    else if (s < 256)
      code(0x190 + (s - 144), 9);
    else if (s < 280)
      code(s - 256, 7);
    else
      code(0xC0 + (s - 280), 8);
  }
  // A match through length code 285 (3 + 16 extra bits) and distance code `dcode` with its
  // extra bits.
  void long_match(std::uint32_t length, int dcode, std::uint32_t distance_extra, int extra_bits) {
    symbol(285);
    bits(length - 3, 16);
    code(dcode, 5);
    bits(distance_extra, extra_bits);
  }

 private:
  void bit(std::uint32_t b) {
    if (count_ == 0) out_.push_back(0);
    out_.back() = static_cast<char>(out_.back() | (b << count_));
    count_ = (count_ + 1) % 8;
  }
  std::string out_;
  int count_ = 0;
};

// A bomb: one literal zero and `matches` copies of 65538 bytes at distance 1, in a few bytes per
// match.
inline std::string zero_bomb(int matches) {
  BitWriter w;
  w.bits(1, 1);  // final
  w.bits(1, 2);  // fixed Huffman
  w.symbol(0);
  for (int i = 0; i < matches; ++i) w.long_match(65538, 0, 0, 0);
  w.symbol(256);
  return w.finish();
}

}  // namespace quibex::test::deflate64
