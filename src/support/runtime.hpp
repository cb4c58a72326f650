#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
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
  // Two: one for the calls that change the store, which take turns, and one for reading it
  // (the settings loads that overlap share one read).
  static constexpr std::size_t kCredentialThreads = 2;

  explicit Runtime(unsigned worker_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }
  // Every call that reaches the credential store runs on this pool: one call may wait half a
  // minute on an unlock prompt that nobody answers, and however many of them wait, they hold
  // these few threads and never the blocking pool. Reads are posted here directly.
  asio::any_io_executor credential_executor() { return credentials_.get_executor(); }
  // The calls that change the credential store (storing or deleting the key) take turns here, on
  // the same pool but one at a time: however long each one waits, together they hold one of its
  // threads, and the other stays free for reading.
  asio::any_io_executor credential_write_executor() { return credential_writes_; }

  // Stops the workers after the tasks that are ready have run; idempotent.
  void shutdown();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  asio::thread_pool credentials_;
  asio::strand<asio::thread_pool::executor_type> credential_writes_;
  std::vector<std::thread> workers_;
};

}  // namespace quibex
