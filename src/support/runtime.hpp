#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <optional>
#include <thread>
#include <vector>

namespace quibex {

namespace asio = boost::asio;

// The one shared multi-threaded asynchronous runtime: an io_context run by a few worker threads
// for tasks and I/O, and a separate pool for blocking work (dialogs, archive unpacking, waiting
// for child processes) so that it never stalls the workers.
class Runtime {
 public:
  explicit Runtime(unsigned worker_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }
  asio::io_context& io_context() { return io_; }

  // Stops the workers after the tasks that are ready have run; idempotent.
  void shutdown();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace quibex
