/*
 * Checks how strict_json turns JSON into C++ structs, and the exact error texts it gives when it
 * refuses. Each struct in testrec comes with a describe_record overload that lists its JSON keys,
 * the members they fill and whether they may be absent. Input takes one of two paths: parse_value
 * builds a nlohmann::json that read<T> then converts, or read_text<T> goes from the text to the
 * struct and adds line and column to its errors. A record may be written as an object, matched by
 * key, or as an array, matched by position, and the tests exercise both forms.
 */
#include "support/strict_json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sj = quibex::strict_json;

namespace testrec {

struct Rag {
  std::uint32_t chunk_size = 0;
  std::uint32_t chunk_overlap = 0;
  std::string chunk_strategy;
  bool include_manifest = false;
};
// The overload sits in the struct's own namespace, where argument-dependent lookup on
// type_tag<Rag> can find it.
inline auto describe_record(sj::type_tag<Rag>) {
  using namespace sj;
  // The order of the fields is part of the behaviour: it gives the positions in the array form and
  // decides which missing key is reported first. The name RagSettings, not the C++ name, appears
  // in messages.
  return record<Rag>("RagSettings", required("chunkSize", &Rag::chunk_size),
                     required("chunkOverlap", &Rag::chunk_overlap),
                     required("chunkStrategy", &Rag::chunk_strategy),
                     required("includeManifest", &Rag::include_manifest));
}

struct Cleanup {
  std::string method;
  std::map<std::string, bool> rules;
};
inline auto describe_record(sj::type_tag<Cleanup>) {
  using namespace sj;
  // A defaulted field may be left out, by key or at the end of an array, but an explicit null is
  // still refused as not being a map.
  return record<Cleanup>("CleanupOptions", required("method", &Cleanup::method),
                         defaulted("rules", &Cleanup::rules));
}

// The member initialisers are the defaults: reading ["en"] sets locale and leaves extract_images
// true and size 1200.
struct Settings {
  std::string locale = "zh-CN";
  bool extract_images = true;
  std::uint32_t size = 1200;
};
inline auto describe_record(sj::type_tag<Settings>) {
  using namespace sj;
  return record<Settings>("Settings", defaulted("locale", &Settings::locale),
                          defaulted("extract_images", &Settings::extract_images),
                          defaulted("size", &Settings::size));
}

struct Inner {
  std::int64_t delta = 0;
  double speed = 0;
};
inline auto describe_record(sj::type_tag<Inner>) {
  using namespace sj;
  return record<Inner>("Inner", required("delta", &Inner::delta), required("speed", &Inner::speed));
}

struct Outer {
  std::optional<std::string> note;
  std::vector<Inner> items;
  std::optional<std::vector<std::string>> models;
};
inline auto describe_record(sj::type_tag<Outer>) {
  using namespace sj;
  // An optional field accepts null, and its key may be absent. Unlike a defaulted one, it must
  // still have its element in the array form.
  return record<Outer>("Outer", optional("note", &Outer::note), required("items", &Outer::items),
                       optional("models", &Outer::models));
}

}  // namespace testrec

using testrec::Cleanup;
using testrec::Outer;
using testrec::Rag;
using testrec::Settings;

namespace {

// Gives <ok> for a successful read, so that input accepted by mistake shows up as a readable
// mismatch in EXPECT_EQ.
template <typename T>
std::string error_of(const nlohmann::json& j) {
  auto r = sj::read<T>(j);
  return r ? std::string("<ok>") : r.error();
}
// The same for the direct path from text, whose messages end with a line and column.
template <typename T>
std::string error_of_text(std::string_view text) {
  auto r = sj::read_text<T>(text);
  return r ? std::string("<ok>") : r.error();
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed parse is recorded
// with EXPECT_TRUE and the test goes on with a JSON null.
nlohmann::json parsed(std::string_view text) {
  auto v = sj::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : nlohmann::json();
}

}  // namespace

TEST(StrictJson, U32FieldAcceptsOnlyIntegersInRange) {
  struct Case {
    const char* value;
    const char* error;  // nullptr: accepted
  };
  // The spelling of a number settles its kind: -0, a fraction, an exponent or an integer beyond 64
  // bits counts as floating point, which a u32 field refuses even when the value is whole. An
  // integer outside the range, such as 4294967296, keeps its kind and is therefore an invalid
  // value, not an invalid type.
  const Case cases[] = {
      {"0", nullptr},
      {"4294967295", nullptr},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"-0", "invalid type: floating point `-0.0`, expected u32"},
      {"1200.0", "invalid type: floating point `1200.0`, expected u32"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u32"},
      {"\"5\"", "invalid type: string \"5\", expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"[]", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected u32"},
  };
  for (const Case& c : cases) {
    // The tested value comes first and the other fields are valid, so it is the only possible
    // error and its column is the same in every case.
    std::string text = std::string(R"({"chunkSize":)") + c.value +
                       R"(,"chunkOverlap":1,"chunkStrategy":"x","includeManifest":true})";
    auto from_value = sj::read<Rag>(parsed(text));
    auto from_text = sj::read_text<Rag>(text);
    if (c.error == nullptr) {
      ASSERT_TRUE(from_value.has_value()) << c.value << ": " << from_value.error();
      ASSERT_TRUE(from_text.has_value()) << c.value << ": " << from_text.error();
      // std::stoull is wide enough for 4294967295 even where long has 32 bits.
      EXPECT_EQ(from_value->chunk_size, std::stoull(c.value));
    } else {
      ASSERT_FALSE(from_value.has_value()) << c.value;
      EXPECT_EQ(from_value.error(), c.error);
      ASSERT_FALSE(from_text.has_value()) << c.value;
      // Text errors add where the value starts: column 14 is just after {"chunkSize":
      EXPECT_EQ(from_text.error(), std::string(c.error) + " at line 1 column 14");
    }
  }
}

TEST(StrictJson, ObjectFormByKey) {
  // Unknown keys are skipped whatever they hold, and case counts: ChunkSize is just another
  // unknown key and leaves chunkSize at 0.
  auto rag = sj::read<Rag>(parsed(
      R"({"includeManifest":false,"extra":[1,{"x":null}],"chunkStrategy":"headings",)"
      R"("chunkOverlap":4294967295,"chunkSize":0,"ChunkSize":"ignored"})"));
  ASSERT_TRUE(rag.has_value()) << rag.error();
  EXPECT_EQ(rag->chunk_size, 0u);
  EXPECT_EQ(rag->chunk_overlap, 4294967295u);
  EXPECT_EQ(rag->chunk_strategy, "headings");
  EXPECT_FALSE(rag->include_manifest);

  // The first missing key in declaration order is reported.
  EXPECT_EQ(error_of<Rag>(parsed(R"({"chunkOverlap":1,"chunkStrategy":"b"})")),
            "missing field `chunkSize`");
  EXPECT_EQ(error_of<Rag>(parsed(R"({"chunkSize":1,"chunkOverlap":1,"chunkStrategy":"b"})")),
            "missing field `includeManifest`");
  // A parsed value is visited in ascending key order: chunkOverlap before chunkSize.
  EXPECT_EQ(error_of<Rag>(parsed(R"({"chunkSize":true,"chunkOverlap":"x"})")),
            "invalid type: string \"x\", expected u32");
  // Text is visited in the order written.
  EXPECT_EQ(error_of_text<Rag>(R"({"chunkSize":true,"chunkOverlap":"x"})"),
            "invalid type: boolean `true`, expected u32 at line 1 column 14");
  // Type errors come before missing fields.
  EXPECT_EQ(error_of<Rag>(parsed(R"({"chunkStrategy":null})")),
            "invalid type: null, expected a string");
}

TEST(StrictJson, ArrayFormByPosition) {
  auto rag = sj::read<Rag>(parsed(R"([1200,120,"balanced",true])"));
  ASSERT_TRUE(rag.has_value()) << rag.error();
  EXPECT_EQ(rag->chunk_overlap, 120u);
  EXPECT_TRUE(rag->include_manifest);

  // A short array is reported against the struct with its full field count, a long one against the
  // array with the length it really has.
  EXPECT_EQ(error_of<Rag>(parsed(R"([1200,120,"balanced"])")),
            "invalid length 3, expected struct RagSettings with 4 elements");
  EXPECT_EQ(error_of<Rag>(parsed("[]")),
            "invalid length 0, expected struct RagSettings with 4 elements");
  EXPECT_EQ(error_of<Rag>(parsed(R"([1200,120,"balanced",true,5])")),
            "invalid length 5, expected fewer elements in array");
  // An element of the wrong kind is found before the surplus.
  EXPECT_EQ(error_of<Rag>(parsed(R"(["1200",120,"balanced",true,5])")),
            "invalid type: string \"1200\", expected u32");

  // Here "rules" is the value of method, the first position, and not a key; the field rules then
  // falls back to an empty map.
  auto cleanup = sj::read<Cleanup>(parsed(R"(["rules"])"));
  ASSERT_TRUE(cleanup.has_value()) << cleanup.error();
  EXPECT_EQ(cleanup->method, "rules");
  EXPECT_TRUE(cleanup->rules.empty());
  // The message counts defaulted fields too: it says 2 elements, although one is enough to
  // succeed.
  EXPECT_EQ(error_of<Cleanup>(parsed("[]")),
            "invalid length 0, expected struct CleanupOptions with 2 elements");
  EXPECT_EQ(error_of<Cleanup>(parsed(R"(["a",{},1])")),
            "invalid length 3, expected fewer elements in array");

  // Every field defaulted: a short array defaults the rest, a long one fails.
  auto s = sj::read<Settings>(parsed(R"(["en"])"));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->locale, "en");
  EXPECT_TRUE(s->extract_images);
  EXPECT_EQ(s->size, 1200u);
  EXPECT_EQ(error_of<Settings>(parsed(R"(["en",true,1,2])")),
            "invalid length 4, expected fewer elements in array");
}

TEST(StrictJson, OtherKindsAreNotRecords) {
  // For a value that is neither object nor array the message ends at the struct's name, without an
  // element count.
  EXPECT_EQ(error_of<Rag>(parsed(R"("text")")),
            "invalid type: string \"text\", expected struct RagSettings");
  EXPECT_EQ(error_of<Rag>(parsed("12")), "invalid type: integer `12`, expected struct RagSettings");
  EXPECT_EQ(error_of<Cleanup>(parsed("null")), "invalid type: null, expected struct CleanupOptions");
}

TEST(StrictJson, MapOfBooleans) {
  auto ok = sj::read<Cleanup>(parsed(R"({"method":"rules","rules":{"b":false,"a":true}})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->rules, (std::map<std::string, bool>{{"a", true}, {"b", false}}));
  EXPECT_EQ(error_of<Cleanup>(parsed(R"({"method":"x","rules":null})")),
            "invalid type: null, expected a map");
  EXPECT_EQ(error_of<Cleanup>(parsed(R"({"method":"x","rules":{"a":"true"}})")),
            "invalid type: string \"true\", expected a boolean");
  // The key Method does not match method, so the required field counts as missing.
  EXPECT_EQ(error_of<Cleanup>(parsed(R"({"rules":{},"Method":"x"})")), "missing field `method`");
}

TEST(StrictJson, OptionalListsAndNestedRecords) {
  // The list mixes both forms: the second item, [7,2.5], is an Inner by position. The integer 1 is
  // accepted for speed, since a double field takes whole numbers as well.
  auto o = sj::read<Outer>(parsed(R"({"items":[{"delta":-5,"speed":1},[7,2.5]],"models":null})"));
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_FALSE(o->note.has_value());
  EXPECT_FALSE(o->models.has_value());
  ASSERT_EQ(o->items.size(), 2u);
  EXPECT_EQ(o->items[0].delta, -5);
  EXPECT_EQ(o->items[1].speed, 2.5);

  // An empty list is a value of its own and must not collapse into the nullopt that null gives.
  auto with = sj::read<Outer>(parsed(R"({"note":"n","items":[],"models":[]})"));
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(with->note, "n");
  ASSERT_TRUE(with->models.has_value());
  EXPECT_TRUE(with->models->empty());

  // An optional field must still be present in the array form.
  EXPECT_EQ(error_of<Outer>(parsed(R"([null,[]])")),
            "invalid length 2, expected struct Outer with 3 elements");
  EXPECT_TRUE(sj::read<Outer>(parsed(R"([null,[],null])")).has_value());
  // Errors inside nested records and lists fail the whole record.
  EXPECT_EQ(error_of<Outer>(parsed(R"({"items":[{"delta":1}]})")), "missing field `speed`");
  // The messages name the innermost mismatch and give no path to it, so neither items nor delta
  // appears.
  EXPECT_EQ(error_of<Outer>(parsed(R"({"items":[{"delta":1.5,"speed":0}]})")),
            "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(error_of<Outer>(parsed(R"({"items":[],"models":["a",1]})")),
            "invalid type: integer `1`, expected a string");
  // 9223372036854775808 is one more than the largest i64 but still fits an unsigned 64-bit
  // integer, so it is reported as an integer out of range and not as floating point.
  EXPECT_EQ(error_of<Outer>(parsed(R"({"items":[{"delta":9223372036854775808,"speed":0}]})")),
            "invalid value: integer `9223372036854775808`, expected i64");
}

TEST(StrictJson, TextReadingRules) {
  // All fields of Settings are defaulted, so {} and [] suffice and no case can fail for a missing
  // field. The faults placed under x, a key Settings does not have, show that a skipped value is
  // still checked in full.
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // Columns count from 1 and name the byte where reading breaks off: in {"x":01} that is the 1
  // after the zero, column 7. Some errors point at the start of the offending item instead: 1e999
  // is reported at column 6, where the number begins, and a lone surrogate at the backslash of its
  // escape. At the end of the input the column is one past the last byte, so [1 gives column 3.
  const Case cases[] = {
      {"{}\n", nullptr},
      {" [ ] ", nullptr},
      {R"({"x":1,"x":{"deep":[null]},"locale":"en"})", nullptr},  // unknown keys may repeat
      {"", "EOF while parsing a value at line 1 column 1"},
      {" \n\t", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "byte-order mark not allowed at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {R"({"locale":"en","locale":"en"})", "duplicate field `locale` at line 1 column 25"},
      {R"({"locale":null})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"size":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 9"},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":[1,})", "expected value at line 1 column 9"},
      {R"({"x":nul})", "expected value at line 1 column 9"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1e999})", "number out of range at line 1 column 6"},
      {R"({x:1})", "key must be a string at line 1 column 2"},
      {R"({"x" 1})", "expected `:` at line 1 column 6"},
      {R"({"x":1 "y":2})", "expected `,` or `}` at line 1 column 8"},
      {"{\"x\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"x\":\"\xC3\x28\"}", "invalid UTF-8 in string at line 1 column 7"},
      {"{\"x\":\"\xED\xA0\x80\"}", "invalid UTF-8 in string at line 1 column 7"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":"\ud800"})", "lone leading surrogate in \\u escape at line 1 column 7"},
      {R"({"x":"\udc00"})", "lone trailing surrogate in \\u escape at line 1 column 7"},
      {R"({"x":"abc)", "EOF while parsing a string at line 1 column 10"},
      {R"([1)", "EOF while parsing a list at line 1 column 3"},
  };
  for (const Case& c : cases) {
    auto r = sj::read_text<Settings>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(StrictJson, ParseValueKeepsNumberKindsAndDecodesStrings) {
  // With parse_value the last of two equal keys wins, whereas read_text refuses a known field
  // given twice. The first a is overwritten here, so -0 gets a check of its own below.
  auto v = sj::parse_value(R"({"a":-0,"b":1.0,"c":-3,"d":3,"a":"last","s":"\u00e9\ud83d\ude00\n\/"})");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)["a"], "last");
  // A whole number written with a fraction stays floating point, which is what lets read refuse
  // 1200.0 for a u32 field after parsing.
  EXPECT_TRUE((*v)["b"].is_number_float());
  EXPECT_TRUE((*v)["c"].is_number_integer());
  EXPECT_TRUE((*v)["d"].is_number_unsigned());
  EXPECT_EQ((*v)["s"], "\xC3\xA9\xF0\x9F\x98\x80\n/");
  auto zero = sj::parse_value("-0");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->is_number_float());
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(zero->get<double>()));

  // One level more than allowed, with matching closing brackets so that depth is the only fault.
  // Column 129 in the message is the first bracket too many under a limit of 128 and has to follow
  // kMaxDepth if that changes.
  std::string deep(sj::kMaxDepth + 1, '[');
  deep += std::string(sj::kMaxDepth + 1, ']');
  auto too_deep = sj::parse_value(deep);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 129");
  // Exactly kMaxDepth levels must still pass, which fixes the limit from the other side.
  std::string ok(sj::kMaxDepth, '[');
  ok += std::string(sj::kMaxDepth, ']');
  EXPECT_TRUE(sj::parse_value(ok).has_value());
}
