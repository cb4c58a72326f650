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
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings_commands.hpp"
#include "settings/settings_store.hpp"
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

// More settings loads than the blocking pool has threads, every one held in the credential store:
// only the credential pool's threads wait, and a blocking-pool job still runs at once.
TEST(CredentialPool, StoreCallsThatWaitLeaveTheBlockingPoolFree) {
  TempDir dir;
  const AppFolders folders{.app_data = dir.path() / "com.wexo.quibex"};
  FakeCredentials credentials;
  credentials.secret = "sk-held";
  Gate prompt;
  credentials.on_call = [&] { prompt.pass(); };
  Runtime runtime(2);  // last, so that its threads are joined before the rest goes

  std::vector<std::future<std::string>> loads;
  for (std::size_t i = 0; i < Runtime::kBlockingThreads + 4; ++i) {
    loads.push_back(asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<std::string> {
          auto load = [&] {
            std::ostringstream diagnostics;
            return load_config(folders, SettingsIo{credentials, diagnostics}).api_key;
          };
          co_return co_await run_blocking(runtime.credential_executor(), std::move(load));
        },
        asio::use_future));
  }
  ASSERT_TRUE(prompt.wait_until_held(1));

  auto other = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<int> {
        co_return co_await run_blocking(runtime.blocking_executor(), [] { return 7; });
      },
      asio::use_future);
  const bool other_ran = ready_within(other, 10s);
  prompt.open();
  EXPECT_TRUE(other_ran) << "a blocking-pool job waited behind credential-store calls";
  EXPECT_LE(prompt.most(), static_cast<int>(Runtime::kCredentialThreads));
  for (auto& load : loads) {
    ASSERT_TRUE(ready_within(load, 20s));
    EXPECT_EQ(load.get(), "sk-held");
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
