/*
 * Checks that a coroutine can hand a blocking call to a separate executor and await its result
 * without occupying its own worker. Each test spawns coroutines on a Runtime, has them await
 * run_blocking, and collects the outcome through futures with time limits, so a stall becomes a
 * failure rather than a hang. Together they cover where the call runs, where the coroutine
 * resumes, how exceptions travel, and ordering on a strand.
 */
#include "support/blocking.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/runtime.hpp"

namespace quibex {
namespace {

using namespace std::chrono_literals;

TEST(RunBlocking, TheWorkerStaysFreeWhileTheCallWaits) {
  Runtime runtime(1);  // one worker: a call that held it would stall every other task
  std::thread::id worker;
  std::thread::id call_thread;
  auto answer = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<std::string> {
        co_return co_await run_blocking(runtime.blocking_executor(), [&] {
          call_thread = std::this_thread::get_id();
          // While this call waits, another task must still get the worker.
          auto other = asio::co_spawn(
              runtime.executor(),
              []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); },
              asio::use_future);
          // With the only worker held, the other task could never start, and this wait would run
          // out after 10 seconds. The outer wait allows 20, so that answer still arrives and names
          // the cause.
          if (other.wait_for(10s) != std::future_status::ready) return std::string("worker held");
          worker = other.get();
          return std::string("answered");
        });
      },
      asio::use_future);
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "answered");
  // Both ids were written on the blocking thread; get() on the answer has made those writes
  // visible here.
  EXPECT_NE(call_thread, worker);
}

TEST(RunBlocking, ResumesOnTheTasksExecutorAndPassesExceptions) {
  Runtime runtime(1);
  auto result = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<std::string> {
        // The runtime has a single worker, so an equal thread id after the await shows that the
        // coroutine came back to its own executor.
        const auto before = std::this_thread::get_id();
        const int value = co_await run_blocking(runtime.blocking_executor(), [] { return 42; });
        if (std::this_thread::get_id() != before) co_return "resumed elsewhere";
        try {
          // The exception is thrown on the blocking thread and must surface at this co_await,
          // where an ordinary catch can handle it.
          co_await run_blocking(runtime.blocking_executor(),
                                []() -> int { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& e) {
          co_return std::to_string(value) + " " + e.what();
        }
        co_return "no exception";
      },
      asio::use_future);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "42 refused");
}

// Calls passed to a strand of a pool run one at a time, and the strand, which owns what it refers
// to, survives being handed over (the sanitizer build catches it freed twice).
TEST(RunBlocking, CallsOnAStrandTakeTurns) {
  Runtime runtime(2);
  const asio::any_io_executor strand = asio::make_strand(runtime.blocking_executor());
  std::atomic<int> inside{0};
  std::atomic<int> overlapped{0};
  std::vector<std::future<int>> done;
  for (int i = 0; i < 6; ++i) {
    done.push_back(asio::co_spawn(
        runtime.executor(),
        [&, i]() -> asio::awaitable<int> {
          auto call = [&, i] {
            // fetch_add returns the earlier value, so anything but 0 means another call was still
            // between the two counter updates.
            if (inside.fetch_add(1) != 0) ++overlapped;
            // Giving up the time slice here widens the window in which an overlap could show.
            std::this_thread::yield();
            inside.fetch_sub(1);
            return i;
          };
          co_return co_await run_blocking(strand, std::move(call));
        },
        asio::use_future));
  }
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(done[i].wait_for(10s), std::future_status::ready);
    // Futures are stored in spawn order, so each must return its own index, whatever order the
    // calls ran in.
    EXPECT_EQ(done[i].get(), i);
  }
  EXPECT_EQ(overlapped.load(), 0);
}

}  // namespace
}  // namespace quibex
