#include "support/json_writer.hpp"

#include <gtest/gtest.h>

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
  w.u64(18446744073709551615u).i64(-3).f32(0.1f).boolean(false).null();
  w.begin_object().key("k").string("v").end_object();
  w.end_array();
  w.key("nested").begin_object().key("inner").strings({"a", "b"}).end_object();
  w.key("raw").raw_value(R"({"x":[1]})");
  w.key("pieces").begin_string().string_part("tail").string_part("\n\n");
  w.string_part("core \"q\"").end_string();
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
  for (int d = 0; d < kDepth; ++d) want += std::string(2 * d, ' ') + "[\n";
  want += std::string(2 * kDepth, ' ') + "7,\n" + std::string(2 * kDepth, ' ') + "8\n";
  for (int d = kDepth - 1; d >= 0; --d) want += std::string(2 * d, ' ') + "]" + (d ? "\n" : "");
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace quibex::json_out
