#include "support/async_semaphore.hpp"

namespace quibex {

void AsyncSemaphore::take_or_enqueue(std::function<void(Permit)> grant) {
  {
    std::lock_guard lock(state_mutex_);
    if (available_ == 0 || !waiters_.empty()) {
      waiters_.push_back(std::move(grant));
      return;
    }
    --available_;
  }
  grant(Permit(shared_from_this()));
}

void AsyncSemaphore::give_back() {
  std::function<void(Permit)> next;
  {
    std::lock_guard lock(state_mutex_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    // The permit passes directly to the oldest waiter; the count does not change.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next(Permit(shared_from_this()));
}

}  // namespace quibex
