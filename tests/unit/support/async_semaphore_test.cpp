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
    EXPECT_EQ(semaphore->available(), permits);
    EXPECT_EQ(semaphore->waiting(), 0u);
  }
}

TEST(AsyncSemaphore, WaitersAreServedInOrderAndNewcomersQueueBehind) {
  asio::io_context io;
  auto semaphore = std::make_shared<AsyncSemaphore>(2);
  AsyncSemaphore::Permit first = semaphore->try_acquire();
  AsyncSemaphore::Permit second = semaphore->try_acquire();
  ASSERT_TRUE(first.held());
  ASSERT_TRUE(second.held());
  EXPECT_FALSE(semaphore->try_acquire().held());

  std::vector<int> order;
  std::vector<AsyncSemaphore::Permit> kept;
  for (int i = 0; i < 4; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          kept.push_back(co_await semaphore->acquire());
          order.push_back(i);
        },
        asio::detached);
  }
  io.poll();
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(semaphore->waiting(), 4u);

  // A released permit goes to the oldest waiter, not to a try_acquire that comes after it.
  first.release();
  EXPECT_FALSE(semaphore->try_acquire().held());
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0}));

  second.release();
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));

  kept.clear();  // both granted permits back: the next two waiters run, in order
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  kept.clear();
  EXPECT_EQ(semaphore->available(), 2u);
}

TEST(AsyncSemaphore, PermitsGoBackWhateverEndsTheirHolder) {
  auto semaphore = std::make_shared<AsyncSemaphore>(1);
  {
    AsyncSemaphore::Permit a = semaphore->try_acquire();
    AsyncSemaphore::Permit b(std::move(a));
    a.release();  // moved from: owns nothing
    EXPECT_EQ(semaphore->available(), 0u);
    AsyncSemaphore::Permit c;
    c = std::move(b);
    EXPECT_EQ(semaphore->available(), 0u);
  }
  EXPECT_EQ(semaphore->available(), 1u);

  // A coroutine that ends by an exception gives its permit back.
  asio::io_context io;
  auto failing = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto permit = co_await semaphore->acquire();
        throw std::runtime_error("fault");
      },
      asio::use_future);
  io.run();
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(semaphore->available(), 1u);

  // A permit granted to a waiter whose executor never runs again is returned when the pending
  // delivery is destroyed.
  {
    auto held = semaphore->try_acquire();
    auto stopped = std::make_unique<asio::io_context>();
    asio::co_spawn(
        *stopped, [&]() -> asio::awaitable<void> { auto permit = co_await semaphore->acquire(); },
        asio::detached);
    stopped->poll();
    EXPECT_EQ(semaphore->waiting(), 1u);
    held.release();  // granted to the waiter: posted to `stopped`, not yet delivered
    EXPECT_EQ(semaphore->available(), 0u);
    stopped.reset();
  }
  EXPECT_EQ(semaphore->available(), 1u);
}

}  // namespace
}  // namespace quibex
