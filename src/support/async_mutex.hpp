#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quibex {

namespace asio = boost::asio;

// A mutex whose waiters suspend instead of blocking their thread. It may be held across
// co_awaits and is handed to waiters strictly first come, first served: unlock passes ownership
// straight to the oldest waiter, so a newcomer can never overtake it.
class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes once the caller owns the mutex. The completion runs on the handler's executor.
  template <typename CompletionToken = asio::use_awaitable_t<>>
  auto async_lock(CompletionToken&& token = {}) {
    return asio::async_initiate<CompletionToken, void()>(
        [this](auto handler) {
          auto ex = asio::get_associated_executor(handler, asio::system_executor());
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          enqueue_or_take([ex, shared]() mutable {
            asio::post(ex, [shared]() mutable { std::move (*shared)(); });
          });
        },
        token);
  }

  void unlock();

  // RAII ownership of a locked AsyncMutex.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex& m) : mutex_(&m) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  asio::awaitable<Guard> scoped_lock() {
    co_await async_lock(asio::use_awaitable);
    co_return Guard(*this);
  }

 private:
  // Takes the mutex at once when it is free (calling `resume`), else queues `resume`.
  void enqueue_or_take(std::function<void()> resume);

  std::mutex state_mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace quibex
