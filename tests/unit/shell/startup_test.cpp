#include "shell/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "context/embedded_assets.hpp"

#include "app/shared_state.hpp"
#include "batch/thread_budget.hpp"
#include "converter/sidecar_manager.hpp"
#include "platform/processors.hpp"
#include "tools/headless_app.hpp"
#include "unit/support/async_probes.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

bool process_gone(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Starts a long-running dummy child in the sidecar slot and returns its pid.
pid_t adopt_dummy_child(testing::HeadlessApp& app, SidecarManager& manager) {
  auto run = [&](auto op) {
    return asio::co_spawn(app.runtime().executor(), std::move(op), asio::use_future).get();
  };
  EXPECT_TRUE(run(manager.ensure_running("/bin/sleep", "60")).has_value());
  return run(manager.process_id()).value_or(-1);
}

TEST(SharedState, AllFourRegisteredEmptyAndOnlyOnce) {
  StateRegistry registry;
  ASSERT_TRUE(register_shared_state(registry).has_value());
  ASSERT_NE(registry.try_get<SidecarManager>(), nullptr);
  auto batch = registry.try_get<BatchManager>();
  ASSERT_NE(batch, nullptr);
  EXPECT_FALSE(batch->batch_running.load());
  EXPECT_FALSE(batch->cancel_requested.load());
  ASSERT_NE(registry.try_get<WrittenPaths>(), nullptr);
  auto install = registry.try_get<InstallLock>();
  ASSERT_NE(install, nullptr);
  asio::io_context io;
  EXPECT_TRUE(test::lock_at_once(io, *install->mutex));

  auto again = register_shared_state(registry);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "state for type 'SidecarManager' is already being managed");
}

TEST(ContextThread, RunsWithAnEightMebibyteStackAndReturnsTheContext) {
  std::size_t stack = 0;
  auto result = run_on_context_thread([&]() -> std::expected<AppContext, std::string> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context(EmbeddedAssets{});
  });
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  EXPECT_GE(stack, kContextThreadStack);
  EXPECT_EQ((*result)->config.identifier, "com.wexo.quibex");

  auto failed = run_on_context_thread(
      []() -> std::expected<AppContext, std::string> { return std::unexpected("boom"); });
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error(), "boom");
}

TEST(ExitHook, ExitRequestKillsTheSidecarAndOtherEventsDoNot) {
  testing::HeadlessApp app;  // registers the four shared state objects
  auto manager = app.state().try_get<SidecarManager>();
  pid_t pid = adopt_dummy_child(app, *manager);

  for (RunEvent e : {RunEvent::Ready, RunEvent::WindowEvent, RunEvent::WebviewEvent, RunEvent::Exit,
                     RunEvent::Other}) {
    on_run_event(app, e);
  }
  EXPECT_FALSE(process_gone(pid));

  on_run_event(app, RunEvent::ExitRequested);
  EXPECT_TRUE(process_gone(pid));
  // The hook left the slot empty and unlocked: the next call on it answers at once.
  auto held = asio::co_spawn(app.runtime().executor(), manager->process_id(), asio::use_future);
  ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(held.get(), std::nullopt);

  // An empty slot: the hook returns at once.
  on_run_event(app, RunEvent::ExitRequested);
}

// The sidecar held once `manager` has one, waiting up to `limit` for it (the launch hook starts
// it on the runtime and returns at once); none when none came.
std::optional<int> held_sidecar(testing::HeadlessApp& app, SidecarManager& manager,
                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto pid =
        asio::co_spawn(app.runtime().executor(), manager.process_id(), asio::use_future).get();
    if (pid || std::chrono::steady_clock::now() >= deadline) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The launch step itself, and set-ups that are not ready, are tested through the command driver
// (tests/shell/launch_test.py); here, that the window's Ready event runs it.
TEST(LaunchHook, ReadyStartsTheSidecarWhenSetUpIsReady) {
  test::TempTree tree;
  tree.file("data/.provision-state.json", R"({"status":"ready","version":"1.0.0"})");
  // The interpreter: any program that runs is enough to see a start.
  std::filesystem::create_directories(tree.root() / "data/venv/bin");
  std::filesystem::create_symlink("/bin/sleep", tree.root() / "data/venv/bin/python");
  tree.file("res/resources/sidecar/main.py", "");
  testing::HeadlessApp app(
      AppFolders{.app_data = tree.root() / "data", .resources = tree.root() / "res"});
  auto manager = app.state().try_get<SidecarManager>();
  ASSERT_FALSE(held_sidecar(app, *manager, std::chrono::milliseconds(0)).has_value());

  on_run_event(app, RunEvent::Ready);
  EXPECT_TRUE(held_sidecar(app, *manager, std::chrono::seconds(20)).has_value());
}

std::string child_sees_variable() {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("printf %s \"$QUIBEX_BATCH_THREADS\"", "r"),
                                             pclose);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, pipe.get());
  return std::string(buf, n);
}

// Restricts this process to its first `count` allowed processors for the scope.
class AffinityScope {
 public:
  explicit AffinityScope(unsigned count) {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof(set), &set);
  }
  ~AffinityScope() { sched_setaffinity(0, sizeof(saved_), &saved_); }

 private:
  cpu_set_t saved_;
};

TEST(BatchThreadBudget, ExportReplacesInheritedValueForChildren) {
  ASSERT_EQ(setenv("QUIBEX_BATCH_THREADS", "999", 1), 0);
  {
    // One usable processor: the count comes from the affinity set, not the machine's size.
    AffinityScope one(1);
    ASSERT_EQ(platform::logical_processor_count(), 1u);
    auto exported = export_batch_thread_budget();
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(*exported, 1u);
    EXPECT_EQ(child_sees_variable(), "1");
  }
  unsigned all = platform::logical_processor_count();
  auto exported = export_batch_thread_budget();
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(child_sees_variable(), std::to_string(thread_budget(all, processor_worker_limit(all))));
}

}  // namespace
}  // namespace quibex
