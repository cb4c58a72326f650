#include "support/async_semaphore.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "unit/support/async_probes.hpp"

namespace quibex {
namespace {

using namespace std::chrono_literals;

TEST(AsyncSemaphore, NeverGrantsMoreThanItsPermitsAcrossThreads) {
  for (std::size_t permits : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(permits);
    asio::thread_pool pool(6);
    auto semaphore = std::make_shared<AsyncSemaphore>(permits);
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};
    std::atomic<int> finished{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < 48; ++i) {
      done.push_back(asio::co_spawn(
          pool,
          [&]() -> asio::awaitable<void> {
            auto permit = co_await semaphore->acquire();
            int now = ++inside;
            int seen = max_inside.load();
            while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
            }
            asio::steady_timer t(co_await asio::this_coro::executor, 200us);
            co_await t.async_wait(asio::use_awaitable);
            --inside;
            ++finished;
          },
          asio::use_future));
    }
    for (auto& f : done) f.get();
    EXPECT_EQ(finished.load(), 48);
    EXPECT_EQ(max_inside.load(), static_cast<int>(permits));  // reached, never exceeded
    // Every permit came back.
    asio::io_context io;
    EXPECT_EQ(test::acquire_at_once(io, semaphore, permits).size(), permits);
  }
}

TEST(AsyncSemaphore, WaitersAreServedInOrderAndNewcomersQueueBehind) {
  asio::io_context io;
  auto semaphore = std::make_shared<AsyncSemaphore>(2);
  auto held = test::acquire_at_once(io, semaphore, 3);
  ASSERT_EQ(held.size(), 2u);  // the third stays queued, first in line

  std::vector<int> order;
  std::vector<AsyncSemaphore::Permit> kept;
  auto waiter = [&](int i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          kept.push_back(co_await semaphore->acquire());
          order.push_back(i);
        },
        asio::detached);
  };
  for (int i = 0; i < 4; ++i) waiter(i);
  io.poll();
  EXPECT_TRUE(order.empty());

  // A released permit goes to the oldest waiter (the probe's third ask, which gives it back at
  // once to waiter 0), not to a newcomer that asks just after the release.
  held[0].release();
  waiter(4);
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0}));

  held[1].release();
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));

  kept.clear();  // both granted permits back: the next two waiters run, in order
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  kept.clear();
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  kept.clear();
  EXPECT_EQ(test::acquire_at_once(io, semaphore, 3).size(), 2u);
}

TEST(AsyncSemaphore, PermitsGoBackWhateverEndsTheirHolder) {
  asio::io_context io;
  auto semaphore = std::make_shared<AsyncSemaphore>(1);
  auto free_permits = [&] { return test::acquire_at_once(io, semaphore, 2).size(); };
  {
    auto taken = test::acquire_at_once(io, semaphore, 1);
    ASSERT_EQ(taken.size(), 1u);
    AsyncSemaphore::Permit a = std::move(taken[0]);
    AsyncSemaphore::Permit b(std::move(a));
    a.release();  // moved from: owns nothing
    EXPECT_EQ(free_permits(), 0u);
    AsyncSemaphore::Permit c;
    c = std::move(b);
    EXPECT_EQ(free_permits(), 0u);
  }
  io.poll();  // the probes' queued asks take the permit in turn and give it back
  EXPECT_EQ(free_permits(), 1u);

  // A coroutine that ends by an exception gives its permit back.
  auto failing = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto permit = co_await semaphore->acquire();
        throw std::runtime_error("fault");
      },
      asio::use_future);
  io.restart();
  io.run();
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(free_permits(), 1u);

  // A permit granted to a waiter whose executor never runs again is returned when the pending
  // delivery is destroyed.
  {
    auto held = test::acquire_at_once(io, semaphore, 1);
    ASSERT_EQ(held.size(), 1u);
    auto stopped = std::make_unique<asio::io_context>();
    bool delivered = false;
    asio::co_spawn(
        *stopped,
        [&]() -> asio::awaitable<void> {
          auto permit = co_await semaphore->acquire();
          delivered = true;
        },
        asio::detached);
    stopped->poll();
    held[0].release();  // granted to the waiter: posted to `stopped`, not yet delivered
    EXPECT_EQ(free_permits(), 0u);
    stopped.reset();
    EXPECT_FALSE(delivered);
  }
  io.poll();
  EXPECT_EQ(free_permits(), 1u);
}

}  // namespace
}  // namespace quibex
