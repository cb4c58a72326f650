/*
 * Checks how parsed JSON from a reply is turned into records, and which error text comes out when
 * it does not fit. A table runs one input per row through readers that share a single signature;
 * further tests look at field values, key positions and the lenient reader for errors. A record
 * may arrive as an object keyed by name or as an array in field order, also when nested. The last
 * test joins reading and writing, so both sides must agree on field names and on what an unset
 * value becomes.
 */
#include "converter/reply_records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "converter/record_writers.hpp"

namespace quibex {
namespace {

using nlohmann::json;

json parse(std::string_view text) {
  // A bad test input is reported here and then stands in as null, so the remaining rows still run.
  auto v = strict_json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json();
}

// The strict reader of one record, as the program reads the records inside a reply.
template <typename T>
ReadResult<T> read_as(json value) {
  // The value is this function's own copy, so reading cannot disturb JSON held by the caller.
  return strict_json::read<T>(value);
}

// The position the strict reader gives a key of the record, or nothing for a key to skip.
template <typename T>
std::optional<std::size_t> field_index(std::string_view key) {
  // The tag carries only the type and selects the overload of describe_record that belongs to T.
  const auto desc = describe_record(strict_json::type_tag<T>{});
  // find() gives the field count for an unknown key, one past the last valid position, which is
  // turned into "nothing" here.
  const std::size_t i = desc.find(key);
  if (i == desc.kFieldCount) return std::nullopt;
  return i;
}

// A reader applied to JSON text: "ok" on success, else the error text.
using Reader = std::function<std::string(json)>;
// Wraps readers of different record types as one function type, which lets a single table hold
// them all. The record itself is thrown away; only "ok" or the error text is left.
template <typename F>
Reader reader(F f) {
  return [f](json v) -> std::string {
    auto r = f(std::move(v));
    return r ? "ok" : r.error();
  };
}

struct Case {
  const char* name;
  Reader read;
  // Only points at the text, so strings assembled at run time must outlive the table.
  const char* input;
  std::string expected;  // "ok", an exact error, or a prefix ending in "..."
};

TEST(SidecarReplyRecords, ReadErrorsAndAcceptancesFollowTheRecordRules) {
  // An array's "invalid length" names the first position that has neither a value nor a default.
  // In ["pdf","x"] position 2, the warnings, falls back to empty, so position 3 is reported:
  // length 3, the same as for ["pdf","x",[]]. Warnings may be absent but not null.
  const auto meta = reader(read_as<ConvertMeta>);
  // The keys present are read before absent ones are looked for, so {"title":5} reports the wrong
  // type and not the absent `code`. Absent fields are then reported in field order: {"code":"C"}
  // names `title`. An array that is too long reports its real size, 6 for five fields.
  const auto ipc = reader(parse_ipc_error);
  // The version may be null or absent, while `extras` must be there and hold real booleans: the
  // text "true" is refused.
  const auto health = reader(parse_health_report);
  // The same key, `markitdown_version`, is required text in this record, so the null that a health
  // report accepts fails here.
  const auto runtime = reader(read_as<RuntimeInfo>);
  // The deltas are signed 64-bit integers. 9223372036854775808 is one above the maximum and fails
  // as a value, whereas 3.0 fails as a type: a number written as a fraction is not rounded to an
  // integer.
  const auto summary = reader(read_as<CleanupSummary>);
  // `changes` is an unsigned 32-bit count: 4294967295 fits, while 4294967296 and -1 are out of
  // range. An exponent makes a number floating point, so 1e3 is refused as 1000 even though it is
  // whole.
  const auto rule = reader(read_as<CleanupRuleSummary>);
  const auto caps = reader(parse_capabilities_report);
  const auto capability = reader(read_as<OptionalCapability>);
  // Null and an absent key mean the same for `models`, but one element of the wrong type fails the
  // whole record.
  const auto provider = reader(parse_provider_check_result);
  const auto cleanup = reader(parse_cleanup_result);
  // An error inside `meta` comes out word for word, with no hint of where it was nested. Unknown
  // keys are skipped at both levels, whatever they hold.
  const auto convert = reader(parse_convert_result);
  const std::string rt =
      R"({"python_version":"3.12","sidecar_version":"1","markitdown_version":"0.1","venv_path":"/v"})";
  // Mixes both forms on purpose: `ocr` is an array by position, `audio` an object by key.
  const std::string opt =
      R"({"ocr":["missing","","",""],"audio":{"status":"s","engine":"e","size_hint":"1 GB","note":"n"}})";
  // Ends right after the `formats` key, so each text built from it supplies the list and the
  // closing brace. One bad format entry fails the entire report.
  const std::string caps_with = R"({"runtime":)" + rt + R"(,"optional":)" + opt + R"(,"formats":)";
  const std::string caps_runtime_array =
      R"({"runtime":["3.12","1","0.1","/v"],"formats":[],"optional":)" + opt + "}";
  const std::string caps_empty = caps_with + "[]}";
  const std::string caps_null = caps_with + "null}";
  const std::string caps_bad_entry =
      caps_with + R"([{"key":"pdf","label":"PDF","extensions":["pdf"]}]})";
  const std::string caps_minimal_entry =
      caps_with + R"([{"key":"pdf","label":"PDF","extensions":["pdf"],"status":"available"}]})";

  // The rows that use c_str() borrow from the strings above, which live until the end of the test.
  const Case cases[] = {
      {"meta without warnings", meta, R"({"detected_format":"pdf","converter_path":"x"})", "ok"},
      {"meta warnings null", meta,
       R"({"detected_format":"pdf","converter_path":"x","warnings":null})",
       "invalid type: null, expected ..."},
      {"meta array of 3", meta, R"(["pdf","x",[]])",
       "invalid length 3, expected struct ConvertMeta with 4 elements"},
      {"meta array of 2", meta, R"(["pdf","x"])",
       "invalid length 3, expected struct ConvertMeta with 4 elements"},
      {"meta array of 4", meta, R"(["pdf","x",["w"],null])", "ok"},
      {"ipc without diagnostics", ipc,
       R"({"code":"C","title":"T","detail":"D","suggested_action":"S"})", "ok"},
      {"ipc diagnostics number", ipc,
       R"({"code":"C","title":"T","detail":"D","suggested_action":"S","diagnostics_key":5})",
       "invalid type: integer `5`, expected ..."},
      {"ipc empty object", ipc, "{}", "missing field `code`"},
      {"ipc only code", ipc, R"({"code":"C"})", "missing field `title`"},
      {"ipc key case", ipc, R"({"Code":"C","title":"T","detail":"D","suggested_action":"S"})",
       "missing field `code`"},
      {"ipc wrong type before missing", ipc, R"({"title":5})",
       "invalid type: integer `5`, expected ..."},
      {"ipc array of 6", ipc, R"(["C","T","D","S",null,1])",
       "invalid length 6, expected fewer elements in array"},
      {"ipc empty array", ipc, "[]", "invalid length 0, expected struct IpcError with 5 elements"},
      {"health as string", health, R"("ok")",
       "invalid type: string \"ok\", expected struct HealthReport"},
      {"health version null", health,
       R"({"python_version":"3","markitdown_version":null,"extras":{}})", "ok"},
      {"health extras missing", health, R"({"python_version":"3"})", "missing field `extras`"},
      {"health extras yes", health, R"({"python_version":"3","extras":"yes"})",
       "invalid type: string \"yes\", expected ..."},
      {"health extras value", health, R"({"python_version":"3","extras":{"pdf":"true"}})",
       "invalid type: string \"true\", expected ..."},
      {"health array of 3", health, R"(["3.12",null,{}])", "ok"},
      {"health array of 2", health, R"(["3.12",null])",
       "invalid length 2, expected struct HealthReport with 3 elements"},
      {"health array of 4", health, R"(["3.12",null,{},1])",
       "invalid length 4, expected fewer elements in array"},
      {"runtime version null", runtime,
       R"({"python_version":"3","sidecar_version":"1","markitdown_version":null,"venv_path":"/v"})",
       "invalid type: null, expected ..."},
      {"char_delta negative", summary, R"({"rules":[],"char_delta":-12,"line_delta":0})", "ok"},
      {"char_delta fraction", summary, R"({"rules":[],"char_delta":3.0,"line_delta":0})",
       "invalid type: floating point `3...."},
      {"char_delta beyond i64", summary,
       R"({"rules":[],"char_delta":9223372036854775808,"line_delta":0})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"rules not a list", summary, R"({"rules":{},"char_delta":0,"line_delta":0})",
       "invalid type: map, expected ..."},
      {"changes max", rule, R"({"key":"k","label":"l","applied":true,"changes":4294967295})", "ok"},
      {"changes too large", rule, R"({"key":"k","label":"l","applied":true,"changes":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"changes negative", rule, R"({"key":"k","label":"l","applied":true,"changes":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"changes 2.0", rule, R"({"key":"k","label":"l","applied":true,"changes":2.0})",
       "invalid type: floating point `2..."},
      {"changes exponent", rule, R"({"key":"k","label":"l","applied":true,"changes":1e3})",
       "invalid type: floating point `1000..."},
      {"formats empty", caps, caps_empty.c_str(), "ok"},
      {"formats null", caps, caps_null.c_str(), "invalid type: null, expected ..."},
      {"format entry fails the report", caps, caps_bad_entry.c_str(), "missing field `status`"},
      {"format entry minimal", caps, caps_minimal_entry.c_str(), "ok"},
      {"runtime as array", caps, caps_runtime_array.c_str(), "ok"},
      {"capability note null", capability,
       R"({"status":"s","engine":"e","size_hint":"h","note":null})",
       "invalid type: null, expected ..."},
      {"provider minimal", provider, R"({"reachable":true,"detail":"d","usable":false})", "ok"},
      {"provider models null", provider,
       R"({"reachable":true,"detail":"d","usable":false,"models":null})", "ok"},
      {"provider models text", provider,
       R"({"reachable":true,"detail":"d","usable":false,"models":["a",1]})",
       "invalid type: integer `1`, expected ..."},
      {"cleanup summary as array", cleanup,
       R"({"markdown":"m","summary":[[["k","l",true,1]],2,-1],"llm_applied":false})", "ok"},
      {"cleanup llm_applied missing", cleanup,
       R"({"markdown":"m","summary":{"rules":[],"char_delta":0,"line_delta":0}})",
       "missing field `llm_applied`"},
      {"convert nested error unchanged", convert,
       R"({"markdown":"m","meta":{"detected_format":1}})",
       "invalid type: integer `1`, expected ..."},
      {"convert extra keys skipped", convert,
       R"({"markdown":"m","meta":{"detected_format":"a","converter_path":"b","x":{"y":[]}},"zz":null})",
       "ok"},
  };
  for (const Case& c : cases) {
    std::string got = c.read(parse(c.input));
    std::string want = c.expected;
    // Only the three closing dots are cut off, so "`3...." becomes the prefix "`3." and "`1000..."
    // becomes "`1000". Prefixes leave open how the expected type is worded or how a float is
    // printed.
    if (want.size() > 3 && want.ends_with("...")) {
      want.resize(want.size() - 3);
      // substr() copes with a result shorter than the prefix: it returns what there is, and the
      // comparison fails normally.
      EXPECT_EQ(got.substr(0, want.size()), want) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, want) << c.name;
    }
  }
}

TEST(SidecarReplyRecords, ValuesAreReadIntoTheRightFields) {
  // The array form depends on position alone: the third element must land in the warnings, and the
  // closing null leaves the assets folder unset.
  auto meta = read_as<ConvertMeta>(parse(R"(["pdf","markitdown",["w1","w2"],null])"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->detected_format, "pdf");
  EXPECT_EQ(meta->warnings, (std::vector<std::string>{"w1", "w2"}));
  EXPECT_FALSE(meta->assets_folder);

  auto provider = parse_provider_check_result(
      parse(R"({"server":"ollama","reachable":true,"detail":"d","models":[],"usable":true})"));
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->server, "ollama");
  // An empty list must stay present after reading; the writer prints [] for it but drops the key
  // when there is no list.
  ASSERT_TRUE(provider->models.has_value());
  EXPECT_TRUE(provider->models->empty());

  // The keys come in reverse of the field order, so a reader that went by position would swap the
  // two deltas or fail on the list.
  auto summary = read_as<CleanupSummary>(parse(
      R"({"line_delta":-3,"char_delta":-12,"rules":[{"key":"collapse_blanks","label":"L","applied":true,"changes":4}]})"));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->char_delta, -12);
  EXPECT_EQ(summary->line_delta, -3);
  ASSERT_EQ(summary->rules.size(), 1u);
  EXPECT_EQ(summary->rules[0].changes, 4u);

  // The first element is valid, with nulls for its optional fields. The second has only a key, so
  // `label` is the first required field found absent, and the error is that element's own, without
  // its index.
  auto list = read_as<std::vector<FormatEntry>>(
      json::array({parse(R"(["a","A",["x"],null,null,null,"available",null,null])"),
                   parse(R"({"key":"b"})"), parse("7")}));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "missing field `label`");  // the first failing element; later ones unread
}

TEST(SidecarReplyRecords, KeyMatchersGivePositionsOrSkip) {
  // Positions count from 0 in field order, the same order the array form of a record uses.
  EXPECT_EQ(field_index<IpcError>("code"), 0u);
  EXPECT_EQ(field_index<IpcError>("diagnostics_key"), 4u);
  EXPECT_EQ(field_index<IpcError>("Code"), std::nullopt);
  EXPECT_EQ(field_index<RuntimeInfo>("venv_path"), 3u);
  EXPECT_EQ(field_index<ProviderCheckResult>("usable"), 4u);
  EXPECT_EQ(field_index<FormatEntry>("note"), 8u);
  // Names must match exactly: neither a different case nor a hyphen for an underscore is forgiven.
  EXPECT_EQ(field_index<FormatEntry>("module-version"), std::nullopt);
}

TEST(SidecarReplyRecords, IpcErrorFromValueIsLenient) {
  // A null pointer is a valid argument and gives no error record.
  EXPECT_FALSE(ipc_error_from_value(nullptr));
  // Whatever fails the strict reading gives an empty result here and no error text. The array has
  // the right length of five, but its elements are numbers.
  for (const char* text : {R"("oops")", "null", R"({"code":"C"})", "[1,2,3,4,5]"}) {
    json v = parse(text);
    EXPECT_FALSE(ipc_error_from_value(&v)) << text;
  }
  json object = parse(R"({"code":"CANCELLED","title":"T","detail":"D","suggested_action":"S"})");
  auto e = ipc_error_from_value(&object);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "CANCELLED");
  EXPECT_FALSE(e->diagnostics_key);
  EXPECT_EQ(object["code"], "CANCELLED");  // the caller's value is left as it was
  // Lenient applies to the failures only: the array form is accepted just as in the strict reader.
  json array = parse(R"(["C","T","D","S",null])");
  ASSERT_TRUE(ipc_error_from_value(&array));
}

TEST(SidecarReplyRecords, RecordsReadAreWrittenBackByTheWriters) {
  // The input has no version key, and the writer adds it as null, so the text written is not
  // always the text read.
  auto health = parse_health_report(parse(R"({"python_version":"3.12.1","extras":{}})"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health_report_to_json(*health),
            R"({"python_version":"3.12.1","markitdown_version":null,"extras":{}})");

  // Keys sent in another order come out in field order, and a null `models` is read as unset,
  // which the writer leaves out.
  auto provider = parse_provider_check_result(
      parse(R"({"usable":false,"detail":"no","reachable":true,"models":null})"));
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider_check_result_to_json(*provider),
            R"({"reachable":true,"detail":"no","usable":false})");

  // Records given as arrays are written as objects with named keys, so a swapped position would
  // show as a value under the wrong name. The four fields the format entry lacks, apart from
  // `note`, come out as null, as does `note`.
  auto caps = parse_capabilities_report(parse(
      R"({"runtime":["3.12","0.2","0.1","/v"],"formats":[{"key":"pdf","label":"PDF","extensions":["pdf"],"status":"available"}],"optional":{"ocr":["a","b","c","d"],"audio":["e","f","g","h"]}})"));
  ASSERT_TRUE(caps);
  EXPECT_EQ(
      capabilities_report_to_json(*caps),
      R"({"runtime":{"python_version":"3.12","sidecar_version":"0.2","markitdown_version":"0.1","venv_path":"/v"},)"
      R"("formats":[{"key":"pdf","label":"PDF","extensions":["pdf"],"module":null,"module_version":null,)"
      R"("converter":null,"status":"available","error":null,"note":null}],)"
      R"("optional":{"ocr":{"status":"a","engine":"b","size_hint":"c","note":"d"},)"
      R"("audio":{"status":"e","engine":"f","size_hint":"g","note":"h"}}})");

  // A rule given as an array inside an object summary is read by position and written with its
  // keys, next to a negative and a positive delta.
  auto cleanup = parse_cleanup_result(parse(
      R"({"markdown":"m","summary":{"rules":[["k","l",true,3]],"char_delta":-2,"line_delta":1},"llm_applied":false,"llm_notice":null})"));
  ASSERT_TRUE(cleanup);
  EXPECT_EQ(
      cleanup_result_to_json(*cleanup),
      R"({"markdown":"m","summary":{"rules":[{"key":"k","label":"l","applied":true,"changes":3}],)"
      R"("char_delta":-2,"line_delta":1},"llm_applied":false,"llm_notice":null})");
}

}  // namespace
}  // namespace quibex
