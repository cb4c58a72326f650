// The settings records as the dispatcher reads them from a call's arguments: a record that its
// reader refuses rejects the call with the reader's text, in its place in the argument order.

#include <gtest/gtest.h>

#include "unit/shell/argument_outcome.hpp"

namespace quibex {
namespace {

// Gives one string for either result, "<accepted>" or the full rejection text, so that accepted
// and refused calls can share a table.
std::string outcome(std::string_view command, std::string_view args_text) {
  return test::argument_outcome(command, CallArgs::from_text(args_text));
}

TEST(SettingsRecordArguments, RejectionTexts) {
  // Plain pointers suffice because every row is made of string literals, which outlive the test.
  // The comparison below is by content, as outcome returns a std::string.
  struct Case {
    const char* command;
    const char* args;
    const char* outcome;
  };
  // A rejection puts the argument and the command in front of the reader's own text, so a change
  // to the reader's wording changes these rows too. Unknown keys inside config are accepted here
  // as well. The accepted start_batch rows give either cleanup or ragSettings, never both, which
  // shows that each may be absent. Where chunkSize and includeManifest are both missing, the text
  // names chunkSize.
  const Case cases[] = {
      {"set_config", R"({"config":{"locale":"en","Other":[null]}})", "<accepted>"},
      {"set_config", R"({"config":["en"]})", "<accepted>"},
      {"set_config", R"({"config":{"rag_chunk_size":4294967295,"rag_chunk_overlap":0}})",
       "<accepted>"},
      {"set_config", R"({"config":{"rag_chunk_size":-1}})",
       "invalid args `config` for command `set_config`: invalid value: integer `-1`, expected u32"},
      {"set_config", R"({"config":{"rag_chunk_size":1.5}})",
       "invalid args `config` for command `set_config`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"set_config", R"({"config":{"rag_chunk_size":1200.0}})",
       "invalid args `config` for command `set_config`: invalid type: floating point `1200.0`, "
       "expected u32"},
      {"set_config", R"({"config":{"rag_chunk_size":4294967296}})",
       "invalid args `config` for command `set_config`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"set_config", R"({"config":{"extract_images":"true"}})",
       "invalid args `config` for command `set_config`: invalid type: string \"true\", expected a "
       "boolean"},
      {"set_config", R"({"config":{"locale":null}})",
       "invalid args `config` for command `set_config`: invalid type: null, expected a string"},
      {"set_config",
       R"({"config":["en","off","u","t","b","",false,"",false,"",false,true,"base","r","p",1,2,"s",true,"","{stem}","keep",false,0]})",
       "invalid args `config` for command `set_config`: invalid length 24, expected fewer "
       "elements in array"},
      {"start_batch", R"({"files":[],"cleanup":{"method":"rules","rules":{"a":true}}})",
       "<accepted>"},
      {"start_batch", R"({"files":[],"cleanup":{"rules":{}}})",
       "invalid args `cleanup` for command `start_batch`: missing field `method`"},
      {"retry_failed", R"({"files":[],"cleanup":[]})",
       "invalid args `cleanup` for command `retry_failed`: invalid length 0, expected struct "
       "CleanupOptions with 2 elements"},
      {"start_batch", R"({"files":[],"ragSettings":{"chunkOverlap":1,"chunkStrategy":"b"}})",
       "invalid args `ragSettings` for command `start_batch`: missing field `chunkSize`"},
      {"retry_failed", R"({"files":[],"ragSettings":[1200,120,"balanced"]})",
       "invalid args `ragSettings` for command `retry_failed`: invalid length 3, expected struct "
       "RagSettings with 4 elements"},
      {"start_batch", R"({"files":[],"ragSettings":[0,4294967295,"headings",false]})",
       "<accepted>"},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the command with its arguments
    // tells which row failed.
    EXPECT_EQ(outcome(c.command, c.args), c.outcome) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace quibex
