#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace quibex {

namespace asio = boost::asio;

// A counting semaphore whose waiters suspend instead of blocking their thread. Permits are
// granted strictly first come, first served: a released permit passes straight to the oldest
// waiter, so a newcomer can never overtake the queue. Create it with std::make_shared: each
// permit keeps the semaphore alive until it is given back.
class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // One permit, held until it is released or destroyed.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    // Gives the permit back; does nothing when none is held.
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->give_back();
    }

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::shared_ptr<AsyncSemaphore> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<AsyncSemaphore> owner_;
  };

  // Completes with a permit once one is free. The completion runs on the handler's executor.
  template <typename CompletionToken = asio::use_awaitable_t<>>
  auto async_acquire(CompletionToken&& token = {}) {
    return asio::async_initiate<CompletionToken, void(Permit)>(
        [self = shared_from_this()](auto handler) {
          auto ex = asio::get_associated_executor(handler, asio::system_executor());
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          // A queued waiter does not own the semaphore: a semaphore dropped with waiters frees
          // them. A permit that is posted but never delivered goes back when it is destroyed.
          self->take_or_enqueue([ex, shared](Permit permit) mutable {
            asio::post(ex, [shared, permit = std::move(permit)]() mutable {
              std::move (*shared)(std::move(permit));
            });
          });
        },
        token);
  }

  asio::awaitable<Permit> acquire() { co_return co_await async_acquire(asio::use_awaitable); }

 private:
  // Grants a permit at once when one is free and nobody waits, else queues `grant`.
  void take_or_enqueue(std::function<void(Permit)> grant);
  void give_back();

  std::mutex state_mutex_;
  std::size_t available_;
  std::deque<std::function<void(Permit)>> waiters_;
};

}  // namespace quibex
