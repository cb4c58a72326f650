#pragma once

// The one pass over a knowledge package's Markdown: its lines (a carriage return before a line
// feed belongs to the line end), fences and source blocks with their line ranges, its
// characters, its fingerprint, whether it is valid UTF-8, and the structural counts of the
// quality report. Counts are of Unicode scalar values.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.hpp"

namespace quibex::outputs {

// Reserves room for `count` elements (or bytes) and offers the reserved room to large pages: a
// builder's buffers are written once from start to end, where small pages cost a first-touch
// fault every 4 KiB.
template <typename Buffer>
void reserve_in_large_pages(Buffer& buffer, std::size_t count) {
  buffer.reserve(count);
  platform::prefer_large_pages(buffer.data() + buffer.size(),
                               (buffer.capacity() - buffer.size()) * sizeof(buffer[0]));
}

// A line without its leading white space, as the fence, heading and blank tests see it.
std::string_view line_lead(std::string_view line);

// What the locator pass looks for in a block, as the scan found it: a line led by '#', a '<'
// (comment markers), a '*' (time labels).
enum BlockHints : std::uint8_t {
  kHeadingLines = 1,
  kAngleBrackets = 2,
  kAsterisks = 4,
  kAllHints = 7,
};

// One paragraph-like unit of the Markdown, in document order.
struct SourceBlock {
  std::string_view text;  // trimmed, never empty; a view into the split document's text/storage
  std::uint64_t characters = 0;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::uint32_t heading_path = 0;  // index into SplitDocument::heading_paths
  std::uint32_t locators = 0;      // index into SplitDocument::locator_sets
  std::uint8_t hints = kAllHints;
};

struct SplitDocument {
  std::string_view text;                 // the Markdown as given
  std::unique_ptr<std::string> storage;  // blocks that held a CRLF, rewritten with LF
  std::uint64_t line_count = 0;
  std::uint64_t characters = 0;  // of the whole text
  std::vector<SourceBlock> blocks;
  // Snapshots referenced by blocks; entry 0 of each is the empty list.
  std::vector<std::vector<std::string>> heading_paths{{}};
  std::vector<std::vector<std::string>> locator_sets{{}};
};

// Structural counts of a Markdown text used by the quality report.
struct TextStatistics {
  std::uint64_t characters = 0;
  std::uint64_t headings = 0;
  std::uint64_t images = 0;
  std::uint64_t links = 0;
  std::uint64_t tables = 0;
  std::uint64_t garbled_markers = 0;
  std::uint64_t fence_lines = 0;
  bool blank = true;  // the text trimmed is empty
};
// The Markdown split into blocks with text and line ranges, its fingerprint ("fnv1a32:" and
// eight lower-case hex digits of 32-bit FNV-1a over its bytes) and its counts, in one pass over
// the text, which also finds out whether it is valid UTF-8. When it is not, nothing but
// `valid_utf8` counts: repair the text and scan it again.
struct ScannedDocument {
  SplitDocument split;
  std::string fingerprint;
  TextStatistics statistics;
  bool valid_utf8 = true;
};
// Without `count_statistics` the counts are left at zero (the chunker alone needs none).
ScannedDocument scan_markdown(std::string_view markdown, bool count_statistics = true);

}  // namespace quibex::outputs
