/*
 * Pins the exact bytes that the JSON writer and its string escaper append to a std::string. A
 * Writer is bound to an output string and an indent width, and its calls chain; the same sequence
 * of calls gives the compact form with indent 0 and the pretty one with indent 2. The escaper is
 * also called directly, without a Writer, to check invalid UTF-8 and the two escape styles.
 * Expected texts are spelled out or built up by hand, so a change of a single space or digit fails
 * here.
 */
#include "support/json_writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quibex::json_out {
namespace {

// One document written through every kind of token, compact and indented.
std::string sample(int indent) {
  std::string out;
  Writer w(out, indent);
  w.begin_object();
  w.key("empty_list").begin_array().end_array();
  w.key("empty_object").begin_object().end_object();
  w.key("list").begin_array();
  // 0.1f must come out as 0.1, the shortest text that reads back as the same float, and the
  // largest 64-bit value must keep all its digits.
  w.u64(18446744073709551615u).i64(-3).f32(0.1f).boolean(false).null();
  w.begin_object().key("k").string("v").end_object();
  w.end_array();
  w.key("nested").begin_object().key("inner").strings({"a", "b"}).end_object();
  // Raw text is copied as it stands: the indented form still shows {"x":[1]} on one line.
  w.key("raw").raw_value(R"({"x":[1]})");
  // The parts between begin_string and end_string form one string value: each part is escaped,
  // while the quotes and the comma belong to the whole.
  w.key("pieces").begin_string().string_part("tail").string_part("\n\n");
  w.string_part("core \"q\"").end_string();
  // Neither \xFF nor a \xC3 without its continuation byte is valid UTF-8, so each becomes U+FFFD
  // (EF BF BD), in a key as in a value.
  w.key_text("bad \xFF").string("a\xC3");
  w.end_object();
  return out;
}

TEST(JsonWriter, CompactAndIndentedForms) {
  EXPECT_EQ(sample(0),
            "{\"empty_list\":[],\"empty_object\":{},\"list\":[18446744073709551615,-3,0.1,false,"
            "null,{\"k\":\"v\"}],\"nested\":{\"inner\":[\"a\",\"b\"]},\"raw\":{\"x\":[1]},"
            "\"pieces\":\"tail\\n\\ncore \\\"q\\\"\",\"bad \xEF\xBF\xBD\":\"a\xEF\xBF\xBD\"}");
  EXPECT_EQ(sample(2),
            "{\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"list\": [\n"
            "    18446744073709551615,\n"
            "    -3,\n"
            "    0.1,\n"
            "    false,\n"
            "    null,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"inner\": [\n"
            "      \"a\",\n"
            "      \"b\"\n"
            "    ]\n"
            "  },\n"
            "  \"raw\": {\"x\":[1]},\n"
            "  \"pieces\": \"tail\\n\\ncore \\\"q\\\"\",\n"
            "  \"bad \xEF\xBF\xBD\": \"a\xEF\xBF\xBD\"\n"
            "}");
}

TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
  struct Case {
    void (*write)(Writer&);
    const char* text;
  };
  const Case cases[] = {
      {[](Writer& w) { w.null(); }, "null"},
      {[](Writer& w) { w.valid_string("\xE4\xB8\xAD\t"); }, "\"\xE4\xB8\xAD\\t\""},
      {[](Writer& w) { w.optional_string(std::nullopt); }, "null"},
      {[](Writer& w) { w.begin_array().end_array(); }, "[]"},
      {[](Writer& w) { w.begin_object().end_object(); }, "{}"},
  };
  for (const auto& c : cases) {
    // One expected text serves both indents, because an empty container must not break the line
    // and a top-level scalar has nothing to indent.
    for (const int indent : {0, 2}) {
      std::string out;
      Writer w(out, indent);
      c.write(w);
      EXPECT_EQ(out, c.text) << indent;
    }
  }
}

// Deeper than the prepared run of spaces goes.
TEST(JsonWriter, DeepNestingKeepsIndenting) {
  std::string out;
  Writer w(out, 2);
  constexpr int kDepth = 40;
  for (int d = 0; d < kDepth; ++d) w.begin_array();
  w.u64(7).u64(8);
  for (int d = 0; d < kDepth; ++d) w.end_array();
  std::string want;
  // The bracket opened at depth d stands after 2 * d spaces, so the innermost is at 78 and the
  // numbers at 80.
  for (int d = 0; d < kDepth; ++d) want += std::string(2 * d, ' ') + "[\n";
  want += std::string(2 * kDepth, ' ') + "7,\n" + std::string(2 * kDepth, ' ') + "8\n";
  // The outermost bracket (d == 0) ends the document, and no newline follows it.
  for (int d = kDepth - 1; d >= 0; --d) want += std::string(2 * d, ' ') + "]" + (d ? "\n" : "");
  EXPECT_EQ(out, want);
}

TEST(JsonWriter, TextEscapesAndNumbers) {
  std::string s;
  json_out::append_string(s, "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(
      s, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"");
  s.clear();
  // Invalid UTF-8 (a lone continuation byte, a truncated sequence, an encoded surrogate).
  json_out::append_string(s,
                          "a\x80"
                          "b\xE4\xB8"
                          "c\xED\xA0\x80");
  // Each byte that cannot be decoded gets a replacement of its own: two for E4 B8, three for ED A0
  // 80.
  EXPECT_EQ(s,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD"
            "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");

  struct F32Case {
    float v;
    const char* text;
  };
  // JSON has no infinity or NaN, so both become null.
  for (auto [v, text] :
       {F32Case{0.1f, "0.1"}, F32Case{1.0f, "1"}, F32Case{0.0f, "0"}, F32Case{0.333f, "0.333"},
        F32Case{1e-7f, "1e-07"}, F32Case{std::numeric_limits<float>::infinity(), "null"},
        F32Case{std::numeric_limits<float>::quiet_NaN(), "null"}}) {
    std::string out;
    json_out::Writer(out).f32(v);
    EXPECT_EQ(out, text);
  }
  struct F64Case {
    double v;
    const char* text;
  };
  // The same 0.1f widened to double needs 17 digits, since the shortest text is sought for a
  // double here.
  for (auto [v, text] :
       {F64Case{0.1, "0.1"}, F64Case{static_cast<double>(0.1f), "0.10000000149011612"},
        F64Case{1234.5, "1234.5"}, F64Case{-std::numeric_limits<double>::infinity(), "null"},
        F64Case{std::numeric_limits<double>::quiet_NaN(), "null"}}) {
    std::string out;
    json_out::Writer(out).f64(v);
    EXPECT_EQ(out, text);
  }
}

// The escaper skips whole sixteen- and eight-byte blocks; a byte to escape must be found at every
// offset of a block and at the ragged end, in both escape styles.
TEST(JsonWriter, EscapesAtEveryPositionOfAWord) {
  struct Case {
    char byte;
    // The two styles differ only for \b and \f.
    std::string standard, unicode_bf;
  };
  const Case cases[] = {
      {'"', "\\\"", "\\\""},
      {'\\', "\\\\", "\\\\"},
      {'\b', "\\b", "\\u0008"},
      {'\f', "\\f", "\\u000c"},
      {'\n', "\\n", "\\n"},
      {'\r', "\\r", "\\r"},
      {'\t', "\\t", "\\t"},
      {'\0', "\\u0000", "\\u0000"},
      {'\x1f', "\\u001f", "\\u001f"},
      {'\x7f', "\x7f", "\x7f"},
      {' ', " ", " "},
  };
  const std::string tail = "\xE4\xB8\xAD-mid-\xC3\xA9";
  for (const auto& c : cases) {
    // Offsets 0 to 39 cover two sixteen-byte blocks and the eight bytes after them.
    for (std::size_t at = 0; at < 40; ++at) {
      const std::string before(at, 'x');
      const std::string text = before + c.byte + tail;
      std::string standard, unicode_bf;
      json_out::append_escaped(standard, text);
      json_out::append_escaped(unicode_bf, text, json_out::ShortEscapes::unicode_bf);
      EXPECT_EQ(standard, "\"" + before + c.standard + tail + "\"") << int(c.byte) << " at " << at;
      EXPECT_EQ(unicode_bf, "\"" + before + c.unicode_bf + tail + "\"")
          << int(c.byte) << " at " << at;
    }
  }
}

}  // namespace
}  // namespace quibex::json_out
