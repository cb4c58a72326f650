/*
 * Starts the io_context's worker threads on construction and, on shutdown, joins them before the
 * blocking and credential pools are stopped and joined in turn.
 */
#include "support/runtime.hpp"

#include <algorithm>

namespace quibex {

Runtime::Runtime(unsigned worker_threads)
    : work_(asio::make_work_guard(io_)),
      blocking_(kBlockingThreads),
      credentials_(kCredentialThreads),
      credential_writes_(asio::make_strand(credentials_.get_executor())) {
  // hardware_concurrency may return 0 when it cannot tell; the clamp then gives 2 workers, and 32
  // hardware threads give 8.
  if (worker_threads == 0) worker_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  workers_.reserve(worker_threads);
  for (unsigned i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  if (work_) {
    work_.reset();
    io_.stop();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
    blocking_.stop();
    credentials_.stop();
    blocking_.join();
    credentials_.join();
  }
}

}  // namespace quibex
