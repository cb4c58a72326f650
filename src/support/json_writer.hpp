#pragma once

// JSON text written straight into a growing buffer: the records and payloads sent to the front
// end (compact), the knowledge package's manifest (two-space indentation) and its chunk lines.
// Keys come in the order the caller writes them; text is UTF-8 with only the standard escapes;
// floating point in the shortest form that reads back to the same value of its width, and
// non-finite numbers as null.
//
//   std::string out;
//   json_out::Writer w(out);
//   w.begin_object();
//   w.key("code").string(err.code);
//   if (err.diagnostics_key) w.key("diagnostics_key").string(*err.diagnostics_key);
//   w.end_object();

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::json_out {

// How U+0008 and U+000C are escaped: `standard` writes \b and \f; `unicode_bf` writes \u0008
// and \u000c (the form of the quoted texts in the strict parser's error messages).
enum class ShortEscapes { standard, unicode_bf };

// Appends `text` as a JSON string: '"' and '\' escaped, the characters below U+0020 as \n \r
// \t (and \b \f, see ShortEscapes) or \u00xx, every other byte as it is. Checks nothing: the
// result is valid JSON only when `text` is valid UTF-8.
void append_escaped(std::string& out, std::string_view text,
                    ShortEscapes short_escapes = ShortEscapes::standard);

// Appends `text` as a JSON string. Bytes that are not valid UTF-8 are written as U+FFFD (one
// for each byte that starts no valid sequence), so the output is always valid JSON.
void append_string(std::string& out, std::string_view text);

// A member name written in the program, checked when it is compiled: printable ASCII with nothing
// to escape, so that it goes into the text as it is.
class Name {
 public:
  template <std::size_t N>
  consteval Name(const char (&text)[N]) : size_(N + 3) {
    static_assert(N + 3 <= kRoom, "member name too long");
    quoted_[0] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') throw "not a plain member name";
      quoted_[i + 1] = text[i];
    }
    quoted_[N] = '"';
    quoted_[N + 1] = ':';
    quoted_[N + 2] = ' ';
  }
  // The name in quotes and a colon, with (`spaced`) or without a space after it.
  std::string_view quoted(bool spaced) const { return {quoted_, spaced ? size_ : size_ - 1}; }

 private:
  static constexpr std::size_t kRoom = 48;
  char quoted_[kRoom] = {};
  std::size_t size_;
};

// Writes values, arrays and objects one token after the other, placing the commas (and, with an
// indentation, the line breaks) itself. With `indent` 0 the text is compact: no white space
// between tokens. Otherwise every member and element goes on a line of its own, indented by
// `indent` spaces per level, keys are followed by ": ", empty arrays and objects are written []
// and {}, and nothing follows the last closing bracket. The caller pairs begin_* with end_*
// and gives each member's key before its value.
class Writer {
 public:
  explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  Writer& begin_object() { return open('{'); }
  Writer& end_object() { return close('}'); }
  Writer& begin_array() { return open('['); }
  Writer& end_array() { return close(']'); }

  Writer& key(const Name& name) {
    const std::string_view quoted = name.quoted(indent_ != 0);
    item(quoted.size(), [&](char* p) { return copy(p, quoted); });
    after_key_ = true;
    return *this;
  }
  // A member name that is not known when compiling; invalid UTF-8 is written as U+FFFD.
  Writer& key_text(std::string_view name);

  // A text; invalid UTF-8 is written as U+FFFD.
  Writer& string(std::string_view v);
  // A text already known to be valid UTF-8: escaped only.
  Writer& valid_string(std::string_view v);
  // A text or null.
  Writer& optional_string(const std::optional<std::string>& v) { return v ? string(*v) : null(); }
  Writer& strings(const std::vector<std::string>& values) {
    begin_array();
    for (const auto& v : values) string(v);
    return end_array();
  }
  // Texts known to be valid UTF-8, as an array.
  Writer& valid_strings(const std::vector<std::string>& values) {
    begin_array();
    for (const auto& v : values) valid_string(v);
    return end_array();
  }
  // A text value written in parts: begin_string(), then each part (valid UTF-8, escaped here),
  // then end_string().
  Writer& begin_string() {
    item(1, [](char* p) {
      *p = '"';
      return p + 1;
    });
    return *this;
  }
  Writer& string_part(std::string_view valid_text,
                      ShortEscapes short_escapes = ShortEscapes::standard);
  Writer& end_string() {
    out_ += '"';
    return *this;
  }

  Writer& u64(std::uint64_t v);
  Writer& i64(std::int64_t v);
  // Shortest form of the 32-bit value (0.1f is written 0.1); null when not finite.
  Writer& f32(float v);
  // Shortest form of the 64-bit value; null when not finite.
  Writer& f64(double v);
  Writer& boolean(bool v) { return raw_value(v ? "true" : "false"); }
  Writer& null() { return raw_value("null"); }
  // A value that is already JSON text, copied as it is.
  Writer& raw_value(std::string_view json) {
    item(json.size(), [&](char* p) { return copy(p, json); });
    return *this;
  }

  std::string& buffer() { return out_; }

 private:
  // Appends at most `max` bytes that `write(at)` writes, returning where it stopped.
  template <typename Write>
  void append(std::size_t max, Write&& write) {
    // The size is worked out here: the one handed to the callback can be the new capacity.
    const std::size_t old = out_.size();
    out_.resize_and_overwrite(old + max, [&](char* base, std::size_t) {
      return static_cast<std::size_t>(write(base + old) - base);
    });
  }
  // An item: whatever comes before it (nothing right after a key, else the comma after the
  // previous item and, indented, a line break and the indentation), then what `write` writes.
  template <typename Write>
  void item(std::size_t max, Write&& write) {
    const bool after_key = after_key_;
    const bool first = first_;
    after_key_ = false;
    first_ = false;
    if (after_key) return append(max, write);
    append(max + 2 + indentation(), [&](char* p) {
      if (!first) *p++ = ',';
      if (indent_ && depth_ > 0) p = line_break(p);
      return write(p);
    });
  }
  std::size_t indentation() const { return static_cast<std::size_t>(depth_ * indent_); }
  char* line_break(char* p) const {
    *p++ = '\n';
    for (std::size_t k = indentation(); k > 0; --k) *p++ = ' ';
    return p;
  }
  // Copies without a library call for the short pieces that make up most of the output.
  static char* copy(char* to, std::string_view s) {
    const char* from = s.data();
    const std::size_t n = s.size();
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
    return to + n;
  }
  Writer& open(char c) {
    item(1, [c](char* p) {
      *p = c;
      return p + 1;
    });
    ++depth_;
    first_ = true;
    return *this;
  }
  Writer& close(char c) {
    --depth_;
    const bool empty = first_;
    first_ = false;
    append(2 + indentation(), [&](char* p) {
      if (indent_ && !empty) p = line_break(p);
      *p = c;
      return p + 1;
    });
    return *this;
  }

  std::string& out_;
  int indent_;
  int depth_ = 0;
  bool first_ = true;
  bool after_key_ = false;
};

// Writes `items` as an array, each element by `write_one(w, item)`.
template <typename T, typename WriteOne>
void write_array(Writer& w, const std::vector<T>& items, WriteOne write_one) {
  w.begin_array();
  for (const auto& item : items) write_one(w, item);
  w.end_array();
}

// The compact text that `write(w)` writes, in a buffer of its own.
template <typename Write>
std::string compact_text(Write write) {
  std::string out;
  out.reserve(128);
  Writer w(out);
  write(w);
  return out;
}

}  // namespace quibex::json_out
