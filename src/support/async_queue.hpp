#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace quibex {

namespace asio = boost::asio;

// An unbounded single-consumer queue. Pushing never waits and is safe from any thread. Closing
// does not drop what is buffered: the consumer receives every pushed item before it is told the
// queue is closed.
template <typename T>
class AsyncQueue {
 public:
  using Clock = std::chrono::steady_clock;

  struct Closed {};
  struct TimedOut {};
  using PopResult = std::variant<T, Closed, TimedOut>;

  explicit AsyncQueue(asio::any_io_executor executor) : wakeup_(std::move(executor)) {}
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  // Appends `item`; false (and the item dropped) when the queue is closed already.
  bool push(T item) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    wakeup_.cancel();
    return true;
  }

  // No further pushes succeed; buffered items stay available to the consumer.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wakeup_.cancel();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Waits for the next item until `deadline`. One consumer at a time.
  asio::awaitable<PopResult> pop_until(Clock::time_point deadline) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          PopResult item{std::in_place_index<0>, std::move(items_.front())};
          items_.pop_front();
          co_return item;
        }
        if (closed_) co_return Closed{};
        if (Clock::now() >= deadline) co_return TimedOut{};
      }
      co_await wait_for_change(deadline);
    }
  }

 private:
  // Completes when an item arrives, the queue closes, or the deadline passes (or spuriously).
  // The check and the start of the wait happen under the lock, so no push can slip between them.
  asio::awaitable<void> wait_for_change(Clock::time_point deadline) {
    // A cancelled wait (the wake-up) completes with an error code; it is not a failure.
    auto token = asio::as_tuple(asio::use_awaitable);
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this, deadline](auto handler) {
          std::lock_guard lock(mutex_);
          if (!items_.empty() || closed_) {
            auto ex = asio::get_associated_executor(handler, wakeup_.get_executor());
            asio::post(ex, [h = std::move(handler)]() mutable {
              std::move(h)(boost::system::error_code{});
            });
            return;
          }
          wakeup_.expires_at(deadline);
          wakeup_.async_wait(std::move(handler));
        },
        token);
  }

  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  asio::steady_timer wakeup_;  // guarded by mutex_; a cancel wakes the consumer
};

// The sending end of an AsyncQueue. Releasing the last sender closes the queue, so the consumer
// learns that nothing more will come.
template <typename T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<AsyncQueue<T>> queue) : queue_(std::move(queue)) {}
  QueueSender(QueueSender&& other) noexcept = default;
  QueueSender& operator=(QueueSender&& other) noexcept {
    if (this != &other) {
      reset();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  QueueSender(const QueueSender&) = delete;
  QueueSender& operator=(const QueueSender&) = delete;
  ~QueueSender() { reset(); }

  bool send(T item) const { return queue_ && queue_->push(std::move(item)); }
  void reset() {
    if (queue_) std::exchange(queue_, nullptr)->close();
  }

 private:
  std::shared_ptr<AsyncQueue<T>> queue_;
};

}  // namespace quibex
