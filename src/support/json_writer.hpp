#pragma once

// Compact JSON text written straight into a growing buffer, for the records sent to the front
// end: no white space between tokens, keys in the order the writer emits them, text as UTF-8
// with only the standard escapes, floating point in the shortest form that reads back to the
// same value of its width, and non-finite numbers as null.
//
//   std::string out;
//   json_out::ObjectWriter obj(out);
//   obj.key("code").string(err.code);
//   if (err.diagnostics_key) obj.key("diagnostics_key").string(*err.diagnostics_key);
//   obj.close();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
void append_bool(std::string& out, bool value);
void append_null(std::string& out);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);
// Shortest form of the 32-bit value (0.1f is written 0.1); null when not finite.
void append_f32(std::string& out, float value);
// Shortest form of the 64-bit value; null when not finite.
void append_f64(std::string& out, double value);

// Writes one object: "{" on construction, "}" on close(). Each key() writes the separating
// comma when needed, then the key and ":"; the value follows through the returned writer or any
// append_* function / nested writer on the same buffer.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter& key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_string(out_, name);
    out_.push_back(':');
    return *this;
  }
  void string(std::string_view v) { append_string(out_, v); }
  void boolean(bool v) { append_bool(out_, v); }
  void null() { append_null(out_); }
  void u64(std::uint64_t v) { append_u64(out_, v); }
  void i64(std::int64_t v) { append_i64(out_, v); }
  void f32(float v) { append_f32(out_, v); }
  void f64(double v) { append_f64(out_, v); }
  // A text or null.
  void optional_string(const std::optional<std::string>& v) {
    if (v)
      string(*v);
    else
      null();
  }
  void close() { out_.push_back('}'); }
  std::string& buffer() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes one array: "[" on construction, "]" on close(); next() writes the separating comma.
class ArrayWriter {
 public:
  explicit ArrayWriter(std::string& out) : out_(out) { out_.push_back('['); }
  std::string& next() {
    if (!first_) out_.push_back(',');
    first_ = false;
    return out_;
  }
  void close() { out_.push_back(']'); }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace quibex::json_out
