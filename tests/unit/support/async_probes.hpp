#pragma once

// Looks at an asynchronous mutex or semaphore from outside, through its real lock and acquire
// calls: what is granted at once on an io_context of the test's own. An attempt that is not
// granted stays queued on that io_context, so it must outlive the mutex or semaphore.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "support/async_mutex.hpp"
#include "support/async_semaphore.hpp"

namespace quibex::test {

// The mutex's guard when it is free now; nothing while another holds it.
inline std::optional<AsyncMutex::Guard> lock_at_once(asio::io_context& io, AsyncMutex& mutex) {
  auto taken = std::make_shared<std::optional<AsyncMutex::Guard>>();
  asio::co_spawn(
      io, [&mutex, taken]() -> asio::awaitable<void> { *taken = co_await mutex.scoped_lock(); },
      asio::detached);
  io.restart();
  io.poll();
  io.restart();  // left ready to run again
  return std::move(*taken);
}

// Asks for `count` permits one after another: those granted at once, in order. An ask granted
// later gives its permit straight back.
inline std::vector<AsyncSemaphore::Permit> acquire_at_once(
    asio::io_context& io, const std::shared_ptr<AsyncSemaphore>& semaphore, std::size_t count) {
  struct Asks {
    bool collecting = true;
    std::vector<AsyncSemaphore::Permit> granted;
  };
  auto asks = std::make_shared<Asks>();
  for (std::size_t i = 0; i < count; ++i) {
    asio::co_spawn(
        io,
        [semaphore, asks]() -> asio::awaitable<void> {
          auto permit = co_await semaphore->acquire();
          if (asks->collecting) asks->granted.push_back(std::move(permit));
        },
        asio::detached);
  }
  io.restart();
  io.poll();
  io.restart();  // left ready to run again
  asks->collecting = false;
  return std::move(asks->granted);
}

}  // namespace quibex::test
