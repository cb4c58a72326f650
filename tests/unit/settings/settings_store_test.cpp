/*
 * Exercises loading, saving and clearing the settings, checking three places after each call: the
 * reply, the text of config.json, and what the credential store holds. The fixture gives each test
 * its own temporary folder and in-memory store, and error members set on that store make a chosen
 * step fail. Failing steps pin down an order: a key is stored or deleted first, then a temporary
 * file is written, then it is renamed to config.json. The tests near the end run writers, readers
 * and migrations in parallel, in threads and in a second process, and check that the file stays
 * whole.
 */
#include "settings/settings_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "unit/child_role.hpp"
#include "unit/settings/expected_texts.hpp"
#include "unit/settings/fake_credentials.hpp"
#include "unit/settings/settings_calls.hpp"

namespace quibex {
namespace {

using testing::CapturedErrors;
using testing::FakeCredentials;
using testing::kDefaultConfigFile;
using testing::kDefaultReply;
using testing::read_file;
using testing::SettingsCalls;
using testing::TempDir;
using testing::write_file;

// The default file with some members replaced, e.g. {"\"locale\": \"zh-CN\"", "\"locale\":
// \"en\""}.
std::string default_file_with(std::initializer_list<std::pair<std::string, std::string>> edits) {
  // Edits are applied in turn, each to the first match in the text as the earlier edits left it.
  // An edit whose text is absent fails the test but is skipped, so the caller still gets a string
  // to compare.
  std::string text(kDefaultConfigFile);
  for (const auto& [from, to] : edits) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The settings commands and loads of a headless application, with an in-memory credential store
// whose refusals a test switches on, and what the loads write to standard error.
class SettingsStore : public ::testing::Test {
 protected:
  // Reads `dir`, so `dir` has to be declared before `folders`; members are initialised in
  // declaration order, whatever this list says.
  SettingsStore() : folders{.app_data = dir.path() / "com.wexo.quibex"} {}

  std::filesystem::path file() const { return dir.path() / "com.wexo.quibex" / "config.json"; }
  // Creates the data folder first, since a fresh test has none, and goes round write_config so
  // that malformed or outdated contents can be planted.
  void put_file(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    write_file(file(), text);
  }

  // The order of these members matters. Destruction runs in reverse, so the application in
  // `settings` goes first, while the error capture, the store and the folder it uses still exist.
  TempDir dir;
  AppFolders folders;
  CapturedErrors diagnostics;  // before the application, whose threads write there
  std::shared_ptr<FakeCredentials> store = std::make_shared<FakeCredentials>();
  // A shorthand for the object `settings` also holds: setting a member here changes what the next
  // command or load meets.
  FakeCredentials& credentials = *store;
  SettingsCalls settings{folders, store};
};

// Checks the parent folder rather than the file, so a load that merely created an empty data
// folder would fail too.
TEST_F(SettingsStore, FirstRunGivesDefaultsAndWritesNothing) {
  const AppConfig loaded = settings.load();
  EXPECT_EQ(loaded, default_config());
  EXPECT_EQ(*settings.get(), kDefaultReply);
  EXPECT_FALSE(std::filesystem::exists(file().parent_path()));
  EXPECT_EQ(diagnostics.str(), "");
}

// The key is dropped without a trace: the file equals the defaults, with api_key_configured still
// false, because write_config records the flag as given and does not derive it from the key.
TEST_F(SettingsStore, WritesTheSortedIndentedFileWithoutKey) {
  AppConfig config;
  config.api_key = "sk-never-in-file";
  ASSERT_TRUE(write_config(file(), config).has_value());
  EXPECT_EQ(read_file(file()), std::string(kDefaultConfigFile));
  EXPECT_FALSE(std::filesystem::exists(file().parent_path() / "config.json.tmp"));

  config.locale = "en";
  // The largest 32-bit unsigned value; a detour through a signed 32-bit type would show up as a
  // different number in the file.
  config.rag_chunk_size = 4294967295u;
  // Holds a backslash and quotes, which have to be escaped: C:\out "x" appears in the file as
  // C:\\out \"x\".
  config.output_folder = "C:\\out \"x\"";
  ASSERT_TRUE(write_config(file(), config).has_value());
  EXPECT_EQ(read_file(file()),
            default_file_with({{R"("locale": "zh-CN")", R"("locale": "en")"},
                               {R"("rag_chunk_size": 1200)", R"("rag_chunk_size": 4294967295)"},
                               {R"("output_folder": "")", R"("output_folder": "C:\\out \"x\"")"}}));
}

TEST_F(SettingsStore, UnusableFilesGiveTheDefaultsSilentlyAndStayUntouched) {
  // In turn: an empty file, text that is no JSON, a byte order mark before a valid object, a
  // repeated member, and null where a string belongs. The repeated locale is "en" both times, yet
  // the load gives the default, so one bad member discards the whole file instead of being patched
  // over.
  for (std::string_view text : {"", "not json", "\xEF\xBB\xBF{}",
                                R"({"locale":"en","locale":"en"})", R"({"locale":null})"}) {
    SCOPED_TRACE(text);
    put_file(text);
    EXPECT_EQ(settings.load(), default_config());
    EXPECT_EQ(read_file(file()), std::string(text));
  }
  EXPECT_EQ(diagnostics.str(), "");
}

// The flag in the file is only a record. When the store can be read, its answer wins, while the
// file's other members still count.
TEST_F(SettingsStore, TheCredentialStoreDecidesWhetherAKeyIsConfigured) {
  put_file(R"({"api_key_configured": true, "locale": "en"})");
  AppConfig loaded = settings.load();
  EXPECT_FALSE(loaded.api_key_configured);
  EXPECT_EQ(loaded.locale, "en");

  // An empty secret counts as no key, just like a missing entry.
  credentials.secret = "";
  EXPECT_FALSE(settings.load().api_key_configured);

  credentials.secret = "sk-stored";
  loaded = settings.load();
  EXPECT_TRUE(loaded.api_key_configured);
  EXPECT_EQ(loaded.api_key, "sk-stored");
  EXPECT_EQ(diagnostics.str(), "");
}

// When the store cannot be read, the load can't tell whether a key exists, so it gives an empty
// key and falls back on the file's flag: true in the first half, and false in the second, where
// the file has no such member.
TEST_F(SettingsStore, LoadProblemsCostOneLineEachAndKeepTheFilesFlag) {
  put_file(R"({"api_key_configured": true})");
  credentials.secret = "sk-stored";
  credentials.get_error = "the keyring holding the credential is locked";
  AppConfig loaded = settings.load();
  EXPECT_EQ(loaded.api_key, "");
  EXPECT_TRUE(loaded.api_key_configured);
  EXPECT_EQ(diagnostics.str(),
            "Could not load the API key: Cannot read the API key from the system credential "
            "store: the keyring holding the credential is locked\n");

  // Emptied so that the next comparison sees the second load's line alone. get_error stays set,
  // but opening the entry comes before reading it, so the message is the one for open_error.
  diagnostics.clear();
  credentials.open_error =
      "The name org.freedesktop.secrets was not provided by any .service files";
  put_file("{}");
  loaded = settings.load();
  EXPECT_FALSE(loaded.api_key_configured);
  EXPECT_EQ(diagnostics.str(),
            "Could not load the API key: Cannot access the system credential store: The name "
            "org.freedesktop.secrets was not provided by any .service files\n");
}

TEST_F(SettingsStore, MigratesAPlainKeyOutOfAnOldFile) {
  put_file(R"({"api_key": " \u3000sk-old\u00a0 ", "locale": "en", "legacy": [1, 2]})");
  const AppConfig loaded = settings.load();
  EXPECT_EQ(credentials.stored(), "sk-old");
  EXPECT_EQ(loaded.api_key, "sk-old");
  EXPECT_TRUE(loaded.api_key_configured);
  // Rewritten in the canonical form: 22 keys, no key, no foreign member.
  EXPECT_EQ(read_file(file()),
            default_file_with({{R"("api_key_configured": false)", R"("api_key_configured": true)"},
                               {R"("locale": "zh-CN")", R"("locale": "en")"}}));
  EXPECT_EQ(diagnostics.str(), "");

  // Nothing left to migrate.
  EXPECT_EQ(settings.load().api_key, "sk-old");
  // Still one write after two loads: the rewritten file has no key, so the second load only reads
  // the store.
  EXPECT_EQ(credentials.sets, 1);
}

// A key that trims to nothing counts as absent. Storing it would replace the real key with an
// empty one, so the load reads the store and leaves the file as it is.
TEST_F(SettingsStore, WhiteSpaceOnlyKeyInTheFileIsNotMigrated) {
  put_file(R"({"api_key": " \t "})");
  credentials.secret = "sk-stored";
  const AppConfig loaded = settings.load();
  EXPECT_EQ(loaded.api_key, "sk-stored");
  EXPECT_EQ(credentials.sets, 0);
  EXPECT_EQ(read_file(file()), R"({"api_key": " \t "})");
}

TEST_F(SettingsStore, RefusedMigrationKeepsThePlainKeyForThisLoadOnly) {
  const std::string old_file = R"({"api_key": "  sk-old  "})";
  struct Case {
    const char* name;
    // A pointer to member picks which step of the fake store fails, so one loop body serves both
    // cases.
    std::optional<std::string> FakeCredentials::*refusal;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"store unreachable", &FakeCredentials::open_error,
       "Could not migrate the API key to the system credential store: Cannot access the system "
       "credential store: refused\n"},
      {"store refuses the secret", &FakeCredentials::set_error,
       "Could not migrate the API key to the system credential store: Cannot save the API key in "
       "the system credential store: refused\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store and application for each case keep the refusal set for one case out of the
    // other.
    auto refusing = std::make_shared<FakeCredentials>();
    (*refusing).*c.refusal = "refused";
    SettingsCalls refused(folders, refusing);
    diagnostics.clear();
    put_file(old_file);
    const AppConfig loaded = refused.load();
    // Untrimmed, exactly as in the file: trimming is part of a successful move. Compare the
    // migration test above, which gives "sk-old".
    EXPECT_EQ(loaded.api_key, "  sk-old  ");
    EXPECT_TRUE(loaded.api_key_configured);
    // The file is the only place left that holds the key, so it must not be rewritten once the
    // store has refused.
    EXPECT_EQ(read_file(file()), old_file);
    EXPECT_EQ(diagnostics.str(), c.line);
  }
}

TEST_F(SettingsStore, MigratedKeyThatCannotBeRemovedFromTheFileIsReported) {
  const std::string old_file = R"({"api_key": "sk-old"})";
  put_file(old_file);
  // A folder under the temporary file's name makes opening that file for writing fail, which stops
  // the save after the key has been stored but before config.json changes.
  std::filesystem::create_directory(file().parent_path() / "config.json.tmp");
  const AppConfig loaded = settings.load();
  // The key is now in both places. The load still succeeds with the trimmed, stored key, and the
  // leftover in the file costs only the line on standard error.
  EXPECT_EQ(credentials.stored(), "sk-old");
  EXPECT_EQ(loaded.api_key, "sk-old");
  EXPECT_EQ(read_file(file()), old_file);
  EXPECT_EQ(diagnostics.str(),
            "Could not remove the migrated API key from config.json: Cannot write config: Is a "
            "directory\n");
}

TEST_F(SettingsStore, SetConfigStoresTheTrimmedKeyAndNeverEchoesIt) {
  AppConfig sent;
  // The flag is left at its default, false, yet both the reply and the file below say true:
  // storing a key sets it.
  sent.api_key = "  sk-new\t";
  sent.llm_mode = "anything";
  auto reply = settings.set(sent);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(credentials.stored(), "sk-new");
  EXPECT_EQ(reply->find("sk-new"), std::string::npos);
  // The comma belongs to the searched text, which matches the compact JSON of the reply; the file
  // uses the indented form. The value shows that set_config accepts a mode it does not know.
  EXPECT_NE(reply->find(R"("llm_mode":"anything",)"), std::string::npos);
  EXPECT_NE(reply->find(R"("api_key":"","api_key_configured":true,)"), std::string::npos);
  EXPECT_EQ(read_file(file()),
            default_file_with({{R"("api_key_configured": false)", R"("api_key_configured": true)"},
                               {R"("llm_mode": "off")", R"("llm_mode": "anything")"}}));
  EXPECT_EQ(diagnostics.str(), "");
}

// A blank key means "no change", not "remove"; removing is left to clear_api_key. The file keeps
// the false that was sent, but the reply comes from a reload and reports true, since the store
// still holds a key.
TEST_F(SettingsStore, BlankKeyLeavesTheStoredKeyAlone) {
  credentials.secret = "sk-stored";
  AppConfig sent;
  sent.api_key = " \u3000 ";
  sent.api_key_configured = false;
  auto reply = settings.set(sent);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(credentials.stored(), "sk-stored");
  EXPECT_EQ(credentials.sets, 0);
  EXPECT_EQ(read_file(file()), std::string(kDefaultConfigFile));  // records false, as sent
  EXPECT_NE(reply->find(R"("api_key":"","api_key_configured":true,)"), std::string::npos);

  // An empty record writes the defaults.
  credentials.secret.reset();
  EXPECT_EQ(*settings.set(AppConfig{}), kDefaultReply);
}

// The mirror image of the blank-key case: the file says true while the store is empty, and the
// reloaded reply says false.
TEST_F(SettingsStore, FlagSentWithoutAKeyIsRecordedAndCorrectedByTheNextLoad) {
  AppConfig sent;
  sent.api_key_configured = true;
  auto reply = settings.set(sent);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, kDefaultReply);  // reloaded: nothing is stored
  EXPECT_EQ(
      read_file(file()),
      default_file_with({{R"("api_key_configured": false)", R"("api_key_configured": true)"}}));
}

// The deletion comes before the file is rewritten. A failed write therefore leaves the flag saying
// true with no key behind it, which is harmless because a load trusts the store over the flag.
TEST_F(SettingsStore, KeyRemovedButFileNotRewrittenIsCorrectedByTheNextLoad) {
  credentials.secret = "sk-stored";
  put_file(R"({"api_key_configured": true})");
  std::filesystem::create_directories(file().parent_path() / "config.json.tmp");
  EXPECT_EQ(settings.clear().error(), "Cannot write config: Is a directory");
  EXPECT_FALSE(credentials.stored().has_value());
  EXPECT_EQ(read_file(file()), R"({"api_key_configured": true})");
  EXPECT_FALSE(settings.load().api_key_configured);
}

// Storing the key is the first step with an effect, so a refusal leaves no config.json that claims
// a key is configured.
TEST_F(SettingsStore, RefusedKeyFailsBeforeTheFileIsTouched) {
  credentials.set_error = "Cannot create an item in a locked collection";
  AppConfig sent;
  sent.api_key = "sk-new";
  auto reply = settings.set(sent);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(),
            "Cannot save the API key in the system credential store: Cannot create an item in a "
            "locked collection");
  EXPECT_FALSE(std::filesystem::exists(file()));

  // set_error is still in force; the message changes because the entry must be opened before the
  // secret can be set.
  credentials.open_error = "no bus";
  EXPECT_EQ(settings.set(sent).error(), "Cannot access the system credential store: no bus");
}

TEST_F(SettingsStore, AnOutputFolderHoldingANulIsRefusedBeforeAnythingIsStored) {
  // Seen only up to the NUL, the batches' outputs would go to "out/nul".
  using namespace std::string_literals;
  AppConfig sent;
  sent.api_key = "sk-new";
  // The s suffix keeps the literal's full length. Without it the string would end at the NUL and
  // become "/tmp/out/nul", and the check would not be exercised.
  sent.output_folder = "/tmp/out/nul\0/../elsewhere"s;
  auto reply = settings.set(sent);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "Cannot use output folder: No such file or directory");
  // The folder is checked before the key is stored, so a rejected record has no partial effect.
  EXPECT_FALSE(credentials.stored().has_value());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// Walks through the three file steps in order: creating the folder, writing the temporary file,
// renaming it. Each error text starts with the step that failed, followed by the system's reason.
TEST_F(SettingsStore, FileWriteFailuresNameTheirStep) {
  const auto folder = file().parent_path();
  // The data folder's parent is a plain file.
  {
    TempDir other;
    write_file(other.path() / "plain", "x");
    const AppFolders blocked{.app_data = other.path() / "plain" / "com.wexo.quibex"};
    EXPECT_EQ(SettingsCalls(blocked, store).set(AppConfig{}).error(),
              "Cannot create config directory: Not a directory");
  }
  // The temporary name is taken by a folder.
  std::filesystem::create_directories(folder / "config.json.tmp");
  EXPECT_EQ(settings.set(AppConfig{}).error(), "Cannot write config: Is a directory");
  // Has to go before the next case, or the save would fail at the temporary file again and never
  // get as far as the rename.
  std::filesystem::remove(folder / "config.json.tmp");
  // The settings name is taken by a folder that is not empty: the complete temporary file stays.
  std::filesystem::create_directories(file() / "inside");
  EXPECT_EQ(settings.set(AppConfig{}).error(), "Cannot finalise config: Is a directory");
  // The rename failed after the temporary file was fully written, so its contents equal a normal
  // save.
  EXPECT_EQ(read_file(folder / "config.json.tmp"), std::string(kDefaultConfigFile));
}

mode_t mode_of(const std::filesystem::path& path) {
  // Zero-initialised, so a failed stat gives mode 0 besides its own failure, not an indeterminate
  // value.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits and keeps the permissions together with the setuid, setgid and sticky
  // bits, so an unexpected special bit fails the comparison too.
  return st.st_mode & 07777;
}

TEST_F(SettingsStore, TheFolderAndTheFileAreTheOwnersAlone) {
  ASSERT_TRUE(settings.set(AppConfig{}).has_value());
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  // A file readable by everyone, as an older version left it with a plain key, is narrowed when
  // the migration rewrites it.
  put_file(R"({"api_key": "sk-old"})");
  ::chmod(file().c_str(), 0644);
  settings.load();
  EXPECT_EQ(credentials.stored(), "sk-old");
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(SettingsStore, AFileThatCannotBeReadGivesTheDefaults) {
  // A folder in its place: opening succeeds, reading fails.
  std::filesystem::create_directories(file() / "inside");
  EXPECT_EQ(settings.load(), default_config());
  EXPECT_EQ(*settings.get(), kDefaultReply);
  // Clearing the key reads the defaults too, and then cannot replace the folder.
  EXPECT_EQ(settings.clear(),
            std::unexpected(std::string("Cannot finalise config: Is a directory")));
  // remove_all because the folder is not empty; the name must be free for mkfifo.
  std::filesystem::remove_all(file());
  // A FIFO in its place, with nobody writing: read without waiting.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // An ordinary blocking open of a FIFO for reading waits until a writer appears, so without a
  // non-blocking open this call would hang instead of failing.
  EXPECT_EQ(*settings.get(), kDefaultReply);
  EXPECT_EQ(diagnostics.str(), "");
}

// Two running copies of the program save at once. They share the temporary file's name, so
// unless they take turns one truncates the other's temporary file just before it is renamed.
// The record that save `save` of writer `writer` writes: its large folder text tells the writer.
AppConfig record_for(int writer, int save) {
  AppConfig c;
  c.locale = std::to_string(writer) + "-" + std::to_string(save);
  // rag_chunk_size holds the writer's number, so a reader can work out the text that belongs with
  // it: writer 1 gives chunk size 1 and 65536 times 'b'. Any other pairing means that two saves
  // were mixed.
  c.output_folder = std::string(64 * 1024, static_cast<char>('a' + writer));
  c.rag_chunk_size = static_cast<std::uint32_t>(writer);
  return c;
}

constexpr int kSaves = 60;

// Saves kSaves records of `writer` to `file`; gives the number that failed.
int save_all(const std::filesystem::path& file, int writer) {
  int failed = 0;
  // write_config's result converts to true on success, so each failed save adds one. The loop goes
  // on after a failure, keeping the contention up.
  for (int s = 0; s < kSaves; ++s) failed += write_config(file, record_for(writer, s)) ? 0 : 1;
  return failed;
}

// The second writer: <config file> <writer number>.
const test::ChildRole kSecondWriter("settings-second-writer", [](const test::RoleArgs& args) {
  // The exit status is how the parent learns the outcome: 0 only if both arguments came and no
  // save failed. The size is tested first, so the arguments are not touched when they are missing.
  return args.size() == 2 && save_all(args[0], std::stoi(args[1])) == 0 ? 0 : 1;
});

TEST_F(SettingsStore, SavesFromTwoProcessesAlwaysLeaveAWholeFile) {
  // Creates the folder and a first complete file, so the reader has something valid to find from
  // the start.
  ASSERT_TRUE(write_config(file(), record_for(0, 0)).has_value());

  auto other = test::RoleProcess::start("settings-second-writer", {file().string(), "1"});
  ASSERT_TRUE(other.has_value()) << other.error();

  std::atomic<bool> watching{true};
  // `problem` and `reads` need no lock: the reader thread alone touches them until it is joined,
  // and the checks come after that.
  std::string problem;
  int reads = 0;
  std::thread reader([&] {
    while (watching.load() && problem.empty()) {
      auto text = read_file(file());
      // A read that gives no text is skipped, not reported; the test judges the contents that were
      // read.
      if (!text) continue;
      ++reads;
      auto parsed = parse_config_file(*text);
      if (!parsed) {
        problem = "unreadable file of " + std::to_string(text->size()) + " bytes";
      } else if (parsed->output_folder !=
                 std::string(64 * 1024, static_cast<char>('a' + parsed->rag_chunk_size))) {
        problem = "a file mixed from two saves";
      }
    }
  });
  // This process is writer 0 and saves while the child, writer 1, does the same: 120 competing
  // saves in all.
  EXPECT_EQ(save_all(file(), 0), 0);
  // Waits for the child before the reader is told to stop, so its last saves are watched as well.
  const auto ended = other->finish();
  watching = false;
  reader.join();
  EXPECT_TRUE(ended.status.success()) << "a save in the other process failed: " << ended.errors;
  EXPECT_EQ(problem, "");
  // Guards against an empty success: with no read at all, `problem` would be empty too.
  EXPECT_GT(reads, 0);
}

// A failed file write does not undo the stored key. The user sees an error, yet the new key is in
// place and the next load finds it.
TEST_F(SettingsStore, KeyStoredButFileNotWrittenStaysStored) {
  std::filesystem::create_directories(file().parent_path() / "config.json.tmp");
  AppConfig sent;
  sent.api_key = "sk-new";
  EXPECT_EQ(settings.set(sent).error(), "Cannot write config: Is a directory");
  EXPECT_EQ(credentials.stored(), "sk-new");
}

TEST_F(SettingsStore, ClearApiKey) {
  // No key stored: success, and the file is created with the defaults.
  auto reply = settings.clear();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, kDefaultReply);
  EXPECT_EQ(read_file(file()), std::string(kDefaultConfigFile));

  // A stored key is deleted and the file's other values kept.
  credentials.secret = "sk-stored";
  put_file(R"({"api_key_configured": true, "locale": "en"})");
  reply = settings.clear();
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(credentials.stored().has_value());
  // The flag is back to false while "en" survives: clearing rewrites the loaded record, not a
  // fresh default one.
  EXPECT_EQ(read_file(file()), default_file_with({{R"("locale": "zh-CN")", R"("locale": "en")"}}));

  // A refused deletion changes nothing.
  credentials.secret = "sk-stored";
  credentials.delete_error = "the keyring holding the credential is locked";
  put_file(R"({"api_key_configured": true})");
  reply = settings.clear();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(),
            "Cannot remove the API key from the system credential store: the keyring holding the "
            "credential is locked");
  EXPECT_EQ(credentials.stored(), "sk-stored");
  EXPECT_EQ(read_file(file()), R"({"api_key_configured": true})");

  credentials.open_error = "no bus";
  EXPECT_EQ(settings.clear().error(), "Cannot access the system credential store: no bus");
}

TEST_F(SettingsStore, RepliesCarryNoKeyEvenWhenALoadKeepsThePlainOne) {
  put_file(R"({"api_key": "sk-plain"})");
  // The refused migration makes the load keep the plain key in its record, which is the situation
  // where a reply built from that record could leak it.
  credentials.set_error = "refused";
  auto reply = settings.get();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->find("sk-plain"), std::string::npos);
  EXPECT_NE(reply->find(R"("api_key":"","api_key_configured":true,)"), std::string::npos);
  EXPECT_EQ(diagnostics.str().find("sk-plain"), std::string::npos);
}

// The stored key goes to the stored API address only. The two are compared as texts, trimmed and
// without the "/" at their end; any other difference makes another address.
TEST(StoredApiAddress, IsTheStoredTextTrimmedAndWithoutTrailingSlashes) {
  // White space goes first, then the slashes at the end, so " / " becomes "/" and then the empty
  // text. The refused rows show that a shared beginning is not enough (/v1/models, /v), and that
  // neither letter case nor the default port is normalised.
  const struct {
    std::string_view address;
    std::string_view stored;
    bool same;
  } cases[] = {
      {"https://api.example.test/v1", "https://api.example.test/v1", true},
      {"https://api.example.test/v1/", "https://api.example.test/v1", true},
      {"https://api.example.test/v1", "https://api.example.test/v1//", true},
      {" \thttps://api.example.test/v1\u00a0\n", "https://api.example.test/v1 ", true},
      {"", "", true},
      {" / ", "", true},
      {"https://api.example.test/v1", "", false},
      {"", "https://api.example.test/v1", false},
      {"http://api.example.test/v1", "https://api.example.test/v1", false},
      {"https://api.example.test.evil.test/v1", "https://api.example.test/v1", false},
      {"https://api.example.test/v1?x=1", "https://api.example.test/v1", false},
      {"https://API.example.test/v1", "https://api.example.test/v1", false},
      {"https://api.example.test:443/v1", "https://api.example.test/v1", false},
      {"https://api.example.test/v1/models", "https://api.example.test/v1", false},
      {"https://api.example.test/v", "https://api.example.test/v1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_stored_api_address(c.address, c.stored), c.same)
        << "[" << c.address << "] [" << c.stored << "]";
  }
}

TEST(SettingsPath, FallsBackToTheWorkingFolder) {
  // app_data holds either a path or an error text; with the error, config_path gives a relative
  // path instead of failing.
  const AppFolders homeless{.app_data = std::unexpected(std::string("no home folder"))};
  EXPECT_EQ(config_path(homeless), std::filesystem::path(".") / "config.json");
  const AppFolders normal{.app_data = std::filesystem::path("/data/com.wexo.quibex")};
  EXPECT_EQ(config_path(normal), std::filesystem::path("/data/com.wexo.quibex/config.json"));
}

}  // namespace
}  // namespace quibex

namespace quibex {
namespace {

// Many saves at once, with readers watching the file: every read finds a complete file written
// by one save (never a mix of two, never a truncated one) and every save succeeds.
TEST_F(SettingsStore, ConcurrentSavesAlwaysLeaveAWholeFile) {
  constexpr int kWriters = 12;
  constexpr int kSavesEach = 15;
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  // Readers and writers both report through `note`, so the list needs a lock, unlike the single
  // reader's string in the two-process test.
  std::mutex problems_mutex;
  std::vector<std::string> problems;
  auto note = [&](std::string problem) {
    std::lock_guard lock(problems_mutex);
    // Keeps the first five; a broken save could otherwise report on every pass of the reader
    // loops.
    if (problems.size() < 5) problems.push_back(std::move(problem));
  };

  // A large value widens the window in which a shared temporary file is half-written.
  auto record_for = [](int writer, int save) {
    AppConfig c;
    c.locale = std::to_string(writer) + "-" + std::to_string(save);
    c.output_folder = std::string(64 * 1024, static_cast<char>('a' + writer));
    c.rag_chunk_size = static_cast<std::uint32_t>(writer);
    return c;
  };

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (writing.load()) {
        auto text = read_file(file());
        if (!text) continue;
        ++reads;
        auto parsed = parse_config_file(*text);
        if (!parsed) {
          note("unreadable file of " + std::to_string(text->size()) + " bytes: " + parsed.error());
          continue;
        }
        const int writer = static_cast<int>(parsed->rag_chunk_size);
        // The dash in the prefix separates the writers: without it, writer 1 would also accept the
        // locale "11-0".
        if (parsed->output_folder != std::string(64 * 1024, static_cast<char>('a' + writer)) ||
            !parsed->locale.starts_with(std::to_string(writer) + "-")) {
          note("mixed file from writer " + std::to_string(writer));
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int s = 0; s < kSavesEach; ++s) {
        // Goes through the set_config command, so the 180 saves compete inside one application;
        // the two-process test calls write_config directly.
        if (auto saved = settings.set(record_for(w, s)); !saved) {
          ++failures;
          note(saved.error());
        }
      }
    });
  }
  // Writers are joined before the flag drops, so the readers watch to the last save; the readers
  // loop until it drops, so joining them first would never return.
  for (auto& t : writers) t.join();
  writing = false;
  for (auto& t : readers) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_GT(reads.load(), 0);
  auto final_text = read_file(file());
  ASSERT_TRUE(final_text.has_value());
  auto final_record = parse_config_file(*final_text);
  ASSERT_TRUE(final_record.has_value()) << final_record.error();
  const int writer = static_cast<int>(final_record->rag_chunk_size);
  // Each writer saves in sequence, so whichever save came last overall must be the last one of its
  // writer, number 14. An earlier number would mean that an older record had replaced a newer one.
  EXPECT_EQ(*final_record, record_for(writer, kSavesEach - 1));
  EXPECT_FALSE(std::filesystem::exists(file().parent_path() / "config.json.tmp"));
}

// Another running copy of the program: a handle of its own on the same credential store.
class OtherHandle : public platform::CredentialStore {
 public:
  explicit OtherHandle(platform::CredentialStore& store) : store_(store) {}
  std::expected<std::unique_ptr<platform::CredentialEntry>, std::string> open(
      std::string_view service, std::string_view account, Clock::time_point since) override {
    // Passes `since` on unchanged, so the start time the caller chose still applies. The store is
    // held by reference and must outlive the handle.
    return store_.open(service, account, since);
  }

 private:
  platform::CredentialStore& store_;
};

// Several first loads of an old file migrate the same key at once: within one program, and in
// several running copies of it.
TEST_F(SettingsStore, ConcurrentMigrationsLeaveOneCleanFile) {
  put_file(R"({"api_key": "sk-old", "locale": "en"})");
  std::vector<std::unique_ptr<SettingsCalls>> copies;
  for (int i = 0; i < 4; ++i) {
    // Four applications with separate handles but one folder and one underlying store, so they
    // have to coordinate through what they share, not through a common handle.
    copies.push_back(
        std::make_unique<SettingsCalls>(folders, std::make_shared<OtherHandle>(credentials)));
  }
  std::vector<std::thread> loaders;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 16; ++i) {
    loaders.emplace_back([&, i] {
      // i % 4 gives each copy four of the sixteen loads, so loads compete within a copy as well as
      // between copies.
      const AppConfig loaded = copies[i % copies.size()]->load();
      if (loaded.api_key != "sk-old" || !loaded.api_key_configured || loaded.locale != "en")
        ++wrong;
    });
  }
  for (auto& t : loaders) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Losing the race is not an error: a load that finds the key already moved must read it from the
  // store without writing a line.
  EXPECT_EQ(diagnostics.str(), "");
  EXPECT_EQ(credentials.stored(), "sk-old");
  EXPECT_EQ(read_file(file()),
            default_file_with({{R"("api_key_configured": false)", R"("api_key_configured": true)"},
                               {R"("locale": "zh-CN")", R"("locale": "en")"}}));
}

}  // namespace
}  // namespace quibex
