/*
 * Tests the path of a command call from its name and argument text to its reply. The table tests
 * look entries up by name and run only their argument checks, comparing complete rejection texts,
 * so no command does any work there. The value tests go one step further and read the same kind of
 * text into each command's typed argument struct. The fixture tests then send calls through the
 * dispatcher with a headless app and watch the reply callback: which thread it runs on, what it
 * carries and how often it is called.
 */
#include "shell/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "batch/batch_commands.hpp"
#include "bootstrap/provision_commands.hpp"
#include "converter/converter_commands.hpp"
#include "settings/settings_commands.hpp"
#include "shell/command_table.hpp"
#include "shell/file_commands.hpp"
#include "support/strict_json.hpp"
#include "tools/headless_app.hpp"
#include "unit/shell/argument_outcome.hpp"

namespace quibex {
namespace {

// The reference list of command names. Order does not matter, because the registration test sorts
// a copy. A command added to or removed from a subsystem's table has to be changed here too, or
// that test fails.
constexpr std::string_view kProgramCommands[] = {
    "pick_file",      "pick_folder",          "list_files",          "stat_files",
    "read_text_file", "open_folder",          "get_legal_documents", "get_config",
    "set_config",     "clear_api_key",        "run_health_check",    "get_capabilities",
    "check_provider", "convert_file",         "cancel_conversion",   "cleanup_markdown",
    "save_markdown",  "get_provision_status", "start_provision",     "optional_engine_status",
    "install_engine", "start_batch",          "retry_failed",        "cancel_batch"};

// Parses argument text that must be well-formed JSON. A failed form check is recorded but does not
// stop the test, so broken text has to go through CallArgs::from_text directly, as the malformed
// case does.
CallArgs json_args(std::string_view text) {
  CallArgs args = CallArgs::from_text(text);
  EXPECT_EQ(args.form, CallArgs::Form::Json) << text;
  return args;
}

// Reads argument text into a command's typed struct and expects success. On a rejection it records
// the error text and returns a default-built Args, so the caller's field checks still run; Args
// must therefore be default constructible.
template <typename Args>
Args read_ok(std::string_view command, std::string_view text) {
  // The temporary CallArgs is gone after this statement, so whatever read_args returns has to own
  // its data rather than point into the parsed text.
  auto read = command_detail::read_args<Args>(command, json_args(text));
  EXPECT_TRUE(read.has_value()) << (read ? std::string() : read.error());
  return read ? std::move(*read) : Args{};
}

TEST(CommandTable, RegistersExactlyTheProgramsCommandsOnceEach) {
  // Each subsystem's table, as the dispatcher's index gathers them; every entry is the one a
  // look-up of its name finds.
  std::vector<const CommandEntry*> entries;
  // Keeps duplicates on purpose: a name registered twice makes this list longer than the expected
  // one, and the comparison at the end fails.
  std::vector<std::string_view> registered;
  for (auto table : {shell_commands(), settings_commands(), converter_commands(),
                     provision_commands(), batch_commands()}) {
    // These pointers are used after the loop variable has gone, so each table has to be a view of
    // entries stored elsewhere, not a container that owns them.
    for (const CommandEntry& entry : table) entries.push_back(&entry);
  }
  for (const CommandEntry* entry : entries) {
    registered.push_back(entry->name);
    // Compares addresses, not names. If two entries shared a name, a look-up could return only one
    // of them and the check would fail for the other.
    EXPECT_EQ(find_command(entry->name), entry) << entry->name;
    EXPECT_NE(entry->check, nullptr) << entry->name;
    // Exactly one way to run; only the legal documents hold the dispatching thread.
    EXPECT_NE(entry->run_task == nullptr, entry->run_inline == nullptr) << entry->name;
    // Ties the inline route to one name in both directions: another command gaining run_inline
    // fails, and so does get_legal_documents losing it. A new inline command needs this condition
    // widened.
    EXPECT_EQ(entry->run_inline != nullptr, entry->name == "get_legal_documents") << entry->name;
  }
  // Both lists are sorted before comparing, so the order of the subsystems and of their entries is
  // free while a missing, extra or repeated name still shows.
  std::ranges::sort(registered);
  std::vector<std::string_view> expected(std::begin(kProgramCommands), std::end(kProgramCommands));
  std::ranges::sort(expected);
  EXPECT_EQ(registered, expected);
}

// Look-up is by exact bytes: no case folding, trimming or prefix matching. The second list holds
// near misses of real names, such as one letter short, one letter long, a space at either end, and
// a hyphen for an underscore.
TEST(CommandTable, NamesMatchExactly) {
  for (std::string_view name : kProgramCommands) {
    const CommandEntry* entry = find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
  }
  for (const char* name : {"", "Pick_file", "pick_file ", " pick_file", "pick_fil", "pick_files",
                           "plugin:dialog|open", "GET_CONFIG", "cancel-batch"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // The explicit length 10 covers the nine letters of the name plus the NUL. Built from a plain C
  // string, the view would stop at the NUL and match the real command.
  EXPECT_EQ(find_command(std::string_view("pick_file\0", 10)), nullptr);
}

// Every argument kind against absent, null, wrong kind and arguments that are not an object.
TEST(CommandTable, ArgumentKindsAndRejectionTexts) {
  // One row of the table: the command, the JSON sent to it, and the whole rejection text expected.
  // The texts are compared in full, so any change of wording, quoting or key name breaks a row.
  struct Case {
    const char* command;
    const char* args;
    const char* rejection;  // nullptr: accepted
  };
  // Patterns to keep when adding rows: arguments that are not an object count as a missing key,
  // not a wrong type. Null is a type error for a required key but means absent for an optional
  // one. A bad element is reported by itself, so ["a",1,"b"] complains about integer `1`, not the
  // list. Records accept an object or an array. The order of reading is the command's, not the
  // text's: with cleanup sent before ragSettings and both wrong, ragSettings is the one reported.
  const Case cases[] = {
      // string
      {"convert_file", R"({"path":"/a.pdf"})", nullptr},
      {"convert_file", R"({})",
       "invalid args `path` for command `convert_file`: command convert_file missing required key "
       "path"},
      {"convert_file", R"({"path":null})",
       "invalid args `path` for command `convert_file`: invalid type: null, expected a string"},
      {"convert_file", R"({"path":5})",
       "invalid args `path` for command `convert_file`: invalid type: integer `5`, expected a "
       "string"},
      {"convert_file", R"({"Path":"/a"})",
       "invalid args `path` for command `convert_file`: command convert_file missing required key "
       "path"},
      {"convert_file", R"(["/a.pdf"])",
       "invalid args `path` for command `convert_file`: command convert_file missing required key "
       "path"},
      {"convert_file", R"("/a.pdf")",
       "invalid args `path` for command `convert_file`: command convert_file missing required key "
       "path"},
      {"convert_file", "null",
       "invalid args `path` for command `convert_file`: command convert_file missing required key "
       "path"},
      // string, optional
      {"save_markdown", R"({"content":"c","suggestedName":"n","sourcePath":null})", nullptr},
      {"save_markdown", R"({"content":"c","suggestedName":"n","sourcePath":7})",
       "invalid args `sourcePath` for command `save_markdown`: invalid type: integer `7`, expected "
       "a string"},
      {"save_markdown", R"({"content":"c","suggestedName":"n","manifest":{}})",
       "invalid args `manifest` for command `save_markdown`: invalid type: map, expected a string"},
      // boolean
      {"start_provision", R"({"force":false})", nullptr},
      {"start_provision", R"({})",
       "invalid args `force` for command `start_provision`: command start_provision missing "
       "required key force"},
      {"start_provision", R"({"force":null})",
       "invalid args `force` for command `start_provision`: invalid type: null, expected a "
       "boolean"},
      {"start_provision", R"({"force":"true"})",
       "invalid args `force` for command `start_provision`: invalid type: string \"true\", "
       "expected a boolean"},
      {"start_provision", R"({"force":1})",
       "invalid args `force` for command `start_provision`: invalid type: integer `1`, expected a "
       "boolean"},
      // boolean, optional
      {"save_markdown", R"({"content":"c","suggestedName":"n","extractImages":null})", nullptr},
      {"save_markdown", R"({"content":"c","suggestedName":"n","extractImages":"yes"})",
       "invalid args `extractImages` for command `save_markdown`: invalid type: string \"yes\", "
       "expected a boolean"},
      // array of strings
      {"list_files", R"({"paths":[]})", nullptr},
      {"list_files", R"({"paths":["a",1,"b"]})",
       "invalid args `paths` for command `list_files`: invalid type: integer `1`, expected a "
       "string"},
      {"list_files", R"({"paths":"a"})",
       "invalid args `paths` for command `list_files`: invalid type: string \"a\", expected a "
       "sequence"},
      {"list_files", R"({"paths":null})",
       "invalid args `paths` for command `list_files`: invalid type: null, expected a sequence"},
      {"stat_files", R"([])",
       "invalid args `paths` for command `stat_files`: command stat_files missing required key "
       "paths"},
      // object of booleans
      {"cleanup_markdown", R"({"markdown":"m","sourceFormat":"pdf","method":"rules","rules":{}})",
       nullptr},
      {"cleanup_markdown",
       R"({"markdown":"m","sourceFormat":"pdf","method":"rules","rules":{"a":true,"b":1}})",
       "invalid args `rules` for command `cleanup_markdown`: invalid type: integer `1`, expected a "
       "boolean"},
      {"cleanup_markdown", R"({"markdown":"m","sourceFormat":"pdf","method":"rules","rules":[]})",
       "invalid args `rules` for command `cleanup_markdown`: invalid type: sequence, expected a "
       "map"},
      {"cleanup_markdown", R"({"markdown":"m","sourceFormat":"pdf","method":"rules","rules":null})",
       "invalid args `rules` for command `cleanup_markdown`: invalid type: null, expected a map"},
      {"cleanup_markdown", R"({"markdown":"m","sourceFormat":"pdf","method":"rules"})",
       "invalid args `rules` for command `cleanup_markdown`: command cleanup_markdown missing "
       "required key rules"},
      // record
      {"set_config", R"({"config":{}})", nullptr},
      {"set_config", R"({"config":[]})", nullptr},
      {"set_config", R"({"config":"x"})",
       "invalid args `config` for command `set_config`: invalid type: string \"x\", expected "
       "struct AppConfig"},
      {"set_config", R"({"config":null})",
       "invalid args `config` for command `set_config`: invalid type: null, expected struct "
       "AppConfig"},
      {"set_config", R"({})",
       "invalid args `config` for command `set_config`: command set_config missing required key "
       "config"},
      // record, optional
      {"start_batch", R"({"files":[],"ragSettings":null,"cleanup":null})", nullptr},
      {"retry_failed", R"({"files":[],"ragSettings":[1,2,"b",true]})", nullptr},
      {"start_batch", R"({"files":[],"ragSettings":5})",
       "invalid args `ragSettings` for command `start_batch`: invalid type: integer `5`, expected "
       "struct RagSettings"},
      {"retry_failed", R"({"files":[],"cleanup":"none"})",
       "invalid args `cleanup` for command `retry_failed`: invalid type: string \"none\", expected "
       "struct CleanupOptions"},
      // arguments are read in the command's order: the first failure wins
      {"check_provider", R"({"baseUrl":1,"key":2})",
       "invalid args `provider` for command `check_provider`: command check_provider missing "
       "required key provider"},
      {"check_provider", R"({"provider":"local","baseUrl":1})",
       "invalid args `baseUrl` for command `check_provider`: invalid type: integer `1`, expected a "
       "string"},
      {"start_batch", R"({"files":["a"],"outputFolder":1,"extractImages":"x"})",
       "invalid args `outputFolder` for command `start_batch`: invalid type: integer `1`, expected "
       "a string"},
      {"start_batch", R"({"files":["a"],"cleanup":1,"ragSettings":true})",
       "invalid args `ragSettings` for command `start_batch`: invalid type: boolean `true`, "
       "expected struct RagSettings"},
      // commands without keyed arguments ignore whatever is sent
      {"cancel_batch", R"([1,2])", nullptr},
      {"cancel_conversion", R"("anything")", nullptr},
      {"get_config", R"({"config":5})", nullptr},
  };
  for (const Case& c : cases) {
    std::string got = test::argument_outcome(c.command, json_args(c.args));
    EXPECT_EQ(got, c.rejection ? c.rejection : "<accepted>") << c.command << " " << c.args;
  }
}

// Checks that camelCase argument keys land in the right struct fields with their values intact.
// The unknown key `extra` is sent along to show that it is ignored rather than refused.
TEST(CommandTable, ValuesReachTheCommand) {
  const auto save = read_ok<SaveMarkdownArgs>(
      "save_markdown",
      R"({"content":"# x","suggestedName":"x.md","sourcePath":"/s.docx","extractImages":false,"outputProfile":"rag","extra":[1]})");
  EXPECT_EQ(save.content, "# x");
  EXPECT_EQ(save.suggested_name, "x.md");
  EXPECT_EQ(save.source_path, "/s.docx");
  // Compared with false rather than tested with EXPECT_FALSE, because a flag sent as false must
  // stay distinct from one not sent: an empty optional does not equal false.
  EXPECT_EQ(save.extract_images, false);
  EXPECT_FALSE(save.manifest.has_value());
  EXPECT_EQ(save.output_profile, "rag");

  // Records arrive read into their own types.
  const auto batch = read_ok<BatchArgs>(
      "start_batch",
      R"({"files":["a","b"],"outputRule":"next_to_source","cleanup":{"method":"none"},"ragSettings":[800,50,"headings",true],"extractImages":true})");
  EXPECT_EQ(batch.files, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(batch.output_folder.has_value());
  EXPECT_EQ(batch.output_rule, "next_to_source");
  // The record was sent as an array, so its values fill the fields by position: 800, 50,
  // "headings", true.
  EXPECT_EQ(batch.rag_settings, (RagSettings{800, 50, "headings", true}));
  // Sent as an object with only `method`; the part left out reads as empty instead of causing a
  // rejection.
  EXPECT_EQ(batch.cleanup, (CleanupOptions{"none", {}}));
  EXPECT_EQ(batch.extract_images, true);

  const auto config = read_ok<SetConfigArgs>(
      "set_config", R"({"config":{"locale":"en","rag_chunk_size":900,"api_key":"sk-1"}})");
  // Starts from the defaults and changes only the three keys that were sent. Comparing whole
  // objects therefore also proves that the keys left out keep their default values.
  AppConfig expected;
  expected.locale = "en";
  expected.rag_chunk_size = 900;
  expected.api_key = "sk-1";
  EXPECT_EQ(config.config, expected);

  const auto cleanup = read_ok<CleanupMarkdownArgs>(
      "cleanup_markdown",
      R"({"markdown":"m","sourceFormat":"pdf","method":"ai","rules":{"b":false,"a":true}})");
  EXPECT_EQ(cleanup.rules, (std::map<std::string, bool>{{"a", true}, {"b", false}}));
}

// Covers arguments that are not usable JSON. The problem surfaces only when a command asks for a
// key, so the rejection names the first key the command reads, and commands that read none are
// accepted.
TEST(CommandTable, BytesPayloadAndMalformedText) {
  EXPECT_EQ(test::argument_outcome("save_markdown", CallArgs::bytes()),
            "invalid args `content` for command `save_markdown`: command save_markdown expected a "
            "value for key content but the IPC call used a bytes payload");
  EXPECT_EQ(test::argument_outcome("start_batch", CallArgs::bytes()),
            "invalid args `files` for command `start_batch`: command start_batch expected a value "
            "for key files but the IPC call used a bytes payload");
  EXPECT_EQ(test::argument_outcome("get_provision_status", CallArgs::bytes()), "<accepted>");

  // Parsing does not fail the call here; the broken text is carried along in its own form, and the
  // parser's message appears later as the reason for the first key read.
  CallArgs broken = CallArgs::from_text(R"({"path":)");
  EXPECT_EQ(broken.form, CallArgs::Form::Malformed);
  EXPECT_EQ(test::argument_outcome("open_folder", broken),
            "invalid args `path` for command `open_folder`: EOF while parsing a value at line 1 "
            "column 9");
  // The same broken arguments that open_folder refuses pass here, since pick_folder reads no key
  // and so never meets the parse error.
  EXPECT_EQ(test::argument_outcome("pick_folder", broken), "<accepted>");
  // "-0" is not an integer; a repeated key keeps its last value.
  EXPECT_EQ(test::argument_outcome("convert_file", json_args(R"({"path":1,"path":"/x"})")),
            "<accepted>");
}

// Drives ArgReader directly to show that its first failure sticks: later reads return empty and
// leave the stored rejection alone.
TEST(CommandTable, RecordReadersRunInArgumentOrder) {
  // A record its reader refuses rejects the call in its place: what follows is not looked at.
  CallArgs args = json_args(R"({"ragSettings":{"chunkOverlap":1},"extractImages":"x"})");
  ArgReader a("start_batch", args);
  EXPECT_FALSE(a.optional_record<RagSettings>("ragSettings").has_value());
  // The string "x" would be a type error by itself. The rejection checked below still names
  // ragSettings, which shows that this read did not replace it.
  EXPECT_FALSE(a.optional_boolean("extractImages").has_value());
  ASSERT_TRUE(a.failed());
  EXPECT_EQ(a.rejection(),
            "invalid args `ragSettings` for command `start_batch`: missing field `chunkSize`");

  // Absent and null records are absent; other kinds are refused naming the record.
  CallArgs second = json_args(R"({"ragSettings":null,"cleanup":7})");
  ArgReader b("start_batch", second);
  // An empty result alone does not tell absent from refused: these two reads and the refused
  // cleanup below all return nothing. Only failed() separates them, so code using the reader has
  // to check it before trusting an empty value.
  EXPECT_FALSE(b.optional_record<RagSettings>("ragSettings").has_value());
  EXPECT_FALSE(b.optional_record<RagSettings>("absent").has_value());
  EXPECT_FALSE(b.failed());
  EXPECT_FALSE(b.optional_record<CleanupOptions>("cleanup").has_value());
  EXPECT_EQ(b.rejection(),
            "invalid args `cleanup` for command `start_batch`: invalid type: "
            "integer `7`, expected struct CleanupOptions");
}

// Gives each test its own headless app, since GoogleTest builds a new fixture object per test, and
// turns the callback style of the dispatcher into a plain call that returns the result.
class DispatchTest : public ::testing::Test {
 protected:
  testing::HeadlessApp app{testing::HeadlessApp::Options{}};

  CommandResult call(std::string name, std::string args) {
    // Lives on this stack frame and is captured by reference, which relies on the wait below to
    // keep the frame alive until the reply arrives. There is no time limit, so a command that
    // never replies blocks the test here.
    std::promise<CommandResult> promise;
    auto future = promise.get_future();
    dispatch_command(app, std::move(name), std::move(args),
                     [&promise](CommandResult r) { promise.set_value(std::move(r)); });
    return future.get();
  }
};

TEST_F(DispatchTest, UnknownNamesAreNotFound) {
  for (const char* name : {"Convert_file", "convert_file ", "nope", "plugin:event|listen"}) {
    bool answered = false;
    // Capturing locals by reference works because the reply comes before dispatch_command returns.
    // The error repeats the name exactly as sent, including its case and trailing space.
    dispatch_command(app, name, "{}", [&](CommandResult r) {
      answered = true;
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
    });
    EXPECT_TRUE(answered) << name;  // answered at once, on the calling thread
  }
}

TEST_F(DispatchTest, LegalDocumentsRunOnTheCallingThread) {
  bool answered = false;
  // The flag is a plain bool read straight after the call, with no waiting. That holds only while
  // this command runs inline; moved to a task, it could still be false at the check.
  dispatch_command(app, "get_legal_documents", "{}", [&](CommandResult) { answered = true; });
  EXPECT_TRUE(answered);
}

// Repeats two rows of the argument table through the real dispatcher: the reply must carry the
// checker's text unchanged as its error.
TEST_F(DispatchTest, RejectionsComeBeforeTheCommandRuns) {
  auto r = call("start_provision", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "invalid args `force` for command `start_provision`: command start_provision missing "
            "required key force");
  r = call("convert_file", R"({"path":null})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error(),
      "invalid args `path` for command `convert_file`: invalid type: null, expected a string");
}

TEST_F(DispatchTest, EveryCommandIsAnsweredOnce) {
  // Whatever each command does in this build, a valid call reaches it and is answered once.
  const std::pair<const char*, const char*> calls[] = {
      {"list_files", R"({"paths":[]})"},
      {"cancel_conversion", "{}"},
      {"get_provision_status", "null"},
      {"optional_engine_status", R"({"engine":"ocr"})"},
      {"cancel_batch", "[]"},
      {"get_config", R"({"ignored":1})"},
  };
  // Counters and promises are shared with the callbacks rather than borrowed, so an unexpected
  // second reply arriving late still finds live objects and is counted.
  std::vector<std::shared_ptr<std::atomic<int>>> answers;
  std::vector<std::future<CommandResult>> futures;
  for (auto [name, args] : calls) {
    auto count = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<CommandResult>>();
    futures.push_back(promise->get_future());
    answers.push_back(count);
    // All calls are sent before any result is awaited, so several commands may be in progress at
    // once.
    dispatch_command(app, name, args, [count, promise](CommandResult r) {
      // fetch_add returns the earlier count, so only the first reply, which sees 0, sets the
      // promise. A second set_value would throw; here the extra reply just raises the counter to
      // 2.
      if (count->fetch_add(1) == 0) promise->set_value(std::move(r));
    });
  }
  for (std::size_t i = 0; i < futures.size(); ++i) {
    CommandResult r = futures[i].get();
    if (!r) {
      // A command may fail for its own reasons in this setup, but not because of its arguments.
      // rfind with position 0 returns 0 only when the text starts with the prefix, so any other
      // error passes.
      EXPECT_NE(r.error().rfind("invalid args", 0), 0u) << calls[i].first << ": " << r.error();
    }
  }
  app.runtime().shutdown();  // lets anything left run to its end
  // The futures proved that each call was answered at least once. Counting after the shutdown also
  // catches repeats that came later, so 1 here means exactly one reply.
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(answers[i]->load(), 1) << calls[i].first;
}

}  // namespace
}  // namespace quibex
