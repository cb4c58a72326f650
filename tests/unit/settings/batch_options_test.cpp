/*
 * Checks how the cleanup and RAG options of a batch are read from JSON, either as an object with
 * named keys or as an array by position. Each case passes a JSON value through a small read
 * function and compares the whole record or the exact error text. In CleanupOptions the rules may
 * be left out but the method may not, while a RagSettings array needs all four elements.
 */
#include "settings/batch_options.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

using nlohmann::json;

// The arguments as a command's argument reader reads them.
strict_json::Result<CleanupOptions> read_cleanup(const json& value) {
  return strict_json::read<CleanupOptions>(value);
}
strict_json::Result<RagSettings> read_rag(const json& value) {
  return strict_json::read<RagSettings>(value);
}

TEST(CleanupOptionsReader, ReadsBothForms) {
  // "Method" holds a number, which would be refused as a method. It passes because keys match by
  // exact letter case and unknown ones are ignored whatever they hold.
  auto none = read_cleanup(json{{"method", "none"}, {"Method", 5}, {"extra", nullptr}});
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(none->method, "none");
  EXPECT_TRUE(none->rules.empty());

  // The inner braces become a JSON object, because each entry is a pair that starts with a string.
  auto rules = read_cleanup(json{{"method", "rules"}, {"rules", {{"a", true}, {"b", false}}}});
  ASSERT_TRUE(rules.has_value()) << rules.error();
  EXPECT_EQ(rules->rules, (std::unordered_map<std::string, bool>{{"a", true}, {"b", false}}));

  // One element is enough, as the second position, rules, defaults to an empty map.
  auto one = read_cleanup(json::array({"rules"}));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (CleanupOptions{"rules", {}}));
  auto two = read_cleanup(json::array({"ai", json::object()}));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (CleanupOptions{"ai", {}}));
}

TEST(CleanupOptionsReader, RejectsWithTheLibraryTexts) {
  // Leaving rules out is allowed but giving null is not. Array length errors differ by direction:
  // too short names the struct and its 2 elements, too long says only that fewer were expected.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"rules", json::object()}}, "missing field `method`"},
      {json{{"method", "rules"}, {"rules", nullptr}}, "invalid type: null, expected a map"},
      {json{{"method", "rules"}, {"rules", {{"a", "true"}}}},
       "invalid type: string \"true\", expected a boolean"},
      {json::array(), "invalid length 0, expected struct CleanupOptions with 2 elements"},
      {json::array({"a", json::object(), 1}), "invalid length 3, expected fewer elements in array"},
      {json("rules"), "invalid type: string \"rules\", expected struct CleanupOptions"},
  };
  for (const auto& [value, error] : cases) {
    SCOPED_TRACE(value.dump());
    auto read = read_cleanup(value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), error);
  }
}

TEST(RagSettingsReader, ReadsBothFormsUnchanged) {
  // The numbers are bounded only by u32, so a chunk size of 0 with an overlap of 4294967295 is
  // kept as given. These keys are in camel case, unlike the rag_ keys of AppConfig.
  auto object = read_rag(json{{"chunkSize", 0},
                              {"chunkOverlap", 4294967295u},
                              {"chunkStrategy", "headings"},
                              {"includeManifest", false}});
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(*object, (RagSettings{0, 4294967295u, "headings", false}));
  auto array = read_rag(json::array({1200, 120, "balanced", true}));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(*array, (RagSettings{1200, 120, "balanced", true}));
}

TEST(RagSettingsReader, RejectsWithTheLibraryTexts) {
  const json full = {{"chunkSize", 1200},
                     {"chunkOverlap", 120},
                     {"chunkStrategy", "balanced"},
                     {"includeManifest", true}};
  // Works on a copy, so full stays valid and each case carries only the fault it adds.
  auto with = [&](const char* key, json value) {
    json v = full;
    v[key] = std::move(value);
    return v;
  };
  // Two faults in one object show which is reported first. Object keys are visited in sorted
  // order, and "chunkO" comes before "chunkS".
  auto with2 = [&](const char* k1, json v1, const char* k2, json v2) {
    json v = full;
    v[k1] = std::move(v1);
    v[k2] = std::move(v2);
    return v;
  };
  // Removing both chunkSize and includeManifest yields an error for chunkSize alone, so only one
  // missing field is named.
  auto without = [&](std::initializer_list<const char*> keys) {
    json v = full;
    for (const char* k : keys) v.erase(k);
    return v;
  };
  const std::vector<std::pair<json, std::string>> cases = {
      {without({"chunkSize", "includeManifest"}), "missing field `chunkSize`"},
      {with("chunkSize", 1200.0), "invalid type: floating point `1200.0`, expected u32"},
      {with("chunkSize", -1), "invalid value: integer `-1`, expected u32"},
      {with("chunkSize", 4294967296), "invalid value: integer `4294967296`, expected u32"},
      {with("chunkStrategy", nullptr), "invalid type: null, expected a string"},
      // chunkOverlap sorts before chunkSize, so its fault is the one reported.
      {with2("chunkSize", true, "chunkOverlap", "120"),
       "invalid type: string \"120\", expected u32"},
      {json::array({1200, 120, "balanced"}),
       "invalid length 3, expected struct RagSettings with 4 elements"},
      {json::array({1200, 120, "balanced", true, 5}),
       "invalid length 5, expected fewer elements in array"},
      {json("x"), "invalid type: string \"x\", expected struct RagSettings"},
      {json(7), "invalid type: integer `7`, expected struct RagSettings"},
  };
  for (const auto& [value, error] : cases) {
    SCOPED_TRACE(value.dump());
    auto read = read_rag(value);
    // Needed before error() is read, since a successful result holds no error.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), error);
  }
}

}  // namespace
}  // namespace quibex
