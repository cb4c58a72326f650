/*
 * Exercises a queue whose consumer is a coroutine waiting with a deadline, while producers push
 * from ordinary code or other threads. A pop yields an item, a timeout or a closed result, and the
 * tests fix which of these wins when several could apply. The single-threaded tests drive the
 * coroutine through run_on; the last one uses a thread pool.
 */
#include "support/async_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <thread>
#include <vector>

namespace quibex {
namespace {

using Queue = AsyncQueue<int>;
using namespace std::chrono_literals;

// Runs one coroutine to completion on the calling thread. run() leaves the context stopped once
// work runs out, so without restart() a second call would run nothing and get() would block
// forever.
template <typename T>
T run_on(asio::io_context& io, asio::awaitable<T> op) {
  auto fut = asio::co_spawn(io, std::move(op), asio::use_future);
  io.run();
  io.restart();
  return fut.get();
}

TEST(AsyncQueue, DrainsBufferedItemsBeforeReportingClosed) {
  asio::io_context io;
  auto queue = std::make_shared<Queue>(io.get_executor());
  {
    QueueSender<int> sender(queue);
    EXPECT_TRUE(sender.send(1));
    EXPECT_TRUE(sender.send(2));
  }  // releasing the sender closes the queue
  EXPECT_FALSE(queue->push(3));
  auto far = Queue::Clock::now() + 1h;
  // The queue and deadline are passed as parameters, which the coroutine frame copies; captures
  // would die with the temporary lambda before the coroutine runs.
  auto results =
      run_on(io, [](std::shared_ptr<Queue> q, auto far) -> asio::awaitable<std::vector<int>> {
        std::vector<int> got;
        for (;;) {
          auto r = co_await q->pop_until(far);
          if (std::holds_alternative<Queue::Closed>(r)) break;
          got.push_back(std::get<int>(r));
        }
        co_return got;
      }(queue, far));
  EXPECT_EQ(results, (std::vector<int>{1, 2}));
}

TEST(AsyncQueue, TimesOutWhenNothingArrivesAndAPastDeadlineNeverWaits) {
  asio::io_context io;
  auto queue = std::make_shared<Queue>(io.get_executor());
  auto r = run_on(io, queue->pop_until(Queue::Clock::now() + 20ms));
  EXPECT_TRUE(std::holds_alternative<Queue::TimedOut>(r));
  // An item already buffered wins over a deadline that has passed.
  queue->push(7);
  r = run_on(io, queue->pop_until(Queue::Clock::now() - 1s));
  ASSERT_TRUE(std::holds_alternative<int>(r));
  EXPECT_EQ(std::get<int>(r), 7);
}

TEST(AsyncQueue, WakesAWaitingConsumerFromOtherThreadsWithoutLosingItems) {
  asio::thread_pool pool(4);
  auto queue = std::make_shared<Queue>(pool.get_executor());
  constexpr int kProducers = 4, kEach = 2000;
  auto consumer = asio::co_spawn(
      pool,
      [](std::shared_ptr<Queue> q) -> asio::awaitable<long> {
        long sum = 0;
        for (;;) {
          // The deadline is renewed for each item, so a lost wake-up ends the loop with a short
          // sum instead of hanging the test.
          auto r = co_await q->pop_until(Queue::Clock::now() + 30s);
          if (!std::holds_alternative<int>(r)) break;
          sum += std::get<int>(r);
        }
        co_return sum;
      }(queue),
      asio::use_future);
  {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&] {
        for (int i = 1; i <= kEach; ++i) queue->push(i);
      });
    for (auto& t : producers) t.join();
  }
  // Closing comes after the producers are joined, since a closed queue refuses pushes and their
  // items would be missing from the sum.
  queue->close();
  // Each producer adds 2000 * 2001 / 2 = 2001000, so four give 8004000.
  EXPECT_EQ(consumer.get(), long{kProducers} * kEach * (kEach + 1) / 2);
  pool.join();
}

}  // namespace
}  // namespace quibex
