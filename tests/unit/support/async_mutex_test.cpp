#include "support/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <vector>

#include "unit/support/async_probes.hpp"

namespace quibex {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutex, WaitersAreServedFirstComeFirstServed) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  auto held = test::lock_at_once(io, mutex);  // held by "the test" while waiters queue up
  ASSERT_TRUE(held);

  auto waiter = [&](int i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.scoped_lock();
          order.push_back(i);
          // Yield while holding the lock: later waiters must stay queued behind.
          asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
          co_await t.async_wait(asio::use_awaitable);
        },
        asio::detached);
  };
  for (int i = 0; i < 5; ++i) waiter(i);
  io.run_for(20ms);  // every coroutine is now queued on the mutex
  EXPECT_TRUE(order.empty());

  // A newcomer arriving just after the release, before the oldest waiter has run, must not
  // overtake the queue.
  held->release();
  waiter(5);
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(test::lock_at_once(io, mutex));
}

TEST(AsyncMutex, ExcludesAcrossThreadsAndAwaits) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  int counter = 0;  // deliberately unsynchronised apart from the mutex
  std::vector<std::future<void>> done;
  for (int i = 0; i < 64; ++i) {
    done.push_back(asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          for (int k = 0; k < 20; ++k) {
            auto guard = co_await mutex.scoped_lock();
            int now = ++inside;
            int seen = max_inside.load();
            while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
            }
            int before = counter;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            counter = before + 1;
            --inside;
          }
        },
        asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(counter, 64 * 20);
  EXPECT_EQ(max_inside.load(), 1);
  asio::io_context io;
  EXPECT_TRUE(test::lock_at_once(io, mutex));
}

TEST(AsyncMutex, GuardReleasesOnceAndMovesOwnership) {
  asio::io_context io;
  AsyncMutex mutex;
  auto a = test::lock_at_once(io, mutex);
  ASSERT_TRUE(a);
  AsyncMutex::Guard b(std::move(*a));
  a->release();  // moved-from guard owns nothing
  bool second_taken = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.scoped_lock();
        second_taken = true;
      },
      asio::detached);
  io.poll();
  EXPECT_FALSE(second_taken);
  b.release();
  io.poll();
  EXPECT_TRUE(second_taken);
  auto c = test::lock_at_once(io, mutex);
  ASSERT_TRUE(c);
  b.release();  // a second release is a no-op: a double unlock would let the next one in beside c
  EXPECT_FALSE(test::lock_at_once(io, mutex));
  c->release();
  io.poll();
}

}  // namespace
}  // namespace quibex
