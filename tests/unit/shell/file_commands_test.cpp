// What the driver-level tests cannot reach: files recorded by this run, dialog answers that are
// not UTF-8, and an opener that fails. The rest is covered through the command driver.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/post.hpp>

#include "app/shared_state.hpp"
#include "shell/dispatch.hpp"
#include "support/runtime.hpp"
#include "tools/headless_app.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* kDenied = "Access denied: this file is outside the app's output directories.";

// Sends one command and blocks on its future until the reply arrives. A success holds the reply as
// JSON text, so a string comes back with its quotes; a failure holds plain error text.
CommandResult call(AppHandle& app, std::string name, std::string args) {
  return testing::send_command(app, std::move(name), std::move(args)).get();
}

// Runs commands against a headless app whose data and resources folders lie inside a temporary
// tree. The app's dialog and opener hooks write into dialogs and opened, so a test can check what
// a command asked the system for as well as what it replied.
struct FileCommands : ::testing::Test {
  test::TempTree t;
  std::deque<testing::DialogAnswer> answers;
  std::unique_ptr<testing::HeadlessApp> app;
  std::vector<OpenDialogOptions> dialogs;
  std::vector<std::string> opened;

  // Fill answers before this runs, since the app takes them at construction. run() calls it on
  // first use when the test has not done so.
  void start() {
    app = std::make_unique<testing::HeadlessApp>(
        testing::HeadlessApp::Options{{t.root() / "data", t.root() / "resources"}, answers, 2});
    app->on_dialog = [this](std::string_view, const OpenDialogOptions* open,
                            const SaveDialogOptions*) {
      if (open) dialogs.push_back(*open);
    };
    app->on_open_with_system = [this](std::string_view target) -> std::expected<void, std::string> {
      opened.emplace_back(target);
      return {};
    };
  }
  CommandResult run(std::string name, std::string args) {
    if (!app) start();
    return call(*app, std::move(name), std::move(args));
  }
  WrittenPaths& written() { return *app->state().try_get<WrittenPaths>(); }
};

TEST_F(FileCommands, ReadBackAllowsFilesThisRunWrote) {
  t.file("data/state.json", "{}");
  const auto saved = t.file("elsewhere/saved.md", "# Saved");
  t.file("elsewhere/private.md", "private");
  t.link("data/out-link", t.root() / "elsewhere");  // leads out of the data folder
  start();
  record_written_path(written(), t.root() / "data/out-link/saved.md");  // recorded canonically

  const std::string r = t.str();
  // Three spellings of saved.md reach the one recorded file and are allowed, though it lies
  // outside the data folder. private.md sits beside it and is reached by the same link, but was
  // not recorded, so it is denied; the link's place inside the data folder does not help.
  // state.json needs no record.
  const std::pair<std::string, CommandResult> cases[] = {
      {r + "/elsewhere/saved.md", "\"# Saved\""},
      {r + "/data/../elsewhere/saved.md", "\"# Saved\""},
      {r + "/data/out-link/saved.md", "\"# Saved\""},
      {r + "/data/out-link/private.md", std::unexpected(std::string(kDenied))},
      {r + "/data/state.json", "\"{}\""},
  };
  for (const auto& [path, reply] : cases) {
    EXPECT_EQ(run("read_text_file", Json{{"path", path}}.dump()), reply) << path;
  }
  // A recorded file that is gone fails before any access check.
  std::filesystem::remove(saved);
  EXPECT_EQ(run("read_text_file", Json{{"path", saved.string()}}.dump()),
            std::unexpected(std::string("Could not read file: No such file or directory")));
}

TEST_F(FileCommands, PickersReplyWithThePathOrNull) {
  using Paths = std::vector<fs::path>;
  // One answer is used per dialog, in order: three for pick_file, then two for pick_folder. The
  // first part holds the chosen paths, the second an error; neither means cancelled.
  answers = {
      {Paths{"/home/u/Report.PDF"}, std::nullopt},
      {std::nullopt, std::nullopt},
      {std::nullopt, std::string("the window is gone")},
      {Paths{"/home/u/out\xFF"}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  start();
  EXPECT_EQ(run("pick_file", "{}"), "\"/home/u/Report.PDF\"");
  EXPECT_EQ(run("pick_file", "{}"), "null");
  EXPECT_EQ(run("pick_file", "{}"),
            std::unexpected(std::string("Dialog error: the window is gone")));
  // A folder whose path is not UTF-8 would reach the page as another folder: none is picked.
  EXPECT_EQ(run("pick_folder", "{}"), "null");
  EXPECT_EQ(run("pick_folder", "{}"), "null");
  ASSERT_EQ(dialogs.size(), 5u);
  EXPECT_EQ(dialogs[0].title, "Open File");
  ASSERT_EQ(dialogs[0].filters.size(), 2u);
  EXPECT_EQ(dialogs[0].filters[0].extensions.size(), 25u);
  EXPECT_EQ(dialogs[3].title, "Choose output folder");
  EXPECT_TRUE(dialogs[3].directory);
}

TEST_F(FileCommands, OpenFolderOpensAFilesFolderAsAFileUri) {
  const auto file = t.file("out dir/a.md");
  start();
  EXPECT_EQ(run("open_folder", Json{{"path", file.string()}}.dump()), "null");
  EXPECT_EQ(run("open_folder", Json{{"path", t.str() + "/out dir"}}.dump()), "null");
  // Nothing that is not a local folder reaches the opener.
  EXPECT_EQ(run("open_folder", Json{{"path", t.str() + "/none"}}.dump()),
            std::unexpected(std::string("Could not open folder: No such file or directory")));
  EXPECT_EQ(run("open_folder", R"({"path":"https://example.com/"})"),
            std::unexpected(std::string("Could not open folder: No such file or directory")));
  // The root is canonical because the opener gets the resolved folder, and the space in the name
  // is percent-encoded. The file and its folder give the same URI, and the two refused calls add
  // nothing.
  const std::string uri = "file://" + fs::canonical(t.root()).string() + "/out%20dir";
  EXPECT_THAT(opened, ElementsAre(uri, uri));

  testing::HeadlessApp failing;
  failing.on_open_with_system = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no handler"));
  };
  EXPECT_EQ(call(failing, "open_folder", R"({"path":"/"})"),
            std::unexpected(std::string("Could not open folder: no handler")));
}

TEST_F(FileCommands, ListFilesWalksOnTheBlockingPool) {
  t.file("in/a.md");
  t.file("in/b.bin");
  start();
  // Every thread of the blocking pool held: the walk waits for one, while a worker still answers
  // another command.
  std::promise<void> release;
  // Shared so that each held task waits on its own copy and a single set_value frees them all.
  std::shared_future<void> released = release.get_future().share();
  // Owned jointly with the tasks, so the counter lives until the last of them is done.
  auto held = std::make_shared<std::atomic<std::size_t>>(0);
  for (std::size_t i = 0; i < Runtime::kBlockingThreads; ++i) {
    asio::post(app->runtime().blocking_executor(), [held, released] {
      ++*held;
      released.wait();
    });
  }
  // Wait until the tasks really occupy the threads, else the walk could still find a free one. The
  // deadline turns a pool that never fills into a failed check below instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (*held < Runtime::kBlockingThreads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // Sent without waiting, since call() would block here until the threads are released.
  auto listed =
      testing::send_command(*app, "list_files", Json{{"paths", {t.str() + "/in"}}}.dump());
  const bool early = listed.wait_for(300ms) == std::future_status::ready;
  // This waits for its reply while the pool is still held, so the command must be answered without
  // a blocking thread.
  const CommandResult other = run("stat_files", R"({"paths":[]})");
  // Released before the checks, so that a failing one cannot leave the pool's threads waiting.
  release.set_value();
  EXPECT_EQ(*held, Runtime::kBlockingThreads);
  EXPECT_FALSE(early) << "the walk ran on a runtime worker";
  EXPECT_EQ(other, "[]");
  ASSERT_EQ(listed.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(listed.get(), Json::array({t.str() + "/in/a.md"}).dump());
}

}  // namespace
}  // namespace quibex
