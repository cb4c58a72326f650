#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace quibex {

namespace asio = boost::asio;

// The one shared multi-threaded asynchronous runtime: an io_context run by a few worker threads
// for tasks and I/O, a separate pool for blocking work (dialogs, archive unpacking, waiting for
// child processes) so that it never stalls the workers, and a small pool of its own for
// credential-store calls.
class Runtime {
 public:
  static constexpr std::size_t kBlockingThreads = 8;
  // Two, so that one call waiting on a prompt does not hold up every other one on its own.
  static constexpr std::size_t kCredentialThreads = 2;

  explicit Runtime(unsigned worker_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }
  // Every call that reaches the credential store (each settings load among them) runs here: one
  // call may wait half a minute on an unlock prompt that nobody answers, and however many of
  // them wait, they hold these few threads and never the blocking pool.
  asio::any_io_executor credential_executor() { return credentials_.get_executor(); }
  asio::io_context& io_context() { return io_; }

  // Stops the workers after the tasks that are ready have run; idempotent.
  void shutdown();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  asio::thread_pool credentials_;
  std::vector<std::thread> workers_;
};

}  // namespace quibex
