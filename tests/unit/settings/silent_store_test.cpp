// A credential store that never answers costs each call its deadline. The commands sent together
// must wait for it at most once: the loads that overlap share one read, the calls that change it
// never hold up a read, each change waits for its turn and the store together for one deadline at
// most, and a command that has no use for the key never waits for it at all.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/settings_commands.hpp"
#include "settings/settings_store.hpp"
#include "shell/dispatch.hpp"
#include "support/runtime.hpp"
#include "tools/headless_app.hpp"
#include "unit/settings/fake_credentials.hpp"
#include "unit/settings/settings_calls.hpp"

namespace quibex {
namespace {

using namespace std::chrono_literals;
using testing::CapturedErrors;
using testing::FakeCredentials;
using testing::read_file;
using testing::send_timed;
using testing::SentCommand;
using testing::SilentCredentials;
using testing::TempDir;
using testing::TimedReply;
using testing::write_file;
using Json = nlohmann::json;

// Generous: an answer that is due comes in milliseconds; only a failing test waits this long.
constexpr auto kAnswerLimit = 10s;
// The never-answering store's deadline: commands sent together all reach the store well within
// it, and the test still waits out only a few of them.
constexpr auto kDeadline = 1s;

template <typename T>
bool ready_within(std::future<T>& f, std::chrono::nanoseconds limit = kAnswerLimit) {
  return f.wait_for(limit) == std::future_status::ready;
}

// An application on a temporary data folder, with the store given.
struct Application {
  TempDir dir;
  std::filesystem::path data = dir.path() / "com.wexo.quibex";
  testing::HeadlessApp app;

  Application(std::shared_ptr<platform::CredentialStore> store, std::string_view config_file,
              std::deque<testing::DialogAnswer> dialog_answers = {})
      : app(testing::HeadlessApp::Options{.folders = {data, dir.path()},
                                          .dialog_answers = std::move(dialog_answers),
                                          .credentials = std::move(store)}) {
    std::filesystem::create_directories(data);
    write_file(data / "config.json", config_file);
  }
  std::future<CommandResult> send(std::string name, std::string args) {
    return testing::send_command(app, std::move(name), std::move(args));
  }
  // A settings load as convert_file, cleanup_markdown, check_provider and a batch start make it.
  std::future<AppConfig> load() {
    return boost::asio::co_spawn(app.runtime().executor(), load_settings(app),
                                 boost::asio::use_future);
  }
};

// The texts of a change given up at the store's deadline: the text of the step it was waiting
// in (opening the entry, or the change itself), the store's time-out text after it.
constexpr std::string_view kAccessFailure = "Cannot access the system credential store: ";
constexpr std::string_view kSaveFailure =
    "Cannot save the API key in the system credential store: ";
constexpr std::string_view kRemoveFailure =
    "Cannot remove the API key from the system credential store: ";

// Whether `text` is `timeout` after one of `steps`.
bool timed_out_in(std::string_view text, const std::vector<std::string_view>& steps,
                  std::string_view timeout) {
  return std::any_of(steps.begin(), steps.end(), [&](std::string_view step) {
    return text.size() == step.size() + timeout.size() && text.starts_with(step) &&
           text.ends_with(timeout);
  });
}

// Ends a silent store's waiting calls before the application goes, so that its runtime is not
// kept waiting for a long deadline when a test ends early.
struct HangUpAtEnd {
  SilentCredentials& store;
  ~HangUpAtEnd() { store.hang_up(); }
};

// Settings loads sent together, by several commands, each answer after the one read they share:
// one deadline for all of them. The file is still read by each (set_config's reply shows its own
// change), and a load after the read ended reads again.
TEST(SilentStore, OverlappingLoadsShareOneRead) {
  auto store = std::make_shared<SilentCredentials>(kDeadline);
  Application a(store, R"({"api_key_configured": true, "locale": "zh-CN"})");
  HangUpAtEnd hang_up{*store};

  std::vector<std::future<CommandResult>> replies;
  for (int i = 0; i < 3; ++i) replies.push_back(a.send("get_config", "{}"));
  auto saved = a.send("set_config", R"({"config":{"api_key_configured":true,"locale":"en"}})");
  std::vector<std::future<AppConfig>> loads;
  for (int i = 0; i < 4; ++i) loads.push_back(a.load());

  for (auto& reply : replies) {
    ASSERT_TRUE(ready_within(reply));
    const CommandResult r = reply.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    const Json record = Json::parse(*r);
    // The store could not be read: the file's flag stands, and no key.
    EXPECT_EQ(record.at("api_key_configured"), true);
    EXPECT_EQ(record.at("api_key"), "");
  }
  ASSERT_TRUE(ready_within(saved));
  const CommandResult r = saved.get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(Json::parse(*r).at("locale"), "en");
  for (auto& loaded : loads) {
    ASSERT_TRUE(ready_within(loaded));
    const AppConfig config = loaded.get();
    EXPECT_TRUE(config.api_key_configured);
    EXPECT_EQ(config.api_key, "");
  }
  EXPECT_EQ(store->started("get"), 1) << "each load waited for a read of its own";
  EXPECT_EQ(store->started("set"), 0);

  // Nothing is kept: the next load asks the store again.
  auto later = a.load();
  ASSERT_TRUE(ready_within(later));
  EXPECT_EQ(later.get().locale, "en");
  EXPECT_EQ(store->started("get"), 2);
}

// Commands that have no use for the key answer while a read of the store is still waiting, and
// make none themselves: read_text_file needs only the output folder, save_markdown only whether
// to copy pictures (here it asks, the dialog is cancelled, and it answers false).
TEST(SilentStore, CommandsWithoutUseForTheKeyNeverWaitForTheStore) {
  auto store = std::make_shared<SilentCredentials>(30s);
  TempDir outputs;
  const std::filesystem::path out = outputs.path();
  write_file(out / "note.md", "# converted");
  Application a(store, Json{{"output_folder", out.string()}}.dump(), {testing::DialogAnswer{}});
  HangUpAtEnd hang_up{*store};

  auto waiting = a.send("get_config", "{}");
  ASSERT_TRUE(store->wait_until_waiting(1));
  struct Call {
    std::string name;
    std::string args;
    std::string reply;
  };
  const Call calls[] = {
      {"read_text_file", Json{{"path", (out / "note.md").string()}}.dump(), R"("# converted")"},
      {"save_markdown", R"({"content":"# converted","suggestedName":"note.md"})", "false"},
  };
  for (const Call& call : calls) {
    auto answer = a.send(call.name, call.args);
    ASSERT_TRUE(ready_within(answer)) << call.name << " waited for the credential store";
    const CommandResult r = answer.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, call.reply);
    EXPECT_EQ(store->waiting(), 1);
  }
  EXPECT_EQ(store->started("get"), 1);
  EXPECT_FALSE(ready_within(waiting, 0s));

  store->hang_up();
  ASSERT_TRUE(ready_within(waiting));
  EXPECT_TRUE(waiting.get().has_value());
}

// A set_config with a key and a clear_api_key wait their own deadlines, one after the other; a
// load sent meanwhile reads at once beside them instead of queueing behind them.
TEST(SilentStore, CallsThatChangeTheStoreNeverHoldUpAReload) {
  auto store = std::make_shared<SilentCredentials>(kDeadline);
  Application a(store, R"({"api_key_configured": true})");
  HangUpAtEnd hang_up{*store};

  auto set = a.send("set_config", R"({"config":{"api_key":"sk-new"}})");
  auto cleared = a.send("clear_api_key", "{}");
  ASSERT_TRUE(store->wait_until_waiting(1));
  auto got = a.send("get_config", "{}");
  auto loaded = a.load();

  ASSERT_TRUE(ready_within(got));
  ASSERT_TRUE(ready_within(loaded));
  EXPECT_EQ(Json::parse(got.get().value()).at("api_key_configured"), true);
  EXPECT_TRUE(loaded.get().api_key_configured);
  ASSERT_TRUE(ready_within(set));
  ASSERT_TRUE(ready_within(cleared));
  const CommandResult set_reply = set.get();
  ASSERT_FALSE(set_reply.has_value());
  EXPECT_TRUE(
      timed_out_in(set_reply.error(), {kSaveFailure, kAccessFailure}, store->timeout_text()))
      << set_reply.error();
  const CommandResult cleared_reply = cleared.get();
  ASSERT_FALSE(cleared_reply.has_value());
  EXPECT_TRUE(
      timed_out_in(cleared_reply.error(), {kRemoveFailure, kAccessFailure}, store->timeout_text()))
      << cleared_reply.error();

  const std::vector<std::string> log = store->log();
  const auto read_began = std::find(log.begin(), log.end(), "get+");
  const auto first_change_ended = std::find_if(
      log.begin(), log.end(), [](const std::string& e) { return e == "set-" || e == "delete-"; });
  EXPECT_LT(read_began, first_change_ended)
      << "the read waited for a change to the store: " << ::testing::PrintToString(log);
  EXPECT_EQ(store->started("get"), 1);
  // The changes took turns: each call on the store ended before the next one began. (The second
  // one arrived with the first and may find its deadline gone before its turn, and then asks
  // nothing.)
  std::vector<std::string> changes;
  std::copy_if(log.begin(), log.end(), std::back_inserter(changes),
               [](const std::string& e) { return !e.starts_with("get"); });
  ASSERT_TRUE(changes.size() == 2 || changes.size() == 4) << ::testing::PrintToString(changes);
  for (std::size_t i = 0; i < changes.size(); i += 2) {
    EXPECT_TRUE(changes[i].ends_with('+') && changes[i + 1].ends_with('-') &&
                changes[i].substr(0, changes[i].size() - 1) ==
                    changes[i + 1].substr(0, changes[i + 1].size() - 1))
        << ::testing::PrintToString(changes);
  }
}

// Changes to the store take turns, and the wait for its turn counts against each change's
// deadline. Against a store that never answers, changes sent together (storing a key, removing
// it, a load moving a plain key out of the file), and more of them sent while the first still
// waits, each answer within one deadline of their arrival, with the store's time-out text; the
// ones sent later still get what is left of theirs. Nothing reaches the file.
TEST(SilentStore, EachChangeAnswersWithinOneDeadlineOfItsArrival) {
  // Long enough that a change given a whole deadline of its own when its turn comes answers more
  // than a second too late; short enough to wait out a few times.
  constexpr std::chrono::milliseconds kChangeDeadline = 2s;
  // Generous for a loaded machine: an answer that is due comes in milliseconds.
  constexpr auto kLateness = 1s;
  CapturedErrors diagnostics;  // before the application, whose threads write there
  auto store = std::make_shared<SilentCredentials>(kChangeDeadline);
  const std::string file = R"({"api_key": "sk-old", "locale": "en"})";
  Application a(store, file);
  HangUpAtEnd hang_up{*store};

  struct Change {
    const char* command;
    const char* args;
    std::vector<std::string_view> steps;  // none: the command succeeds
  };
  const Change wave[] = {
      {"set_config",
       R"({"config":{"api_key":"sk-1","locale":"de"}})",
       {kSaveFailure, kAccessFailure}},
      {"clear_api_key", "{}", {kRemoveFailure, kAccessFailure}},
      // Moves the plain key; when that fails, answers with the file's record.
      {"get_config", "{}", {}},
      {"set_config", R"({"config":{"api_key":"sk-2"}})", {kSaveFailure, kAccessFailure}},
      {"clear_api_key", "{}", {kRemoveFailure, kAccessFailure}},
  };
  std::vector<std::pair<const Change*, SentCommand>> sent;
  for (const Change& change : wave) {
    sent.emplace_back(&change, send_timed(a.app, change.command, change.args));
  }
  // The same again once the first change is waiting in the store, a quarter of its deadline on.
  ASSERT_TRUE(store->wait_until_waiting(1));
  std::this_thread::sleep_for(kChangeDeadline / 4);
  for (const Change& change : wave) {
    sent.emplace_back(&change, send_timed(a.app, change.command, change.args));
  }

  for (auto& [change, command] : sent) {
    SCOPED_TRACE(command.name);
    ASSERT_TRUE(ready_within(command.reply, kAnswerLimit));
    const TimedReply reply = command.reply.get();
    EXPECT_LE(reply.at - command.at, kChangeDeadline + kLateness)
        << "answered after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(reply.at - command.at).count()
        << " ms";
    if (change->steps.empty()) {
      ASSERT_TRUE(reply.result.has_value()) << reply.result.error();
      const Json record = Json::parse(*reply.result);
      EXPECT_EQ(record.at("api_key"), "");
      EXPECT_EQ(record.at("api_key_configured"), true);
      EXPECT_EQ(record.at("locale"), "en");
    } else {
      ASSERT_FALSE(reply.result.has_value());
      EXPECT_TRUE(timed_out_in(reply.result.error(), change->steps, store->timeout_text()))
          << reply.result.error();
    }
  }
  EXPECT_EQ(read_file(a.data / "config.json"), file);
  // Each migration that gave up left one line; the plain key stays in the file for the next load.
  const std::string errors = diagnostics.str();
  const std::string_view migrate = "Could not migrate the API key to the system credential store: ";
  std::size_t lines = 0;
  for (std::size_t begin = 0, end; (end = errors.find('\n', begin)) != std::string::npos;
       begin = end + 1, ++lines) {
    const std::string_view line = std::string_view(errors).substr(begin, end - begin);
    EXPECT_TRUE(line.starts_with(migrate) &&
                timed_out_in(line.substr(migrate.size()), {kSaveFailure, kAccessFailure},
                             store->timeout_text()))
        << line;
  }
  EXPECT_GE(lines, 1u) << errors;
}

// A plain key left in the file by an earlier version, found by several loads at once, is moved
// into the store once; when the store does not answer, each load works with the key as found.
TEST(SilentStore, LoadsThatFindAPlainKeyMoveItOnce) {
  auto store = std::make_shared<SilentCredentials>(kDeadline);
  const std::string file = R"({"api_key": " sk-old "})";
  Application a(store, file);
  HangUpAtEnd hang_up{*store};

  std::vector<std::future<AppConfig>> loads;
  for (int i = 0; i < 4; ++i) loads.push_back(a.load());
  auto got = a.send("get_config", "{}");
  for (auto& loaded : loads) {
    ASSERT_TRUE(ready_within(loaded));
    const AppConfig config = loaded.get();
    EXPECT_EQ(config.api_key, " sk-old ");
    EXPECT_TRUE(config.api_key_configured);
  }
  ASSERT_TRUE(ready_within(got));
  EXPECT_EQ(Json::parse(got.get().value()).at("api_key"), "");
  EXPECT_EQ(store->started("set"), 1);
  EXPECT_EQ(store->started("get"), 0);
  EXPECT_EQ(read_file(a.data / "config.json"), file);
}

// The same loads with a store that answers: the key is stored, the file rewritten without it, and
// every load reads the key back.
TEST(SilentStore, LoadsThatFindAPlainKeyWithAWorkingStore) {
  auto store = std::make_shared<FakeCredentials>();
  Application a(store, R"({"api_key": " sk-old "})");

  std::vector<std::future<AppConfig>> loads;
  for (int i = 0; i < 4; ++i) loads.push_back(a.load());
  for (auto& loaded : loads) {
    ASSERT_TRUE(ready_within(loaded));
    const AppConfig config = loaded.get();
    EXPECT_EQ(config.api_key, "sk-old");
    EXPECT_TRUE(config.api_key_configured);
  }
  EXPECT_EQ(store->stored(), "sk-old");
  const Json file = Json::parse(read_file(a.data / "config.json").value_or("{}"));
  EXPECT_FALSE(file.contains("api_key"));
  EXPECT_EQ(file.at("api_key_configured"), true);
}

// A read that began before the key was stored, removed or moved out of the file may answer what
// was there before: the load after such a change reads again, and does not wait for that read.
TEST(StoreChanges, TheLoadAfterAChangeDoesNotJoinAnEarlierRead) {
  struct Change {
    const char* name;
    const char* command;
    const char* args;
    const char* file_before_command;  // written after the first read began; none keeps "{}"
    bool configured;                  // the command's reply
  };
  const Change changes[] = {
      {"a key stored", "set_config", R"({"config":{"api_key":"sk-new"}})", nullptr, true},
      {"the key removed", "clear_api_key", "{}", nullptr, false},
      {"a plain key moved", "get_config", "{}", R"({"api_key": "sk-old"})", true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // The first call on the store, the read of the first get_config, waits until the test lets
    // it go; every later call answers at once.
    struct Hold {
      std::promise<void> holding;
      std::promise<void> release;
      std::shared_future<void> released = release.get_future().share();
      std::atomic<bool> first{true};
    };
    auto hold = std::make_shared<Hold>();
    auto store = std::make_shared<FakeCredentials>();
    store->secret = "sk-before";
    store->on_call = [hold] {
      if (hold->first.exchange(false)) {
        hold->holding.set_value();
        hold->released.wait();
      }
    };
    Application a(store, "{}");
    struct ReleaseAtEnd {
      std::shared_ptr<Hold> hold;
      ~ReleaseAtEnd() { hold->release.set_value(); }
    } release_at_end{hold};

    auto early = a.send("get_config", "{}");
    auto held = hold->holding.get_future();
    ASSERT_TRUE(ready_within(held));
    if (change.file_before_command) {
      write_file(a.data / "config.json", change.file_before_command);
    }
    auto reply = a.send(change.command, change.args);
    ASSERT_TRUE(ready_within(reply)) << change.command << " waited for the earlier read";
    const CommandResult r = reply.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(Json::parse(*r).at("api_key_configured"), change.configured);
    EXPECT_FALSE(ready_within(early, 0s));
  }
}

}  // namespace
}  // namespace quibex
