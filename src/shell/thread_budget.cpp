/*
 * Splits the logical processors between parallel conversions and exports the share of each one
 * through the environment.
 */
#include "shell/thread_budget.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/processors.hpp"

namespace quibex {

// For example, 5 processors halve to 2 and give 2, 12 give 6, and 32 halve to 16 but are capped at
// 8.
unsigned processor_worker_limit(unsigned processor_count) {
  if (processor_count == 0) return 2;
  unsigned half = processor_count / 2;
  return std::min(half >= 3 ? half : 2u, 8u);
}

// With 16 processors the limit is 8, so each gets 2 threads; with 1, 1 / 2 rounds down to 0 and is
// raised to 1.
unsigned batch_thread_budget(unsigned processor_count) {
  unsigned p = processor_count == 0 ? 4 : processor_count;
  return std::max(1u, p / processor_worker_limit(processor_count));
}

std::expected<unsigned, std::string> export_batch_thread_budget() {
  // The worker limit comes from a second reading, as the batch runner takes its own reading too.
  unsigned p = platform::logical_processor_count();
  unsigned p_for_limit = platform::logical_processor_count();
  unsigned pp = p == 0 ? 4 : p;
  unsigned budget = std::max(1u, pp / processor_worker_limit(p_for_limit));
  std::string value = std::to_string(budget);
  if (::setenv(kBatchThreadsVariable, value.c_str(), 1) != 0) {
    return std::unexpected(std::string("failed to set ") + kBatchThreadsVariable + "=" + value +
                           ": " + std::strerror(errno));
  }
  return budget;
}

}  // namespace quibex
