#include "outputs/markdown_scan.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "support/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quibex::outputs {

namespace {

constexpr std::uint32_t kFnvOffset = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

std::string format_fingerprint(std::uint32_t hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "fnv1a32:";
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 0xF];
  return out;
}

bool is_fence_line(std::string_view lead) {
  return lead.starts_with("```") || lead.starts_with("~~~");
}

const char* find_byte(std::string_view s, std::size_t from, char c) {
  if (from >= s.size()) return nullptr;
  return static_cast<const char*>(std::memchr(s.data() + from, c, s.size() - from));
}

bool is_table_separator(std::string_view line, std::string& scratch) {
  if (!find_byte(line, 0, '|') || !find_byte(line, 0, '-')) return false;
  scratch.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x80) {
      if (!unicode::is_ascii_white_space(b)) scratch += static_cast<char>(b);
      ++i;
      continue;
    }
    // The first scan sees the text before it is known to be UTF-8: a malformed byte (a lead
    // byte cut off by the line's end among them) is kept as it is and never decoded.
    if (unicode::sequence_length(line, i) < 0) {
      scratch += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    if (!unicode::is_white_space(unicode::decode_at(line, i, len)))
      scratch.append(line.substr(i, len));
    i += len;
  }
  return scratch.find("---|") != std::string::npos || scratch.find("|---") != std::string::npos;
}

// What a line holds that count_line looks for, beside a heading or fence lead: bytes that marks
// start with (or, where the scan could look further, marks), and the bar of a table row; and
// what the locator pass looks for: '<' of a comment marker and '*' of a time label.
constexpr unsigned kMarkStarts = 1;
constexpr unsigned kBars = 2;
constexpr unsigned kAngles = 4;
constexpr unsigned kStars = 8;
constexpr unsigned kEverything = kMarkStarts | kBars;

constexpr bool is_mark_start(unsigned char b) {
  return b == '!' || b == ']' || b == '[' || b == 0xEF || b == 0x00;
}

// Calls `at(i)` for every position of `line` that holds a byte a mark starts with.
template <typename At>
void for_each_mark_start(std::string_view line, At&& at) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i starts[] = {_mm_set1_epi8('!'), _mm_set1_epi8(']'), _mm_set1_epi8('['),
                            _mm_set1_epi8(static_cast<char>(0xEF)), _mm_setzero_si128()};
  for (; i + 16 <= line.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_cmpeq_epi8(v, starts[0]);
    for (int k = 1; k < 5; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, starts[k]));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
      at(i + static_cast<std::size_t>(std::countr_zero(mask)));
    }
  }
#endif
  for (; i < line.size(); ++i) {
    if (is_mark_start(p[i])) at(i);
  }
}

// Adds one line's counts. No mark spans a line feed, so counting line by line counts the text;
// and no mark can overlap another of its kind, so every position where one starts counts.
void count_line(std::string_view line, std::string_view lead, unsigned holds, TextStatistics& stats,
                std::string& scratch) {
  if (holds & kMarkStarts)
    for_each_mark_start(line, [&](std::size_t i) {
      const std::string_view rest = line.substr(i);
      switch (rest[0]) {
        case '!':
          stats.images += rest.starts_with("![");
          break;
        case ']':
          stats.links += rest.starts_with("](");
          break;
        case '[':
          stats.garbled_markers += unicode::starts_with_ascii_ci(rest, "[cid:");
          break;
        case '\0':
          ++stats.garbled_markers;
          break;
        default:  // 0xEF
          stats.garbled_markers += rest.starts_with("\xEF\xBF\xBD");
          break;
      }
    });
  if (lead.empty()) return;
  if (lead[0] == '#') {
    std::size_t hashes = 0;
    while (hashes < lead.size() && hashes < 7 && lead[hashes] == '#') ++hashes;
    if (hashes <= 6 && hashes < lead.size() && lead[hashes] == ' ') ++stats.headings;
  } else if (is_fence_line(lead)) {
    ++stats.fence_lines;
  }
  if ((holds & kBars) && is_table_separator(line, scratch)) ++stats.tables;
}

// "![" and "](" were counted separately; links are the brackets that open no image.
void finish_counts(TextStatistics& stats) {
  stats.links = stats.links > stats.images ? stats.links - stats.images : 0;
}

// UTF-8 validation as a shift-based automaton: a state is a bit offset (6 bits per state) into
// the 64-bit row of the next byte, which holds every state's successor, so each byte costs one
// table load that does not wait for the state and one shift that does. The states are those of
// the well-formed byte sequences: the sequence lengths and the narrowed second-byte ranges
// after E0, ED, F0 and F4.
enum Utf8State : std::uint8_t {
  kAccept = 0,
  kReject,
  kNeed1,    // one continuation byte left
  kNeed2,    // two left
  kNeed2E0,  // after E0: A0..BF, then one
  kNeed2ED,  // after ED: 80..9F, then one
  kNeed3,    // three left
  kNeed3F0,  // after F0: 90..BF, then two
  kNeed3F4,  // after F4: 80..8F, then two
  kStates
};

constexpr Utf8State utf8_next(Utf8State state, int b) {
  auto in = [b](int lo, int hi) { return b >= lo && b <= hi; };
  switch (state) {
    case kAccept:
      if (b < 0x80) return kAccept;
      if (in(0xC2, 0xDF)) return kNeed1;
      if (b == 0xE0) return kNeed2E0;
      if (b == 0xED) return kNeed2ED;
      if (in(0xE1, 0xEF)) return kNeed2;
      if (b == 0xF0) return kNeed3F0;
      if (in(0xF1, 0xF3)) return kNeed3;
      if (b == 0xF4) return kNeed3F4;
      return kReject;
    case kNeed1:
      return in(0x80, 0xBF) ? kAccept : kReject;
    case kNeed2:
      return in(0x80, 0xBF) ? kNeed1 : kReject;
    case kNeed2E0:
      return in(0xA0, 0xBF) ? kNeed1 : kReject;
    case kNeed2ED:
      return in(0x80, 0x9F) ? kNeed1 : kReject;
    case kNeed3:
      return in(0x80, 0xBF) ? kNeed2 : kReject;
    case kNeed3F0:
      return in(0x90, 0xBF) ? kNeed2 : kReject;
    case kNeed3F4:
      return in(0x80, 0x8F) ? kNeed2 : kReject;
    default:
      return kReject;
  }
}

constexpr std::array<std::uint64_t, 256> kUtf8Rows = [] {
  std::array<std::uint64_t, 256> rows{};
  for (int b = 0; b < 256; ++b) {
    for (int s = 0; s < kStates; ++s) {
      rows[b] |= std::uint64_t{6} * utf8_next(static_cast<Utf8State>(s), b) << (6 * s);
    }
  }
  return rows;
}();

// The fingerprint's hash and the UTF-8 automaton, carried along the scan a block at a time:
// the hash is a chain of dependent multiplications, one per byte, and the rest of the scan's
// work runs in its shadow.
struct HashAndUtf8 {
  std::uint32_t hash = kFnvOffset;
  std::uint64_t state = kAccept;  // a bit offset; only the low six bits count

  // `high`: a bit for each of the bytes that is 0x80 or above. Bytes below 0x80 leave an
  // accepting automaton where it is, and one that is not accepting rejects at the first of them.
  void add(const unsigned char* p, std::size_t n, std::uint64_t high) {
    if (high == 0 && valid_utf8()) return hash_bytes(p, 0, n);
    // The automaton runs from the first byte at or above 0x80 (from the start while a sequence
    // is open) to the byte after the last one, beside the hash.
    const std::size_t from = valid_utf8() ? static_cast<std::size_t>(std::countr_zero(high)) : 0;
    const std::size_t to =
        high ? std::min(n, 65 - static_cast<std::size_t>(std::countl_zero(high))) : n;
    hash_bytes(p, 0, from);
    std::uint32_t h = hash;
    std::uint64_t s = state;
    for (std::size_t k = from; k < to; ++k) {
      h = (h ^ p[k]) * kFnvPrime;
      s = kUtf8Rows[p[k]] >> (s & 63);
    }
    hash = h;
    state = s;
    hash_bytes(p, to, n);
  }
  void hash_bytes(const unsigned char* p, std::size_t k, std::size_t n) {
    std::uint32_t h = hash;
    for (; k + 4 <= n; k += 4) {
      h = (h ^ p[k]) * kFnvPrime;
      h = (h ^ p[k + 1]) * kFnvPrime;
      h = (h ^ p[k + 2]) * kFnvPrime;
      h = (h ^ p[k + 3]) * kFnvPrime;
    }
    for (; k < n; ++k) h = (h ^ p[k]) * kFnvPrime;
    hash = h;
  }
  bool valid_utf8() const { return (state & 63) == kAccept; }
};

constexpr unsigned popcount64(std::uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((v * 0x0101010101010101ull) >> 56);
}

// The bits below position `n` (0 to 64).
constexpr std::uint64_t bits_below(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Reads the text 64 bytes at a time, each block once, into bit masks (a bit per byte) of what
// the line pass needs, and hands out the lines from them: where each ends, the characters
// before that end, and what the line holds. Every byte goes to `hashed` (the hash and the
// automaton) as its block is read. Without `counts`, marks and bars (which only the structural
// counts look for) are not looked for.
class LineScanner {
 public:
  LineScanner(std::string_view text, HashAndUtf8& hashed, bool counts)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        size_(text.size()),
        hashed_(hashed),
        counts_(counts) {
    load(0);
  }

  // Finds the end of the line starting at `from` (its line feed, or the end of the text). Sets
  // `chars` to the characters before that end and adds what the line holds to `holds`.
  std::size_t line_end(std::size_t from, std::uint64_t& chars, unsigned& holds) {
    while (true) {
      const std::uint64_t after_from = ~bits_below(from - at_);
      const std::uint64_t feeds = feeds_ & after_from;
      const std::size_t end = feeds ? static_cast<std::size_t>(std::countr_zero(feeds)) : 64;
      const std::uint64_t line = after_from & bits_below(end);
      holds |= (marks_ & line ? kMarkStarts : 0) | (bars_ & line ? kBars : 0) |
               (angles_ & line ? kAngles : 0) | (stars_ & line ? kStars : 0);
      if (feeds || at_ + 64 >= size_) {
        chars = chars_before_ + popcount64(starts_ & bits_below(end));
        return std::min(at_ + end, size_);
      }
      load(at_ + 64);
      from = at_;
    }
  }

 private:
  void load(std::size_t at) {
    if (at > 0) chars_before_ += popcount64(starts_);
    at_ = at;
    const std::size_t left = size_ - at;
    // The mark test reads the two bytes after each one: near the end, from a padded copy.
    const unsigned char* q = p_ + at;
    if (left < 64 + 16) {
      std::memset(tail_, 0, sizeof tail_);
      if (left > 0) std::memcpy(tail_, q, left);
      q = tail_;
    }
    std::uint64_t high = 0;
    feeds_ = starts_ = marks_ = bars_ = angles_ = stars_ = 0;
#if defined(__SSE2__)
    auto set1 = [](int c) { return _mm_set1_epi8(static_cast<char>(c)); };
    auto eq = [](__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); };
    auto mask_of = [](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
    };
    for (int part = 0; part < 4; ++part) {
      const unsigned char* b = q + 16 * part;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      const int shift = 16 * part;
      high |= mask_of(v) << shift;
      feeds_ |= mask_of(eq(v, set1('\n'))) << shift;
      // Every byte but a continuation byte (-128 to -65 as a signed byte) starts a character.
      starts_ |= mask_of(_mm_cmpgt_epi8(v, set1(-65))) << shift;
      if (counts_) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 1));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2));
        // "![", "](", "[c" or "[C", U+FFFD (EF BF BD), NUL.
        const __m128i mark = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(eq(v, set1('!')), eq(next, set1('['))),
                         _mm_and_si128(eq(v, set1(']')), eq(next, set1('(')))),
            _mm_or_si128(
                _mm_or_si128(
                    _mm_and_si128(eq(v, set1('[')), eq(_mm_or_si128(next, set1(0x20)), set1('c'))),
                    _mm_and_si128(_mm_and_si128(eq(v, set1(0xEF)), eq(next, set1(0xBF))),
                                  eq(after, set1(0xBD)))),
                eq(v, _mm_setzero_si128())));
        marks_ |= mask_of(mark) << shift;
        bars_ |= mask_of(eq(v, set1('|'))) << shift;
      }
      angles_ |= mask_of(eq(v, set1('<'))) << shift;
      stars_ |= mask_of(eq(v, set1('*'))) << shift;
    }
#else
    for (std::size_t k = 0; k < 64; ++k) {
      const unsigned char c = q[k];
      const std::uint64_t bit = std::uint64_t{1} << k;
      high |= c & 0x80 ? bit : 0;
      feeds_ |= c == '\n' ? bit : 0;
      starts_ |= (c & 0xC0) != 0x80 ? bit : 0;
      const bool mark = (c == '!' && q[k + 1] == '[') || (c == ']' && q[k + 1] == '(') ||
                        (c == '[' && (q[k + 1] | 0x20) == 'c') ||
                        (c == 0xEF && q[k + 1] == 0xBF && q[k + 2] == 0xBD) || c == 0;
      marks_ |= mark ? bit : 0;
      bars_ |= c == '|' ? bit : 0;
      angles_ |= c == '<' ? bit : 0;
      stars_ |= c == '*' ? bit : 0;
    }
#endif
    if (left < 64) {
      // Nothing past the end of the text counts.
      const std::uint64_t inside = bits_below(left);
      feeds_ &= inside;
      starts_ &= inside;
      marks_ &= inside;
      bars_ &= inside;
      angles_ &= inside;
      stars_ &= inside;
    }
    hashed_.add(q, std::min<std::size_t>(left, 64), high);
  }

  const unsigned char* p_;
  std::size_t size_;
  HashAndUtf8& hashed_;
  bool counts_;
  std::size_t at_ = 0;              // where the block in the masks starts
  std::uint64_t chars_before_ = 0;  // characters before it
  std::uint64_t feeds_ = 0, starts_ = 0, marks_ = 0, bars_ = 0, angles_ = 0, stars_ = 0;
  unsigned char tail_[64 + 32] = {};
};

// One pass over the lines of the text: fences, blocks with line ranges and character counts, and
// (with `stats`) the structural counts. Blocks are views into the text; a block that holds a
// CRLF inside is rewritten with LF into the document's storage.
void split_lines(SplitDocument& doc, TextStatistics* stats, HashAndUtf8& hashed) {
  const std::string_view text = doc.text;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  reserve_in_large_pages(doc.blocks, size / 256 + 4);

  std::string scratch;
  std::uint64_t chars = 0;
  bool in_fence = false;
  bool buffered = false;
  std::uint8_t buffer_hints = 0;
  bool buffer_has_crlf = false;  // a line of the buffer other than its last ended in CRLF
  bool last_line_crlf = false;
  std::size_t buffer_begin = 0, buffer_end = 0;
  std::uint64_t buffer_begin_chars = 0, buffer_end_chars = 0;
  std::uint64_t start_line = 1;

  auto flush = [&](std::uint64_t line_end) {
    if (!buffered) return;
    buffered = false;
    const std::string_view span = text.substr(buffer_begin, buffer_end - buffer_begin);
    if (buffer_has_crlf) {
      buffer_has_crlf = false;
      if (!doc.storage) {
        // Rewritten blocks never outgrow the text, so views into the storage stay valid.
        doc.storage = std::make_unique<std::string>();
        doc.storage->reserve(size);
      }
      std::string& storage = *doc.storage;
      const std::size_t from = storage.size();
      std::size_t pos = 0;
      while (true) {
        const auto cr = span.find("\r\n", pos);
        if (cr == std::string_view::npos) break;
        storage.append(span.substr(pos, cr - pos));
        pos = cr + 1;
      }
      storage.append(span.substr(pos));
      const std::string_view block = unicode::trim(std::string_view(storage).substr(from));
      if (block.empty()) return;
      doc.blocks.push_back(SourceBlock{block, unicode::count_chars(block), start_line, line_end, 0,
                                       0, buffer_hints});
      return;
    }
    const std::string_view block = unicode::trim(span);
    if (block.empty()) return;
    const auto lead = static_cast<std::size_t>(block.data() - span.data());
    const std::size_t trail_from = lead + block.size();
    const std::uint64_t count =
        buffer_end_chars - buffer_begin_chars -
        (lead ? unicode::count_chars(span.substr(0, lead)) : 0) -
        (trail_from < span.size() ? unicode::count_chars(span.substr(trail_from)) : 0);
    doc.blocks.push_back(SourceBlock{block, count, start_line, line_end, 0, 0, buffer_hints});
  };

  LineScanner scanner(text, hashed, stats != nullptr);
  std::uint64_t n = 1;
  std::size_t i = 0;
  while (true) {
    const std::size_t begin = i;
    const std::uint64_t begin_chars = chars;
    unsigned holds = 0;
    i = scanner.line_end(i, chars, holds);
    std::size_t end = i;
    std::uint64_t end_chars = chars;
    const bool crlf = i < size && end > begin && p[end - 1] == '\r';
    if (crlf) {
      --end;
      --end_chars;
    }
    const std::string_view line = text.substr(begin, end - begin);
    const std::string_view lead = line_lead(line);
    const bool fence = is_fence_line(lead);
    if (fence) in_fence = !in_fence;
    const bool heading_lead = !lead.empty() && lead[0] == '#';
    if (stats && ((holds & kEverything) || fence || heading_lead)) {
      count_line(line, lead, holds, *stats, scratch);
    }
    if (!in_fence && lead.empty()) {
      flush(n - 1);
      start_line = n + 1;
    } else {
      if (!buffered) {
        buffered = true;
        buffer_hints = 0;
        buffer_begin = begin;
        buffer_begin_chars = begin_chars;
        start_line = n;
      } else if (last_line_crlf) {
        buffer_has_crlf = true;
      }
      last_line_crlf = crlf;
      buffer_hints |= (heading_lead ? kHeadingLines : 0) | (holds & kAngles ? kAngleBrackets : 0) |
                      (holds & kStars ? kAsterisks : 0);
      buffer_end = end;
      buffer_end_chars = end_chars;
    }
    if (i >= size) break;
    ++i;
    ++chars;
    ++n;
  }
  doc.line_count = n;
  doc.characters = chars;
  flush(n);
  if (stats) {
    stats->characters = chars;
    // Every line with a character that is not white space, fenced or not, ends up in a block.
    stats->blank = doc.blocks.empty();
    finish_counts(*stats);
  }
}

}  // namespace

std::string_view line_lead(std::string_view line) {
  if (line.empty()) return line;
  const auto b = static_cast<unsigned char>(line[0]);
  if (b < 0x80 && !unicode::is_ascii_white_space(b)) return line;
  return unicode::trim_start(line);
}

ScannedDocument scan_markdown(std::string_view markdown, bool count_statistics) {
  ScannedDocument scanned;
  HashAndUtf8 hashed;
  scanned.split.text = markdown;
  split_lines(scanned.split, count_statistics ? &scanned.statistics : nullptr, hashed);
  scanned.fingerprint = format_fingerprint(hashed.hash);
  scanned.valid_utf8 = hashed.valid_utf8();
  return scanned;
}

}  // namespace quibex::outputs
