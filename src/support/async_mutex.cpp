#include "support/async_mutex.hpp"

namespace quibex {

void AsyncMutex::enqueue_or_take(std::function<void()> resume) {
  {
    std::lock_guard lock(state_mutex_);
    if (locked_) {
      waiters_.push_back(std::move(resume));
      return;
    }
    locked_ = true;
  }
  resume();
}

void AsyncMutex::unlock() {
  std::function<void()> next;
  {
    std::lock_guard lock(state_mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes directly to the oldest waiter; the mutex stays locked.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

}  // namespace quibex
