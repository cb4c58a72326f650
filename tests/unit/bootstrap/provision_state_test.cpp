/*
 * Checks how the provisioning record is read from and written to disk, mostly through the fixture,
 * which gives a test its own temporary folder. One group of tests writes raw text under the state
 * file's name and looks at what the readers make of it; the other saves through the program's
 * functions and compares file bytes, permissions, error texts and the state loaded back. A record
 * that cannot be read is expected to load as the defaults, never as an error, while a failed save
 * returns a message naming its step. The concurrency test runs this same binary's counter role in
 * child processes beside its own threads, so the role and the test must agree on name and
 * arguments. The last test covers the lookup of bundled lock files and needs no state.
 */
#include "bootstrap/provision_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "unit/bootstrap/test_files.hpp"
#include "unit/child_role.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;

class ProvisionStateFile : public ::testing::Test {
 protected:
  // Only a path: the folder does not exist until put() or a save makes it, which the first test
  // depends on.
  fs::path data() const { return tree.root() / "com.wexo.quibex"; }
  fs::path state_file() const { return data() / ".provision-state.json"; }
  // Replaces whatever the file held, so one test can try many texts in turn. The path is relative
  // to the tree's root and must stay the same as state_file().
  void put(std::string_view text) const {
    tree.file("com.wexo.quibex/.provision-state.json", text);
  }

  test::TempTree tree;
};

TEST_F(ProvisionStateFile, NoFileGivesTheDefaultsWithoutWritingAnything) {
  EXPECT_FALSE(is_provisioned(data()));
  EXPECT_EQ(load_provision_state(data()), ProvisionState{});
  EXPECT_EQ(load_provision_state(data()).status, "not_provisioned");
  EXPECT_EQ(load_provision_state(data()).version, "0.2.1");
  EXPECT_EQ(engine_state(data(), "ocr"), OptionalEngineState{});
  // Checked after the reads above, so a reader that created the folder would be caught.
  EXPECT_FALSE(fs::exists(data()));
}

// Whether each file text counts as provisioned. Anything that does not read as one state record
// counts as no file at all.
TEST_F(ProvisionStateFile, OnlyAWellFormedReadyRecordIsProvisioned) {
  // A record may be an object or an array by position: status, version, then the engines as [ocr,
  // audio], each [status, error]. Status and version are required, while the engines and their
  // fields may be left out but not be null, apart from an engine's error. Unknown keys are
  // skipped, yet a repeated known key, a surplus array element, a byte order mark, invalid UTF-8
  // or text after the record spoils the whole file. The version's text is not compared with
  // anything.
  const struct {
    std::string text;
    bool ready;
  } cases[] = {
      {R"({"status":"ready","version":"0.2.1"})", true},
      {" \n{\"status\":\"ready\",\"version\":\"0.2.1\"}\r\n\t ", true},
      {R"({"status":"ready","version":"9.9-anything","extra":[1,{"a":null}]})", true},
      {R"({"status":"ready","version":"","optional":{"ocr":{"x":[]},"more":1}})", true},
      {R"(["ready","0.2.1"])", true},
      {R"(["ready","0.2.1",[["installed"],[]]])", true},
      {R"({"status":"ready","version":"0.2.1","optional":{"ocr":["failed","boom"]}})", true},
      {"", false},
      {"\xEF\xBB\xBF{\"status\":\"ready\",\"version\":\"0.2.1\"}", false},
      {R"({"status":"ready"})", false},
      {R"({"version":"0.2.1"})", false},
      {R"({"status":"ready","version":"0.2.1","status":"ready"})", false},
      {R"({"status":"ready","version":"0.2.1","optional":null})", false},
      {R"({"status":"ready","version":"0.2.1","optional":{"ocr":null}})", false},
      {R"({"status":"ready","version":"0.2.1","optional":{"ocr":{"error":3}}})", false},
      {R"({"status":"ready","version":"0.2.1"} x)", false},
      {R"({"status":"ready","version":"0.2.1"}{})", false},
      {"{\"status\":\"ready\",\"version\":\"0.2.\xFF\"}", false},
      {R"({"status":null,"version":"0.2.1"})", false},
      {R"({"status":"ready","version":1})", false},
      {R"(["ready"])", false},
      {R"(["ready","0.2.1",{},4])", false},
      {R"({"status":"ready","version":"0.2.1","optional":{"ocr":["a","b","c"]}})", false},
      {R"("ready")", false},
  };
  for (const auto& c : cases) {
    put(c.text);
    EXPECT_EQ(is_provisioned(data()), c.ready) << c.text;
    // A rejected record must not leak the fields that did parse: {"status":"ready"} without a
    // version loads as "not_provisioned".
    if (!c.ready) {
      EXPECT_EQ(load_provision_state(data()), ProvisionState{}) << c.text;
    }
  }
}

TEST_F(ProvisionStateFile, OnlyTheExactTextReadyCounts) {
  // These records are well formed, so the status loads back unchanged, with no trimming or case
  // folding; only the comparison with "ready" fails.
  for (const char* status : {"Ready", "ready ", " ready", "READY", "provisioning"}) {
    put(std::string(R"({"status":")") + status + R"(","version":"0.2.1"})");
    EXPECT_FALSE(is_provisioned(data())) << status;
    EXPECT_EQ(load_provision_state(data()).status, status);
  }
}

TEST_F(ProvisionStateFile, EngineEntriesDefaultFieldByField) {
  // In the raw literal \n is a JSON escape of two characters; the reader turns it into the real
  // line breaks expected below.
  put(R"({"status":"provisioning","version":"0.1","optional":{"audio":{"status":"failed",)"
      R"("error":"Installation failed.\n\nDetail: x"}}})");
  const ProvisionState state = load_provision_state(data());
  EXPECT_EQ(state.status, "provisioning");
  EXPECT_EQ(state.version, "0.1");
  EXPECT_EQ(state.optional.ocr, OptionalEngineState{});
  EXPECT_EQ(engine_state(data(), "audio"),
            (OptionalEngineState{"failed", "Installation failed.\n\nDetail: x"}));

  put(R"({"status":"ready","version":"0.2.1","optional":{"ocr":{"status":"installed"}}})");
  EXPECT_EQ(engine_state(data(), "ocr"), (OptionalEngineState{"installed", std::nullopt}));
  // Engine names match exactly, and an unknown one gives an empty entry instead of an error.
  for (const char* other : {"OCR", "video", ""}) {
    EXPECT_EQ(engine_state(data(), other), OptionalEngineState{}) << other;
  }
}

TEST_F(ProvisionStateFile, SomethingOtherThanAFileReadsAsNoFile) {
  // Making a folder below the state file's name turns that name itself into a folder.
  tree.dir("com.wexo.quibex/.provision-state.json/inside");
  EXPECT_FALSE(is_provisioned(data()));
  EXPECT_EQ(load_provision_state(data()), ProvisionState{});
  // A FIFO in its place, with nobody writing: read without waiting.
  fs::remove_all(state_file());
  // An ordinary blocking open of a FIFO for reading waits for a writer, so a reader that did this
  // would hang the test here.
  ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0);
  EXPECT_EQ(load_provision_state(data()), ProvisionState{});
}

TEST_F(ProvisionStateFile, SavedFormIsCompactEscapedAndReadsBack) {
  ProvisionState state;
  state.status = "provisioning";
  state.optional.ocr = {"installed", std::nullopt};
  state.optional.audio = {"failed", std::string("a\"b\\c\n\x01\x1f \xC3\xA9\xE2\x80\x94")};
  ASSERT_TRUE(save_provision_state(data(), state));
  EXPECT_EQ(file_bytes(state_file()),
            R"({"status":"provisioning","version":"0.2.1","optional":{"ocr":{"status":"installed",)"
            R"("error":null},"audio":{"status":"failed","error":"a\"b\\c\n\u0001\u001f )"
            "\xC3\xA9\xE2\x80\x94\"}}}");
  EXPECT_EQ(load_provision_state(data()), state);
  // A successful save renames the temporary file into place, so its name is free again.
  EXPECT_FALSE(fs::exists(data() / ".provision-state.json.tmp"));
  EXPECT_EQ(optional_engine_state_to_json(state.optional.ocr),
            R"({"status":"installed","error":null})");
}

TEST(ProvisionStatusReply, WritesTheState) {
  // The reply's key is "state", unlike "status" in the file.
  EXPECT_EQ(provision_status_to_json(ProvisionStatusResult{"not_provisioned"}),
            R"({"state":"not_provisioned"})");
}

// A state file is read whole up to 16 MiB: one of several megabytes (an engine's failure text
// from an earlier version kept all of uv's output) is still the state, not a damaged file.
TEST_F(ProvisionStateFile, ALargeFileIsReadWholeUpToItsCap) {
  ProvisionState state;
  state.status = "ready";
  // 3 << 20 is 3,145,728 bytes of error text, well below the cap.
  state.optional.ocr = {"failed", "Installation failed.\n\nDetail: " + std::string(3 << 20, 'e')};
  ASSERT_TRUE(save_provision_state(data(), state));
  EXPECT_TRUE(is_provisioned(data()));
  EXPECT_EQ(load_provision_state(data()), state);
  // Setting the status loads the record and saves it again, so a reader that gave up on the size
  // would replace the long error with the defaults here.
  ASSERT_TRUE(set_provision_status(data(), "ready"));
  EXPECT_EQ(load_provision_state(data()), state);

  // Past the cap, far beyond anything the program writes, the file counts as damaged.
  put(R"({"status":"ready","version":"0.2.1","x":")" + std::string(16 << 20, 'x') + "\"}");
  // The text is valid JSON with an unknown key, which smaller files may have; its 16,777,216
  // filler bytes plus the rest pass the cap, so size alone rejects it.
  EXPECT_FALSE(is_provisioned(data()));
  EXPECT_EQ(load_provision_state(data()), ProvisionState{});
}

TEST_F(ProvisionStateFile, TheFolderAndTheFileAreTheOwnersAlone) {
  auto mode_of = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky. If stat
    // fails, the zeroed struct gives 0, which matches no expected mode.
    return st.st_mode & 07777;
  };
  ASSERT_TRUE(set_provision_status(data(), "provisioning"));
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(mode_of(state_file()), 0600u);
  // A state file left readable by everyone is narrowed by its next write.
  ::chmod(state_file().c_str(), 0644);
  ASSERT_TRUE(set_provision_status(data(), "ready"));
  EXPECT_EQ(mode_of(state_file()), 0600u);
}

TEST_F(ProvisionStateFile, SettingTheStatusKeepsTheEnginesAndRewritesTheVersion) {
  // Three things change besides the status: version 0.0.9 becomes 0.2.1, the absent audio entry is
  // written with its defaults, and the unknown key "x" is dropped.
  put(R"({"status":"ready","version":"0.0.9","optional":{"ocr":{"status":"installed"}},"x":1})");
  ASSERT_TRUE(set_provision_status(data(), "provisioning"));
  EXPECT_EQ(file_bytes(state_file()),
            R"({"status":"provisioning","version":"0.2.1","optional":{"ocr":{"status":"installed",)"
            R"("error":null},"audio":{"status":"","error":null}}})");
  EXPECT_FALSE(is_provisioned(data()));
  ASSERT_TRUE(set_provision_status(data(), "ready"));
  EXPECT_TRUE(is_provisioned(data()));
}

TEST_F(ProvisionStateFile, AnEngineSaveOverADamagedFileWritesTheDefaults) {
  put("{broken");
  // The callback gets the defaults, since the damaged text loads as no file, and the save then
  // replaces that text without reporting an error.
  ASSERT_TRUE(update_provision_state(data(), [](ProvisionState& s) {
    s.optional.audio = {"installing", std::nullopt};
  }));
  const ProvisionState state = load_provision_state(data());
  EXPECT_EQ(state.status, "not_provisioned");
  EXPECT_EQ(state.optional.audio.status, "installing");
}

TEST_F(ProvisionStateFile, SaveFailuresNameTheirStepAndLeaveTheOldFileIntact) {
  const std::string old_text = R"({"status":"ready","version":"0.2.1"})";
  ProvisionState state;
  state.status = "provisioning";

  // The application-data folder cannot be made: a file stands in its way.
  tree.file("blocked", "x");
  auto made = save_provision_state(tree.root() / "blocked" / "app", state);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("Cannot create app data folder at " +
                                       (tree.root() / "blocked" / "app").string() +
                                       ".\n\nCheck that you have write permission.\n\nDetail: "))
      << made.error();
  // "Detail: " is 8 characters long, so this asks for at least one character of reason after it.
  // The check above has already shown that the label is present.
  EXPECT_GT(made.error().size(), made.error().find("Detail: ") + 8);

  // The temporary file cannot be written: a folder has its name.
  put(old_text);
  // The entry inside keeps the folder from being empty, so a plain remove cannot clear the name.
  tree.dir("com.wexo.quibex/.provision-state.json.tmp/x");
  auto written = save_provision_state(data(), state);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Cannot write setup state: ")) << written.error();
  EXPECT_EQ(file_bytes(state_file()), old_text);
  fs::remove_all(data() / ".provision-state.json.tmp");

  // The rename fails: a folder holds the state file's name. The temporary file stays and is
  // replaced by the next save.
  fs::remove(state_file());
  tree.dir("com.wexo.quibex/.provision-state.json/x");
  // The load meets a folder and yields the defaults, the temporary file is written, and only the
  // rename onto the folder fails.
  auto renamed = set_provision_status(data(), "ready");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().starts_with("Cannot finalise setup state: ")) << renamed.error();
  EXPECT_TRUE(fs::is_regular_file(data() / ".provision-state.json.tmp"));
  fs::remove_all(state_file());
  ASSERT_TRUE(set_provision_status(data(), "ready"));
  EXPECT_TRUE(is_provisioned(data()));
  EXPECT_FALSE(fs::exists(data() / ".provision-state.json.tmp"));

  // The lock file cannot be opened: a folder has its name.
  fs::remove(data() / ".provision-state.json.lock");
  tree.dir("com.wexo.quibex/.provision-state.json.lock/x");
  auto locked = save_provision_state(data(), state);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().starts_with("Cannot write setup state: ")) << locked.error();
  // The refused save carried "provisioning", so a file that is still ready shows it was left
  // untouched.
  EXPECT_TRUE(is_provisioned(data()));
}

// Each round loads the file, adds one to a counter kept in the OCR entry's error text and saves
// it. A lost update, or a reader meeting a half-written file (which reads as the defaults, so
// the counter restarts), shows in the final count. Gives the first failure's text, or "".
std::string count_up(const fs::path& data, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    // Load, change and save have to be one step across threads and processes. Done separately, two
    // counters could both read 7 and both write 8, losing one.
    auto saved = update_provision_state(data, [](ProvisionState& s) {
      // A missing error text counts as 0, so the first round writes "1".
      const int n = s.optional.ocr.error ? std::stoi(*s.optional.ocr.error) : 0;
      s.optional.ocr.error = std::to_string(n + 1);
    });
    if (!saved) return saved.error();
  }
  return "";
}

// Another process counting up: <data folder> <rounds>.
const test::ChildRole kCounter("provision-state-counter", [](const test::RoleArgs& args) {
  // Exit code 2 means wrong arguments, 1 a failed update with its text on stderr, and 0 that the
  // rounds were completed.
  if (args.size() != 2) return 2;
  const std::string failure = count_up(args[0], std::stoi(args[1]));
  std::fputs(failure.c_str(), stderr);
  return failure.empty() ? 0 : 1;
});

TEST_F(ProvisionStateFile, ChangesFromThreadsAndProcessesAreNeverLost) {
  constexpr int kRounds = 40;
  // Starts from a status that differs from the default, so a reset to the defaults during the run
  // also shows in the final status check.
  ASSERT_TRUE(set_provision_status(data(), "ready"));

  std::vector<test::RoleProcess> children;
  for (int p = 0; p < 2; ++p) {
    // The name must equal the one given to kCounter, and the arguments follow the order it reads
    // them in.
    auto child = test::RoleProcess::start("provision-state-counter",
                                          {data().string(), std::to_string(kRounds)});
    // This assertion returns from the test on failure, so it has to come before the threads start:
    // destroying a thread that was not joined ends the program.
    ASSERT_TRUE(child.has_value()) << child.error();
    children.push_back(std::move(*child));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      const std::string failure = count_up(data(), kRounds);
      EXPECT_EQ(failure, "");
    });
  }
  // Threads and children must have finished before the final load, or the count would be taken too
  // early.
  for (auto& thread : threads) thread.join();
  for (auto& child : children) {
    const auto ended = child.finish();
    EXPECT_TRUE(ended.status.success()) << ended.errors;
  }

  const ProvisionState state = load_provision_state(data());
  EXPECT_EQ(state.status, "ready");
  // Two processes and three threads make 5 counters of 40 rounds each, so the text must be "200".
  EXPECT_EQ(state.optional.ocr.error, std::to_string(5 * kRounds));
}

TEST(SidecarResourcePath, FindsTheNamedLockFileOrSaysWhereItLooked) {
  test::TempTree tree;
  tree.file("resources/sidecar/requirements.lock", "");
  // A link whose target does not exist: it must count as not found, and the message gives the
  // link's own path, not the target's.
  tree.link("resources/sidecar/requirements-ocr.lock", tree.root() / "nowhere");

  EXPECT_EQ(sidecar_resource_path(tree.root(), "requirements.lock"),
            tree.root() / "resources" / "sidecar" / "requirements.lock");
  const fs::path dangling = tree.root() / "resources" / "sidecar" / "requirements-ocr.lock";
  EXPECT_EQ(sidecar_resource_path(tree.root(), "requirements-ocr.lock").error(),
            "requirements-ocr.lock not found at " + dangling.string() +
                ".\n\nRe-install the app to fix this.");
  EXPECT_EQ(
      sidecar_resource_path(std::unexpected(std::string("no exe")), "requirements.lock").error(),
      "Cannot locate app resources: no exe");
}

}  // namespace
}  // namespace quibex
