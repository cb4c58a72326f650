#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/blocking.hpp"

namespace quibex {

namespace asio = boost::asio;

// Callers that ask for the same key while a call for it is running share that call: the first
// one runs its blocking `call` on `pool`, and every caller that arrives before the call ends
// suspends (holding no thread) and gets the same result, or the same exception. Nothing is kept
// afterwards: a caller arriving once the call has ended starts a new one.
//
// A call that is dropped unrun (its pool stopped first) fails its callers with an exception and
// frees its key, so that no later caller waits for it.
template <typename Key, typename T>
class SingleFlight {
 public:
  SingleFlight() = default;
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // The result of the call for `key` that is running now, or of `call` started for it. The
  // caller resumes on its own executor. Pass a named callable, as for run_blocking.
  template <typename Call>
  asio::awaitable<T> run(Key key, asio::any_io_executor pool, Call call) {
    static_assert(std::is_convertible_v<std::invoke_result_t<Call&>, T>);
    std::optional<T> result =
        co_await asio::async_initiate<decltype(asio::use_awaitable),
                                      void(std::exception_ptr, std::optional<T>)>(
            [this](auto handler, Key key, asio::any_io_executor pool, Call call) {
              join(std::move(key), std::move(pool), std::function<T()>(std::move(call)),
                   std::move(handler));
            },
            asio::use_awaitable, std::move(key), std::move(pool), std::move(call));
    co_return std::move(*result);
  }

  // The call running for `key`, if any, takes no more callers (its own still get its result):
  // the next caller starts a new call. For when what the call reads has just changed.
  void forget(const Key& key) {
    std::lock_guard lock(mutex_);
    flights_.erase(key);
  }

 private:
  using Deliver = std::function<void(std::exception_ptr, const std::optional<T>&)>;
  struct Flight {
    std::vector<Deliver> callers;
  };

  // Runs on the pool; ends its flight however it goes, also when it is destroyed unrun.
  class Job {
   public:
    Job(SingleFlight& owner, Key key, std::shared_ptr<Flight> flight, std::function<T()> call)
        : owner_(&owner),
          key_(std::move(key)),
          flight_(std::move(flight)),
          call_(std::move(call)) {}
    Job(Job&& other) noexcept
        : owner_(other.owner_),
          key_(std::move(other.key_)),
          flight_(std::exchange(other.flight_, nullptr)),
          call_(std::move(other.call_)) {}
    Job& operator=(Job&&) = delete;
    ~Job() {
      if (flight_) {
        owner_->finish(key_, std::move(flight_),
                       std::make_exception_ptr(std::runtime_error("the call was dropped unrun")),
                       std::nullopt);
      }
    }

    void operator()() {
      CallOutcome<T> got = run_and_catch<T>(call_);
      owner_->finish(key_, std::exchange(flight_, nullptr), got.error, got.value);
    }

   private:
    SingleFlight* owner_;
    Key key_;
    std::shared_ptr<Flight> flight_;
    std::function<T()> call_;
  };

  template <typename Handler>
  void join(Key key, asio::any_io_executor pool, std::function<T()> call, Handler handler) {
    auto work = asio::make_work_guard(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    Deliver deliver = [shared, work](std::exception_ptr error, const std::optional<T>& value) {
      asio::post(work.get_executor(), [shared, error, value]() mutable {
        std::move (*shared)(error, std::move(value));
      });
    };
    std::shared_ptr<Flight> started;
    {
      std::lock_guard lock(mutex_);
      std::shared_ptr<Flight>& running = flights_[key];
      if (running) {
        running->callers.push_back(std::move(deliver));
        return;
      }
      running = std::make_shared<Flight>();
      running->callers.push_back(std::move(deliver));
      started = running;
    }
    asio::post(pool, Job(*this, std::move(key), std::move(started), std::move(call)));
  }

  void finish(const Key& key, std::shared_ptr<Flight> flight, std::exception_ptr error,
              const std::optional<T>& value) {
    std::vector<Deliver> callers;
    {
      std::lock_guard lock(mutex_);
      auto it = flights_.find(key);
      if (it != flights_.end() && it->second == flight) flights_.erase(it);
      callers = std::move(flight->callers);
    }
    for (Deliver& deliver : callers) deliver(error, value);
  }

  std::mutex mutex_;
  std::map<Key, std::shared_ptr<Flight>> flights_;
};

}  // namespace quibex
