/*
 * Decodes a raw Deflate64 stream, pulling compressed pieces from one callback and pushing decoded
 * pieces to another. Inflater::run reads block headers until the final block, and each block kind
 * hands its bytes to put. The 64 KiB window is both the history that matches copy from and the
 * output buffer: it is pushed when full and once more at the end. A fault at any depth is thrown
 * as Stop and becomes the returned error, so output pushed before the fault stays with the caller
 * while bytes still in the window are not delivered.
 */
#include "support/deflate64.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace quibex::zip {
namespace {

constexpr int kMaxBits = 15;
constexpr int kMaxLiteralCodes = 288;
constexpr int kMaxDistanceCodes = 32;
// The largest distance, 49153 + 16383 = 65536, is exactly one window, so a match never asks for a
// byte that has been overwritten.
constexpr std::size_t kWindow = 65536;

// Deflate's tables, with Deflate64's two changes. The last length code (285) does not stand for
// the fixed length 258 as in Deflate: it takes 16 extra bits on a base of 3, so one match can
// copy up to 65538 bytes (hence the 3 and the 16 at the end of the length tables). And the
// distance codes 30 and 31, unused by Deflate, reach back into the 64 KiB window.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// A dynamic block sends the lengths of its code-length code in this order and may stop early; the
// symbols not reached keep length zero.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Thrown inside the inflater only; turned into the error value at the boundary.
struct Stop {
  std::string text;
};

[[noreturn]] void invalid(const char* what) {
  throw Stop{std::string("invalid Deflate64 data: ") + what};
}

// A canonical Huffman code: how many codes of each length, and the symbols in code order.
struct Huffman {
  // count[0] holds the number of unused symbols; decode starts at length 1 and never reads it.
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, kMaxLiteralCodes> symbol{};

  // Builds the code from the code lengths. An over-subscribed set is refused; an incomplete one is
  // accepted, and decoding stops with an error when it meets a code that is not there.
  void build(const std::uint8_t* lengths, int n) {
    count.fill(0);
    for (int s = 0; s < n; ++s) count[lengths[s]]++;
    // `left` is the number of codes still free at each length: it doubles with every added bit and
    // drops by the codes used. Three codes of length 1 give 2 - 3 = -1 and are refused.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) invalid("over-subscribed Huffman code");
    }
    std::array<std::uint16_t, kMaxBits + 1> offset{};
    // offset[len] is where the symbols of that length start. Lengths {2, 1, 2} give offsets 0 and
    // 1 for lengths 1 and 2, and the symbol order 1, 0, 2.
    for (int len = 1; len < kMaxBits; ++len) offset[len + 1] = offset[len] + count[len];
    for (int s = 0; s < n; ++s)
      if (lengths[s] != 0) symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
};

class Inflater {
 public:
  Inflater(const InputPull& input, const OutputPush& output)
      : input_(input), output_(output), window_(kWindow) {}

  void run() {
    bool last = false;
    while (!last) {
      last = bits(1) == 1;
      switch (bits(2)) {
        case 0:
          stored();
          break;
        case 1:
          fixed();
          break;
        case 2:
          dynamic();
          break;
        default:
          invalid("reserved block type");
      }
    }
    flush();
  }

 private:
  std::uint8_t next_byte() {
    // Also true before the first pull, when both sides are zero.
    while (at_ == piece_.size()) {
      auto piece = input_();
      if (!piece) throw Stop{piece.error()};
      if (piece->empty()) throw Stop{"compressed data ends early"};
      // Only a view is kept, so the input callback must leave the piece's bytes intact until it is
      // called again.
      piece_ = *piece;
      at_ = 0;
    }
    return static_cast<std::uint8_t>(piece_[at_++]);
  }

  // The next `n` bits (n <= 16), least significant first.
  std::uint32_t bits(int n) {
    // Loads a byte only when needed, so fewer than 8 bits are left over after each call and the
    // buffer never holds more than 23. With n = 0 nothing is read and the result is 0.
    while (bit_count_ < n) {
      bit_buffer_ |= static_cast<std::uint32_t>(next_byte()) << bit_count_;
      bit_count_ += 8;
    }
    const std::uint32_t value = bit_buffer_ & ((1u << n) - 1);
    bit_buffer_ >>= n;
    bit_count_ -= n;
    return value;
  }

  // Huffman codes arrive highest bit first, so the code grows one bit at a time. `first` is the
  // lowest code of the current length and `index` the place of its symbol. With lengths {2, 1, 2},
  // the bits 1, 1 miss at length 1, then give code 3 with first 2 and index 1, hence symbol[2] =
  // 2.
  int decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(bits(1));
      const int count = h.count[len];
      if (code - first < count) return h.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    invalid("code not in the Huffman table");
  }

  void put(std::uint8_t byte) {
    window_[pos_++] = byte;
    ++produced_;
    if (pos_ == kWindow) flush();
  }

  void flush() {
    if (pos_ == 0) return;
    auto pushed = output_(std::string_view(reinterpret_cast<const char*>(window_.data()), pos_));
    if (!pushed) throw Stop{pushed.error()};
    // Only the position is reset: the old bytes stay in the window for later matches.
    pos_ = 0;
  }

  void stored() {
    // Less than one byte is buffered here, so no byte of the length field is lost.
    bit_buffer_ = 0;  // the rest of the current byte is padding
    bit_count_ = 0;
    std::uint32_t len = next_byte();
    len |= static_cast<std::uint32_t>(next_byte()) << 8;
    std::uint32_t nlen = next_byte();
    nlen |= static_cast<std::uint32_t>(next_byte()) << 8;
    // A length of 5 (0x0005) must be followed by 0xFFFA.
    if (len != (~nlen & 0xFFFFu)) invalid("stored block length does not match its complement");
    for (std::uint32_t i = 0; i < len; ++i) put(next_byte());
  }

  void codes(const Huffman& literals, const Huffman& distances) {
    for (;;) {
      int symbol = decode(literals);
      if (symbol < 256) {
        put(static_cast<std::uint8_t>(symbol));
        continue;
      }
      if (symbol == 256) return;
      symbol -= 257;
      // Symbols 286 and 287 end here; only the fixed code has them, since dynamic() allows at most
      // 286 literal and length codes.
      if (symbol >= static_cast<int>(kLengthBase.size())) invalid("invalid length code");
      // The length's extra bits come before the distance code, so these reads must keep their
      // order.
      std::uint32_t length = kLengthBase[symbol] + bits(kLengthExtra[symbol]);
      const int dcode = decode(distances);
      if (dcode >= kMaxDistanceCodes) invalid("invalid distance code");
      const std::uint32_t distance = kDistanceBase[dcode] + bits(kDistanceExtra[dcode]);
      // Farther back the window holds only its initial zeros. The copy goes byte by byte because a
      // match may overlap its own output: distance 1 with length 5 repeats the last byte five
      // times.
      if (distance > produced_) invalid("distance too far back");
      while (length-- > 0) put(window_[(pos_ + kWindow - distance) % kWindow]);
    }
  }

  void fixed() {
    // Built for the first fixed block and reused by later ones in the stream.
    if (!fixed_built_) {
      std::array<std::uint8_t, kMaxLiteralCodes> lengths{};
      int s = 0;
      for (; s < 144; ++s) lengths[s] = 8;
      for (; s < 256; ++s) lengths[s] = 9;
      for (; s < 280; ++s) lengths[s] = 7;
      for (; s < kMaxLiteralCodes; ++s) lengths[s] = 8;
      fixed_literals_.build(lengths.data(), kMaxLiteralCodes);
      // The distance code uses the first 32 entries: 32 codes of 5 bits, a complete code.
      lengths.fill(5);
      fixed_distances_.build(lengths.data(), kMaxDistanceCodes);
      fixed_built_ = true;
    }
    codes(fixed_literals_, fixed_distances_);
  }

  void dynamic() {
    const int nlen = static_cast<int>(bits(5)) + 257;
    const int ndist = static_cast<int>(bits(5)) + 1;
    const int ncode = static_cast<int>(bits(4)) + 4;
    // The 5-bit field can give up to 288. No such check is needed for ndist, whose maximum of 32
    // matches the distance table.
    if (nlen > 286) invalid("too many length codes");

    std::array<std::uint8_t, kMaxLiteralCodes + kMaxDistanceCodes> lengths{};
    for (int i = 0; i < ncode; ++i)
      lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman lencode;
    lencode.build(lengths.data(), 19);

    lengths.fill(0);
    int index = 0;
    // Literal and distance lengths form one sequence, so a repeat may run from the first table
    // into the second.
    while (index < nlen + ndist) {
      int symbol = decode(lencode);
      if (symbol < 16) {
        lengths[index++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      // 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros and 18 writes 11 to
      // 138.
      if (symbol == 16) {
        if (index == 0) invalid("repeat with no previous length");
        value = lengths[index - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (symbol == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      // Checked before writing, which keeps the loop below inside the array.
      if (index + repeat > nlen + ndist) invalid("too many code lengths");
      while (repeat-- > 0) lengths[index++] = value;
    }
    if (lengths[256] == 0) invalid("no end-of-block code");

    Huffman literals, distances;
    literals.build(lengths.data(), nlen);
    distances.build(lengths.data() + nlen, ndist);
    codes(literals, distances);
  }

  const InputPull& input_;
  const OutputPush& output_;
  std::string_view piece_;
  std::size_t at_ = 0;
  std::uint32_t bit_buffer_ = 0;
  int bit_count_ = 0;

  std::vector<std::uint8_t> window_;
  // The next write position, and also the number of bytes not yet pushed.
  std::size_t pos_ = 0;
  // Counts the whole stream, unlike pos_, so that distances can be checked after the window wraps.
  std::uint64_t produced_ = 0;

  bool fixed_built_ = false;
  Huffman fixed_literals_, fixed_distances_;
};

}  // namespace

std::expected<void, std::string> inflate_deflate64(const InputPull& input,
                                                   const OutputPush& output) {
  // Only Stop becomes an error value; other exceptions, such as a failed allocation or one thrown
  // by a callback, reach the caller.
  try {
    Inflater(input, output).run();
  } catch (Stop& stop) {
    return std::unexpected(std::move(stop.text));
  }
  return {};
}

}  // namespace quibex::zip
