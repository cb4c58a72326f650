/*
 * Pins down how an AppConfig is read from text and from ready JSON values, and how it is written
 * back. parse_config_file takes raw text and its errors end in a line and column, while
 * strict_json::read takes a parsed value and words its errors the same way without a position.
 * Fields that the input leaves out keep their defaults, so expectations are often built by
 * changing a few fields of a fresh AppConfig and comparing whole records. The writers come last,
 * and reading the reply back ties both directions together. The tests share no mutable state and
 * need no order.
 */
#include "settings/app_config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "unit/settings/expected_texts.hpp"

namespace quibex {
namespace {

TEST(AppConfigDefaults, EveryKeyHasItsDefault) {
  const AppConfig c = default_config();
  EXPECT_EQ(c.locale, "zh-CN");
  EXPECT_EQ(c.llm_mode, "off");
  EXPECT_EQ(c.api_type, "openai_compat");
  EXPECT_TRUE(c.local_base_url.starts_with("http://127.0.0.1:11434"));
  EXPECT_TRUE(c.api_base_url.starts_with("https://") && c.api_base_url.ends_with("/v1"));
  EXPECT_EQ(c.api_key, "");
  EXPECT_EQ(c.audio_model, "base");
  EXPECT_EQ(c.output_rule, "next_to_source");
  EXPECT_EQ(c.output_profile, "standard");
  EXPECT_EQ(c.rag_chunk_size, 1200u);
  EXPECT_EQ(c.rag_chunk_overlap, 120u);
  EXPECT_EQ(c.rag_chunk_strategy, "balanced");
  EXPECT_EQ(c.naming_template, "{stem}");
  EXPECT_EQ(c.naming_case, "keep");
  // Of the six booleans exactly extract_images and rag_include_manifest default to true.
  EXPECT_TRUE(c.extract_images);
  EXPECT_TRUE(c.rag_include_manifest);
  EXPECT_FALSE(c.api_key_configured || c.cleanup_seen || c.llm_conversion || c.open_after_convert);
  // Comparing the whole reply also covers cleanup_model, conversion_model and output_folder, which
  // have no expectation of their own above, and fixes the order of the fields. A changed default
  // therefore has to be changed in kDefaultReply too.
  EXPECT_EQ(*config_to_json(c), testing::kDefaultReply);
}

TEST(AppConfigFieldIndex, MatchesExactNamesOnly) {
  const auto record = describe_record(strict_json::type_tag<AppConfig>{});
  EXPECT_EQ(record.kFieldCount, kAppConfigFieldCount);
  EXPECT_EQ(record.find("locale"), 0u);
  EXPECT_EQ(record.find("api_key_configured"), 6u);
  // Indexes follow declaration order from 0, so the last of the 23 fields is 22. The array form of
  // the record relies on the same positions.
  EXPECT_EQ(record.find("open_after_convert"), 22u);
  // A miss is reported as kFieldCount, one past the last valid index, so callers must compare with
  // it before using the result. Letter case and a leading space both count as differences.
  for (std::string_view other : {"Locale", " locale", "chunkSize"}) {
    EXPECT_EQ(record.find(other), record.kFieldCount) << other;
  }
}

struct FileCase {
  const char* name;
  std::string text;
  // Either a check on the record read, or the exact error.
  std::function<bool(const AppConfig&)> check;
  // Compared only when check is empty, and in full, including the position. Columns count from 1:
  // in {"locale":null} the value starts at column 11, and that is the column reported.
  std::string error;
};

TEST(AppConfigFile, ReadsAndRejectsByTheRules) {
  const auto is_default = [](const AppConfig& c) { return c == default_config(); };
  const std::vector<FileCase> cases = {
      {"empty object", "{}", is_default, ""},
      {"empty array", " [ ] \n", is_default, ""},
      {"locale only", R"({"locale":"en"})",
       [](const AppConfig& c) {
         // Comparing against a default record with one change proves both that locale was taken
         // and that the other fields kept their defaults.
         AppConfig expected;
         expected.locale = "en";
         return c == expected;
       },
       ""},
      {"three texts by position", R"(["en","local","http://x"])",
       [](const AppConfig& c) {
         // Array elements fill fields 0, 1 and 2 in declaration order; a short array is accepted
         // and leaves the rest at their defaults.
         AppConfig expected;
         expected.locale = "en";
         expected.llm_mode = "local";
         expected.local_base_url = "http://x";
         return c == expected;
       },
       ""},
      {"unknown keys, repeated and of any kind, and another letter case are ignored",
       R"({"x":{"a":[1,null]},"x":null,"Locale":"en","rag_chunk_size":0})",
       [](const AppConfig& c) { return c.locale == "zh-CN" && c.rag_chunk_size == 0; }, ""},
      {"unchecked values are kept",
       R"({"llm_mode":"bogus","locale":"fr","naming_template":"","rag_chunk_overlap":4294967295})",
       [](const AppConfig& c) {
         // Reading checks type and range, not meaning: an unknown mode, an empty template and an
         // overlap far above the default chunk size of 1200 all pass. 4294967295 is the largest
         // value a u32 holds, and one more is rejected below.
         return c.llm_mode == "bogus" && c.locale == "fr" && c.naming_template.empty() &&
                c.rag_chunk_overlap == 4294967295u;
       },
       ""},
      {"line break after the record", "{}\r\n\t ", is_default, ""},
      {"empty text", "", nullptr, "EOF while parsing a value at line 1 column 1"},
      {"white space only", "  \n", nullptr, "EOF while parsing a value at line 2 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{}", nullptr,
       "byte-order mark not allowed at line 1 column 1"},
      {"top-level text", R"("en")", nullptr,
       "invalid type: string \"en\", expected struct AppConfig at line 1 column 1"},
      {"known key twice", R"({"locale":"en","locale":"en"})", nullptr,
       "duplicate field `locale` at line 1 column 25"},
      {"null text", R"({"locale":null})", nullptr,
       "invalid type: null, expected a string at line 1 column 11"},
      {"text for a boolean", R"({"extract_images":"true"})", nullptr,
       "invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {"fraction", R"({"rag_chunk_size":1200.0})", nullptr,
       "invalid type: floating point `1200.0`, expected u32 at line 1 column 19"},
      {"negative", R"({"rag_chunk_size":-1})", nullptr,
       "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {"too large", R"({"rag_chunk_size":4294967296})", nullptr,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {"boolean in the text position of api_type", R"(["en","off","u",true])", nullptr,
       "invalid type: boolean `true`, expected a string at line 1 column 17"},
      {"24 elements",
       R"(["a","b","c","d","e","f",false,"h",false,"j",false,true,"m","n","o",1,2,"r",true,"t","u","v",false,0])",
       nullptr, "invalid length 24, expected fewer elements in array at line 1 column 102"},
      {"malformed value of an unknown key", R"({"x":[1,})", nullptr,
       "expected value at line 1 column 9"},
      {"text after the record", "{} x", nullptr, "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_config_file(c.text);
    // A std::function made from nullptr tests false, so the rows that give nullptr take the error
    // branch.
    if (c.check) {
      // ASSERT rather than EXPECT, because dereferencing a failed result is undefined. It leaves
      // the whole test, so the rows after a failing one are not run.
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_TRUE(c.check(*read));
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(AppConfigArgument, ObjectAndArrayFormsShareTypesAndDefaults) {
  using nlohmann::json;
  // The array has one element for 23 fields, so this is the short positional form again, now from
  // a parsed value instead of text.
  auto en = strict_json::read<AppConfig>(json::array({"en"}));
  ASSERT_TRUE(en.has_value());
  AppConfig expected;
  expected.locale = "en";
  EXPECT_EQ(*en, expected);

  // The u suffix keeps the number unsigned at the top of the u32 range. "Other" holds the array
  // [1,2] and is skipped as an unknown key.
  auto object =
      strict_json::read<AppConfig>(json{{"rag_chunk_size", 4294967295u}, {"Other", {1, 2}}});
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->rag_chunk_size, 4294967295u);

  // A parsed value carries no source position, so these texts lack the "at line … column …"
  // ending. Numbers are never converted: 1.5, "1200" and 4294967296, which is 2^32, are all
  // refused for a u32.
  const std::vector<std::pair<json, std::string>> rejected = {
      {json{{"rag_chunk_size", -1}}, "invalid value: integer `-1`, expected u32"},
      {json{{"rag_chunk_size", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
      {json{{"rag_chunk_size", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
      {json{{"rag_chunk_size", "1200"}}, "invalid type: string \"1200\", expected u32"},
      {json{{"extract_images", "true"}}, "invalid type: string \"true\", expected a boolean"},
      {json{{"locale", nullptr}}, "invalid type: null, expected a string"},
      {json(nullptr), "invalid type: null, expected struct AppConfig"},
      {json("en"), "invalid type: string \"en\", expected struct AppConfig"},
      {json::parse(
           R"(["a","b","c","d","e","f",false,"h",false,"j",false,true,"m","n","o",1,2,"r",true,"t","u","v",false,0])"),
       "invalid length 24, expected fewer elements in array"},
  };
  for (const auto& [value, error] : rejected) {
    // The pairs have no name, so the dumped value identifies the failing one.
    SCOPED_TRACE(value.dump());
    auto read = strict_json::read<AppConfig>(value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), error);
  }
}

TEST(AppConfigWriters, ReplyIsCompactInDeclarationOrderAndValueIsSorted) {
  AppConfig c;
  // The quotes and the line break have to be escaped in the reply, which makes this key a check on
  // the writer's escaping.
  c.api_key = "sk-\"quoted\"\n";
  c.locale = "en \u00e9";
  // Zero differs from the default of 1200, so the expected fragment shows that it is written out
  // and not replaced or left out.
  c.rag_chunk_size = 0;
  auto reply = config_to_json(c);
  ASSERT_TRUE(reply.has_value());
  const std::string_view head = R"({"locale":"en é","llm_mode":"off",)";
  const std::string_view key = R"("api_key":"sk-\"quoted\"\n","api_key_configured":false,)";
  const std::string_view numbers = R"("standard","rag_chunk_size":0,"rag_chunk_overlap":120,)";
  const std::string_view tail = R"("open_after_convert":false})";
  EXPECT_TRUE(reply->starts_with(head)) << *reply;
  EXPECT_NE(reply->find(key), std::string::npos) << *reply;
  EXPECT_NE(reply->find(numbers), std::string::npos) << *reply;
  EXPECT_TRUE(reply->ends_with(tail)) << *reply;

  auto value = config_to_value(c);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->size(), 23u);
  // The value's object sorts its keys, so it begins with api_base_url, whereas the reply begins
  // with locale, the first field declared.
  EXPECT_EQ(value->begin().key(), "api_base_url");
  // The value holds the key itself, unescaped; escapes appear only once it is written as text.
  EXPECT_EQ((*value)["api_key"], c.api_key);
  // Read back, the reply gives the same record.
  EXPECT_EQ(*parse_config_file(*reply), c);
}

}  // namespace
}  // namespace quibex
