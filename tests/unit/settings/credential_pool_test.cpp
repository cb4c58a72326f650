// Credential-store calls may each wait half a minute on an unlock prompt that nobody answers.
// They run on the runtime's small pool of their own, so that however many wait, the blocking
// pool (reads back, batch writes, archive unpacking) keeps working.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "settings/settings_commands.hpp"
#include "shell/dispatch.hpp"
#include "support/blocking.hpp"
#include "support/runtime.hpp"
#include "tools/headless_app.hpp"
#include "unit/settings/fake_credentials.hpp"

namespace quibex {
namespace {

using namespace std::chrono_literals;
using testing::FakeCredentials;
using testing::TempDir;

// Holds whoever passes through it until it is opened; counts how many are held at once.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++held_;
    most_ = std::max(most_, held_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --held_;
  }
  bool wait_until_held(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return held_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  int most_ = 0;
  bool open_ = false;
};

template <typename T>
bool ready_within(std::future<T>& f, std::chrono::milliseconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

// More settings commands than the blocking pool has threads, every one held in the credential
// store, each save with a key of its own: only the credential pool's threads wait, and a
// blocking-pool job still runs at once.
TEST(CredentialPool, StoreCallsThatWaitLeaveTheBlockingPoolFree) {
  TempDir dir;
  auto credentials = std::make_shared<FakeCredentials>();
  credentials->secret = "sk-held";
  Gate prompt;  // outlives the app's runtime, whose threads pass it
  credentials->on_call = [&] { prompt.pass(); };
  testing::HeadlessApp app(testing::HeadlessApp::Options{
      .folders = {dir.path() / "com.wexo.quibex", dir.path()}, .credentials = credentials});

  std::vector<std::future<CommandResult>> replies;
  for (std::size_t i = 0; i < Runtime::kBlockingThreads + 4; ++i) {
    replies.push_back(testing::send_command(
        app, "set_config", R"({"config":{"api_key":"sk-)" + std::to_string(i) + R"("}})"));
    replies.push_back(testing::send_command(app, "get_config", "{}"));
  }
  ASSERT_TRUE(prompt.wait_until_held(1));

  auto other = asio::co_spawn(
      app.runtime().executor(),
      [&]() -> asio::awaitable<int> {
        co_return co_await run_blocking(app.runtime().blocking_executor(), [] { return 7; });
      },
      asio::use_future);
  const bool other_ran = ready_within(other, 10s);
  prompt.open();
  EXPECT_TRUE(other_ran) << "a blocking-pool job waited behind credential-store calls";
  EXPECT_LE(prompt.most(), static_cast<int>(Runtime::kCredentialThreads));
  for (auto& reply : replies) {
    ASSERT_TRUE(ready_within(reply, 20s));
    const CommandResult r = reply.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_NE(r->find(R"("api_key":"","api_key_configured":true,)"), std::string::npos) << *r;
  }
}

// The settings commands and every other command's settings load go through that pool: while its
// threads are taken, they wait their turn.
TEST(CredentialPool, SettingsLoadsAndCommandsRunThere) {
  TempDir dir;
  Gate taken;  // outlives the app's runtime, whose threads pass it
  testing::HeadlessApp app(AppFolders{dir.path() / "com.wexo.quibex", dir.path()});
  for (std::size_t i = 0; i < Runtime::kCredentialThreads; ++i) {
    asio::post(app.runtime().credential_executor(), [&] { taken.pass(); });
  }
  ASSERT_TRUE(taken.wait_until_held(static_cast<int>(Runtime::kCredentialThreads)));

  auto loaded = asio::co_spawn(app.runtime().executor(), load_settings(app), asio::use_future);
  std::promise<CommandResult> got;
  dispatch_command(app, "get_config", "{}", [&](CommandResult r) { got.set_value(std::move(r)); });
  auto config = got.get_future();
  const bool loaded_early = ready_within(loaded, 300ms);
  const bool config_early = ready_within(config, 300ms);
  taken.open();
  EXPECT_FALSE(loaded_early);
  EXPECT_FALSE(config_early);
  ASSERT_TRUE(ready_within(loaded, 60s));
  ASSERT_TRUE(ready_within(config, 60s));
  EXPECT_TRUE(config.get().has_value());
}

}  // namespace
}  // namespace quibex
