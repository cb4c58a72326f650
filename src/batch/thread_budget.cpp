#include "batch/thread_budget.hpp"

#include <algorithm>

namespace quibex {

unsigned processor_worker_limit(unsigned processor_count) {
  if (processor_count == 0) return 2;
  unsigned half = processor_count / 2;
  return std::min(half >= 3 ? half : 2u, 8u);
}

unsigned thread_budget(unsigned processor_count, unsigned worker_limit) {
  unsigned p = processor_count == 0 ? 4 : processor_count;
  return std::max(1u, p / worker_limit);
}

unsigned batch_thread_budget(unsigned processor_count) {
  return thread_budget(processor_count, processor_worker_limit(processor_count));
}

}  // namespace quibex
