/*
 * Cuts a document already split into blocks into chunks of bounded size, each able to start with a
 * tail of the one before and carrying its heading path and locators (page, sheet, slide, time).
 * The locator pass runs first and gives each block indexes into the document's shared lists of
 * heading paths and locator sets; planning then packs blocks into core chunks by those indexes,
 * and layout hands the chunks one by one to a sink. Text travels as views into the document, so
 * the document must outlive all of it. The planning arithmetic expects a normalized recipe.
 */
#include "outputs/knowledge_chunks.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "outputs/naming.hpp"
#include "support/unicode.hpp"

namespace quibex::outputs {

// The size is clamped first because the overlap limit depends on it: size 1000 with overlap 800
// gives overlap 500, and size 4000 with overlap 2000 gives 600. The lower bound of 400 also keeps
// the size from being zero, which the cutting loop needs to advance. Any strategy other than
// "headings" becomes "balanced".
ChunkRecipe normalize_chunk_recipe(const ChunkRecipe& recipe) {
  ChunkRecipe out = recipe;
  out.chunk_size = std::min<std::uint32_t>(std::max<std::uint32_t>(recipe.chunk_size, 400), 4000);
  out.chunk_overlap = std::min({recipe.chunk_overlap, out.chunk_size / 2, std::uint32_t{600}});
  out.chunk_strategy = recipe.chunk_strategy == "headings" ? "headings" : "balanced";
  return out;
}

// A path without a name component still gets a usable identity: its whole text as the file and
// "document" as the title. The format is lower-cased because the locator pass compares it with
// lower-case names.
SourceIdentity describe_source(const std::filesystem::path& source) {
  const PathName parts = split_path_name(source);
  SourceIdentity identity;
  identity.file = parts.has_name ? parts.file_name : path_text(source);
  identity.title = parts.has_name ? parts.stem : "document";
  identity.format = unicode::to_lower(parts.extension);
  return identity;
}

// Writes the number right-aligned over the zeros, so 7 gives "chunk-007", while 1234 starts at
// byte 6 and gives "chunk-1234". A 64-bit number has at most 20 digits, so 26 of the 32 bytes are
// the most ever used. The result is a view into `buffer` with no terminating zero.
std::string_view format_chunk_id(char (&buffer)[32], std::uint64_t index) {
  std::memcpy(buffer, "chunk-000", 9);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  const std::size_t width = std::max<std::size_t>(count, 3);
  std::memcpy(buffer + 6 + width - count, digits, count);
  return {buffer, 6 + width};
}

namespace {

const char* find_byte(std::string_view s, std::size_t from, char c) {
  // Also keeps an empty view, whose data may be null, away from memchr.
  if (from >= s.size()) return nullptr;
  return static_cast<const char*>(std::memchr(s.data() + from, c, s.size() - from));
}

}  // namespace

// Accepts one to six "#" followed by a space and some text; closing hashes are dropped, so "##
// Setup ##" is level 2 with the text "Setup". A line with nothing left after that is no heading.
// The returned text is a view into `line`.
std::optional<Heading> parse_heading(std::string_view line) {
  const std::string_view s = line_lead(line);
  std::size_t hashes = 0;
  while (hashes < s.size() && hashes < 7 && s[hashes] == '#') ++hashes;
  // Counting stops at seven, which is enough to tell a run that is too long from a valid six.
  if (hashes == 0 || hashes > 6) return std::nullopt;
  if (hashes >= s.size() || s[hashes] != ' ') return std::nullopt;
  std::string_view rest = unicode::trim(s.substr(hashes + 1));
  while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
  rest = unicode::trim_end(rest);
  if (rest.empty()) return std::nullopt;
  return Heading{static_cast<int>(hashes), rest};
}

// With no digit in the text both indexes end at its size, and the result is an empty view.
std::string_view first_digit_run(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && !(text[i] >= '0' && text[i] <= '9')) ++i;
  std::size_t j = i;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
  return text.substr(i, j - i);
}

// Markers are matched ASCII-case-insensitively on the original line. That equals searching the
// fully lower-cased line: the only non-ASCII characters that lower-case into ASCII letters are
// KELVIN SIGN (to "k", in no marker) and LATIN CAPITAL I WITH DOT (to "i" followed by a combining
// dot, which cannot continue "slide"), and lower-casing never creates or removes ASCII digits.
const std::vector<std::string_view> kPageMarkers = {
    "<!-- page number:", "<!-- page:", "<!-- \xE9\xA1\xB5\xE7\xA0\x81:"};
const std::vector<std::string_view> kSlideMarkers = {
    "<!-- slide number:", "<!-- slide:", "<!-- \xE5\xB9\xBB\xE7\x81\xAF\xE7\x89\x87:"};

// Markers are tried in list order, and the first one with a digit anywhere after it on the line
// wins: "<!-- Page: 12 -->" gives "12". A marker found without digits is passed over in favour of
// the next in the list.
std::optional<std::string_view> find_marker_number(std::string_view line,
                                                   const std::vector<std::string_view>& markers) {
  for (const std::string_view marker : markers) {
    std::size_t from = 0;
    while (const char* lt = find_byte(line, from, '<')) {
      const std::size_t at = static_cast<std::size_t>(lt - line.data());
      if (unicode::starts_with_ascii_ci(line.substr(at), marker)) {
        const std::string_view digits = first_digit_run(line.substr(at + marker.size()));
        if (!digits.empty()) return digits;
        break;  // only the marker's first occurrence counts
      }
      from = at + 1;
    }
  }
  return std::nullopt;
}

// Turns a bold bracketed range such as "**[00:10 -> 00:20]**" into "time:00:10 -> 00:20". Only the
// first "**[" on the line is considered, and the arrow is required so that other bold bracketed
// text is not taken for a time.
std::optional<std::string> parse_time_label(std::string_view line) {
  const auto open = line.find("**[");
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view after = line.substr(open + 3);
  const auto close = after.find("]**");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view label = unicode::trim(after.substr(0, close));
  if (label.find("\xE2\x86\x92") == std::string_view::npos &&
      label.find("->") == std::string_view::npos) {
    return std::nullopt;
  }
  return "time:" + std::string(label);
}

namespace {

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The values index the slots of the locator pass, and their order must stay the byte order of the
// prefixes: planning uses a single set as already sorted because of it.
enum LocatorKind { kPage = 0, kSheet = 1, kSlide = 2, kTime = 3 };

}  // namespace

// Headings and locators carry over from block to block, so a block without any of its own inherits
// the latest ones. Entry 0 of both `heading_paths` and `locator_sets` must exist before the call,
// since it stands for the state before the first heading or marker.
void collect_block_locators(SplitDocument& doc, std::string_view format) {
  const bool sheets = format == "xlsx" || format == "xls";
  std::vector<std::string_view> stack;
  // One current value per kind: a new page replaces the old page and leaves the sheet, slide and
  // time as they were.
  std::string slots[4];
  bool heading_changed = false;
  bool locators_changed = false;
  std::uint32_t heading_index = 0;
  std::uint32_t locator_index = 0;
  std::string scratch;

  auto set_locator = [&](LocatorKind kind, std::string_view prefix, std::string_view value) {
    scratch.assign(prefix);
    scratch.append(value);
    if (slots[kind] != scratch) {
      slots[kind] = scratch;
      locators_changed = true;
    }
  };

  for (SourceBlock& block : doc.blocks) {
    const std::string_view text = block.text;
    // A block without a heading line, a '<' or a '*' changes nothing.
    if (!(block.hints & kAllHints)) {
      block.heading_path = heading_index;
      block.locators = locator_index;
      continue;
    }
    const bool may_have_marker = block.hints & kAngleBrackets;
    const bool may_have_time = block.hints & kAsterisks;
    std::size_t pos = 0;
    while (true) {
      const char* nl = find_byte(text, pos, '\n');
      const std::size_t end = nl ? static_cast<std::size_t>(nl - text.data()) : text.size();
      const std::string_view line = text.substr(pos, end - pos);

      const std::string_view lead = line_lead(line);
      if (!lead.empty() && lead[0] == '#') {
        if (const auto heading = parse_heading(lead)) {
          const auto level = static_cast<std::size_t>(heading->level);
          // Shrinking forgets deeper headings and growing leaves empty entries for skipped levels.
          // After "# A" and "### C" the stack is A, empty, C; a following "## B" makes it A, B.
          stack.resize(level);
          stack[level - 1] = heading->text;
          heading_changed = true;
          const std::string_view t = heading->text;
          // The rest must be digits alone: "Page 12" sets the page, "Page 12 of 30" does not.
          if (unicode::starts_with_ascii_ci(t, "page ")) {
            const std::string_view rest = unicode::trim(t.substr(5));
            if (all_ascii_digits(rest)) set_locator(kPage, "page:", rest);
          }
          if (unicode::starts_with_ascii_ci(t, "slide ")) {
            const std::string_view rest = unicode::trim(t.substr(6));
            if (all_ascii_digits(rest)) set_locator(kSlide, "slide:", rest);
          }
          if (sheets && level <= 2) set_locator(kSheet, "sheet:", t);
        }
      }
      if (may_have_marker && find_byte(line, 0, '<')) {
        if (const auto page = find_marker_number(line, kPageMarkers)) {
          set_locator(kPage, "page:", *page);
        }
        if (const auto slide = find_marker_number(line, kSlideMarkers)) {
          set_locator(kSlide, "slide:", *slide);
        }
      }
      if (may_have_time && find_byte(line, 0, '*')) {
        if (auto time = parse_time_label(line)) set_locator(kTime, "", *time);
      }
      if (!nl) break;
      pos = end + 1;
    }

    if (heading_changed) {
      heading_changed = false;
      std::vector<std::string> path;
      for (const std::string_view entry : stack) {
        if (!entry.empty()) path.emplace_back(entry);
      }
      // Compared with the current path only, so consecutive blocks under one heading share an
      // entry, while a path that comes back later is stored again under a new index.
      if (path != doc.heading_paths[heading_index]) {
        doc.heading_paths.push_back(std::move(path));
        heading_index = static_cast<std::uint32_t>(doc.heading_paths.size() - 1);
      }
    }
    if (locators_changed) {
      locators_changed = false;
      std::vector<std::string> set;
      for (const std::string& slot : slots) {
        if (!slot.empty()) set.push_back(slot);
      }
      if (set != doc.locator_sets[locator_index]) {
        doc.locator_sets.push_back(std::move(set));
        locator_index = static_cast<std::uint32_t>(doc.locator_sets.size() - 1);
      }
    }
    // Assigned after the whole block has been read, so a block that opens with a heading belongs
    // to that heading, and with several headings or pages in one block the last one counts.
    block.heading_path = heading_index;
    block.locators = locator_index;
  }
}

namespace {

// `byte` must be the start of a character, since a multi-byte one is decoded from there.
bool white_space_at(std::string_view text, std::size_t byte) {
  const auto b = static_cast<unsigned char>(text[byte]);
  if (b < 0x80) return unicode::is_ascii_white_space(b);
  std::size_t len = 0;
  return unicode::is_white_space(unicode::decode_at(text, byte, len));
}

// Cuts a block into trimmed pieces of at most `size` characters, preferring to break after
// whitespace in the last 30 % of each window. With size 1000 the break is sought from 1000
// characters back to 701; with none there, the cut falls at 1000 even inside a word. `size` must
// be at least 1, or the loop would not advance.
void cut_block_into(const SourceBlock& block, std::uint32_t size, std::vector<SourceBlock>& out) {
  const std::string_view text = unicode::trim(block.text);
  const std::uint64_t n =
      text.size() == block.text.size() ? block.characters : unicode::count_chars(text);
  const std::uint64_t floor = std::uint64_t{size} * 7 / 10;
  // Emits text[from, to), which holds `chars` characters, trimmed.
  auto emit = [&](std::size_t from, std::size_t to, std::uint64_t chars) {
    const std::string_view span = text.substr(from, to - from);
    const std::string_view piece = unicode::trim(span);
    if (piece.empty()) return;
    const auto lead = static_cast<std::size_t>(piece.data() - span.data());
    const std::size_t trail_from = lead + piece.size();
    // The piece keeps the block's line range, heading path and locators, so every piece reports
    // the lines of the whole block.
    SourceBlock part = block;
    part.text = piece;
    // The count comes from subtracting the trimmed whitespace, which avoids counting the piece
    // itself again.
    part.characters =
        chars - (lead ? unicode::count_chars(span.substr(0, lead)) : 0) -
        (trail_from < span.size() ? unicode::count_chars(span.substr(trail_from)) : 0);
    out.push_back(part);
  };
  std::uint64_t a = 0;
  std::size_t byte_a = 0;
  while (a < n) {
    // A remainder that fits is emitted whole, with no search for a break.
    if (a + size >= n) {
      emit(byte_a, text.size(), n - a);
      break;
    }
    const std::size_t window_end = byte_a + unicode::advance_chars(text.substr(byte_a), size);
    // The break falls after the last whitespace at window position floor or later.
    std::size_t cut_byte = window_end;
    std::uint64_t cut_chars = size;
    std::size_t pos = window_end;
    for (std::uint64_t k = size; k > floor; --k) {
      const std::size_t start = unicode::previous_char_start(text, pos);
      if (white_space_at(text, start)) {
        cut_byte = pos;
        cut_chars = k;
        break;
      }
      pos = start;
    }
    emit(byte_a, cut_byte, cut_chars);
    a += cut_chars;
    byte_a = cut_byte;
  }
}

// Core chunks as lists of pieces (views into the document), so that a chunk's text is written
// once, straight to where it goes, overlap tail included.
struct PlannedChunk {
  // The pieces are the range of `part_count` entries from here in the plan's `parts`.
  std::size_t first_part = 0;
  std::size_t part_count = 0;
  std::size_t bytes = 0;
  std::uint64_t characters = 0;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::uint32_t heading_path = 0;
  // The union of the pieces' locator sets: one set as it is (index into the document's sets),
  // or several merged into `locators`.
  std::uint32_t locator_set = 0;
  // When set, `locator_set` keeps its default and must not be read as this chunk's set.
  bool merged = false;
  std::vector<std::string> locators;
};

// `parts` and `part_characters` run in parallel, and the chunks take consecutive ranges of them.
struct ChunkPlan {
  std::vector<std::string_view> parts;
  std::vector<std::uint64_t> part_characters;
  std::vector<PlannedChunk> chunks;
};

// Fills each chunk greedily until the next piece would push it over the size, counting two
// characters for the empty line between pieces. At size 1000 a chunk of 600 still takes a piece of
// 398, but one of 399 starts a new chunk.
ChunkPlan plan_core_chunks(const SplitDocument& doc, const ChunkRecipe& normalized) {
  const std::uint64_t size = normalized.chunk_size;
  // In "headings" mode a chunk must reach this length before a heading may end it (350 for size
  // 1000), so short sections are packed together.
  const std::uint64_t heading_threshold = size * 35 / 100;
  const bool by_headings = normalized.chunk_strategy == "headings";

  ChunkPlan plan;
  reserve_in_large_pages(plan.parts, doc.blocks.size() + 16);
  reserve_in_large_pages(plan.part_characters, doc.blocks.size() + 16);
  reserve_in_large_pages(plan.chunks, doc.text.size() / std::max<std::uint64_t>(size, 1) + 4);
  PlannedChunk current;
  std::vector<std::uint32_t> locator_ids;

  // Harmless when nothing is pending: no chunk is added, so every planned chunk has at least one
  // piece.
  auto flush = [&] {
    if (current.part_count > 0) {
      if (locator_ids.size() == 1) {
        // A set holds at most one locator of each kind, in kind order, which is also the byte
        // order of their prefixes ("page:", "sheet:", "slide:", "time:"): already sorted.
        current.locator_set = locator_ids[0];
      } else {
        current.merged = true;
        for (const std::uint32_t id : locator_ids) {
          for (const auto& locator : doc.locator_sets[id]) current.locators.push_back(locator);
        }
        // Sets from different blocks can repeat a locator, and sorting brings the copies together
        // for removal. The order is by bytes, so "page:10" comes before "page:2".
        std::sort(current.locators.begin(), current.locators.end());
        current.locators.erase(std::unique(current.locators.begin(), current.locators.end()),
                               current.locators.end());
      }
      plan.chunks.push_back(std::move(current));
    }
    current = PlannedChunk{};
    current.first_part = plan.parts.size();
    locator_ids.clear();
  };

  auto add_piece = [&](const SourceBlock& piece) {
    if (current.part_count > 0 && current.characters + 2 + piece.characters > size) flush();
    if (current.part_count == 0) {
      current.line_start = piece.line_start;
      current.heading_path = piece.heading_path;
    }
    current.line_end = piece.line_end;
    // The last piece with a non-empty path decides, so a chunk spanning two sections carries the
    // later heading.
    if (!doc.heading_paths[piece.heading_path].empty()) current.heading_path = piece.heading_path;
    if (locator_ids.empty() || locator_ids.back() != piece.locators) {
      locator_ids.push_back(piece.locators);
    }
    const bool first = current.part_count == 0;
    current.characters += (first ? 0 : 2) + piece.characters;
    current.bytes += (first ? 0 : 2) + piece.text.size();
    ++current.part_count;
    plan.parts.push_back(piece.text);
    plan.part_characters.push_back(piece.characters);
  };

  std::vector<SourceBlock> pieces;
  for (const SourceBlock& block : doc.blocks) {
    // Reads the first byte unchecked, so blocks must not be empty.
    if (by_headings && current.characters >= heading_threshold && block.text[0] == '#') {
      const auto h = parse_heading(block.text);
      if (h && h->level <= 3) flush();
    }
    // The pieces go through the same packing as whole blocks, so the first may join the open chunk
    // and the last may be followed by the next block.
    if (block.characters > size) {
      pieces.clear();
      cut_block_into(block, static_cast<std::uint32_t>(size), pieces);
      for (const SourceBlock& piece : pieces) add_piece(piece);
    } else {
      add_piece(block);
    }
  }
  flush();
  return plan;
}

std::span<const std::string_view> parts_of(const ChunkPlan& plan, const PlannedChunk& chunk) {
  return std::span(plan.parts).subspan(chunk.first_part, chunk.part_count);
}

void append_joined(std::string& out, std::span<const std::string_view> parts) {
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += "\n\n";
    out += parts[k];
  }
}

// Where `first` and `rest` joined by empty lines stand in `text` as they are: each lies in it and
// the next follows after exactly "\n\n". None when they do not.
std::optional<std::string_view> joined_in(std::string_view text, std::string_view first,
                                          std::span<const std::string_view> rest) {
  // Addresses are compared as integers because ordering pointers into unrelated buffers is
  // unspecified. The range check then tests the lower bound before subtracting, so nothing wraps.
  const auto base = reinterpret_cast<std::uintptr_t>(text.data());
  auto offset_of = [&](std::string_view part) -> std::optional<std::size_t> {
    const auto at = reinterpret_cast<std::uintptr_t>(part.data());
    if (at < base || at - base > text.size() || part.size() > text.size() - (at - base)) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(at - base);
  };
  const auto begin = offset_of(first);
  if (!begin) return std::nullopt;
  std::size_t end = *begin + first.size();
  for (const std::string_view part : rest) {
    const auto at = offset_of(part);
    if (!at || *at != end + 2 || text.substr(end, 2) != "\n\n") return std::nullopt;
    end = *at + part.size();
  }
  return text.substr(*begin, end - *begin);
}

// The overlap tail that the chunk after `previous` starts with. It is taken from the end of the
// previous core text, so only the last pieces that hold more than `overlap` characters are
// looked at (joined in `scratch` when the last one alone is too short).
std::string_view tail_after(std::string_view source, const ChunkPlan& plan,
                            const PlannedChunk& previous, std::uint32_t overlap,
                            std::string& scratch) {
  const std::size_t last = previous.first_part + previous.part_count - 1;
  std::size_t first = last;
  std::uint64_t characters = plan.part_characters[last];
  // Must go on until the pieces hold strictly more than `overlap` characters. With exactly that
  // many, overlap_tail would reach the start and return them whole, without moving on to a word
  // start as it does on the full core text. For overlap 200, pieces of 120 and 100 give 222 and
  // are enough.
  while (first > previous.first_part && characters <= overlap) {
    --first;
    characters += 2 + plan.part_characters[first];
  }
  if (first == last) return overlap_tail(plan.parts[last], overlap);
  const auto parts = std::span(plan.parts).subspan(first, last - first + 1);
  if (const auto joined = joined_in(source, parts[0], parts.subspan(1))) {
    return overlap_tail(*joined, overlap);
  }
  // The result then points into `scratch` and lasts only until it is next changed.
  scratch.clear();
  append_joined(scratch, parts);
  return overlap_tail(scratch, overlap);
}

}  // namespace

// Takes the last `overlap` characters, then moves forward to the next whitespace so that the tail
// tends to start at a word. The move is limited to 30 %: for overlap 200 it is at most 60
// characters, leaving at least 140 before trimming, and a longer unbroken run is entered in the
// middle.
std::string_view overlap_tail(std::string_view previous, std::uint32_t overlap) {
  // Walk back `overlap` characters; reaching the start first means the whole text is the tail.
  std::size_t k = previous.size();
  for (std::uint32_t counted = 0; counted < overlap; ++counted) {
    if (k == 0) return unicode::trim(previous);
    k = unicode::previous_char_start(previous, k);
  }
  if (k == 0) return unicode::trim(previous);
  const std::uint32_t forward = overlap * 3 / 10;
  for (std::uint32_t step = 0; step < forward && k < previous.size(); ++step) {
    std::size_t len = 0;
    if (unicode::is_white_space(unicode::decode_at(previous, k, len))) break;
    k += len;
  }
  return unicode::trim(previous.substr(k));
}

// Calls `sink` once per chunk, in order, and returns their number. One layout object is reused and
// its views and pointers reach into the local plan and `scratch`, so a sink must copy whatever it
// wants to keep.
std::size_t lay_out_chunks(const SplitDocument& document, const ChunkRecipe& normalized,
                           const std::function<void(const ChunkLayout&)>& sink) {
  ChunkPlan plan = plan_core_chunks(document, normalized);
  const std::uint32_t overlap = normalized.chunk_overlap;
  std::string scratch;
  ChunkLayout layout;
  layout.count = plan.chunks.size();
  for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
    const PlannedChunk& planned = plan.chunks[i];
    layout.index = i + 1;
    // Taken from the previous chunk's core pieces, not from its own tail, so overlaps do not pile
    // up from chunk to chunk.
    layout.tail = i > 0 && overlap > 0
                      ? tail_after(document.text, plan, plan.chunks[i - 1], overlap, scratch)
                      : std::string_view();
    layout.core_pieces = parts_of(plan, planned);
    layout.core_characters = planned.characters;
    layout.core_bytes = planned.bytes;
    layout.overlap_characters = unicode::count_chars(layout.tail);
    // The size limit holds for the core alone: at size 1000 and overlap 200 a chunk can reach 1202
    // characters, the tail and the empty line included.
    layout.characters = layout.tail.empty() ? planned.characters
                                            : layout.overlap_characters + 2 + planned.characters;
    layout.line_start = planned.line_start;
    layout.line_end = planned.line_end;
    layout.heading_path = &document.heading_paths[planned.heading_path];
    layout.locators =
        planned.merged ? &planned.locators : &document.locator_sets[planned.locator_set];
    layout.heading_path_id = planned.heading_path;
    layout.locator_set = planned.locator_set;
    layout.merged_locators = planned.merged;
    sink(layout);
  }
  return plan.chunks.size();
}

}  // namespace quibex::outputs
