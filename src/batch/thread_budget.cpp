/*
 * Integer arithmetic that turns a processor count and free memory into a batch's number of
 * parallel conversions and the threads each may use, with no state kept.
 */
#include "batch/thread_budget.hpp"

#include <algorithm>
#include <limits>

namespace quibex {

unsigned processor_worker_limit(unsigned processor_count) {
  if (processor_count == 0) return 2;
  unsigned half = processor_count / 2;
  // With 16 processors half is 8; 7 gives 3, 5 gives 2, and 64 is cut from 32 to 8.
  return std::min(half >= 3 ? half : 2u, 8u);
}

unsigned thread_budget(unsigned processor_count, unsigned worker_limit) {
  unsigned p = processor_count == 0 ? 4 : processor_count;
  // The worker limit is a divisor and must not be 0. With 12 processors and 6 workers each
  // conversion gets 2 threads; 1 processor and 2 workers divide to 0, which is raised to 1.
  return std::max(1u, p / worker_limit);
}

unsigned memory_worker_limit(std::uint64_t available_bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::uint64_t mib = available_bytes / kMiB;
  // Below the first GiB the subtraction stops at zero instead of wrapping round to a huge limit.
  const std::uint64_t above_first_gib = mib > 1024 ? mib - 1024 : 0;
  // With 8 GiB free, (8192 - 1024) / 1024 gives 7 workers; 2.5 GiB gives 1.
  const std::uint64_t limit = std::max<std::uint64_t>(above_first_gib / 1024, 1);
  return static_cast<unsigned>(
      std::min<std::uint64_t>(limit, std::numeric_limits<unsigned>::max()));
}

unsigned batch_worker_count(unsigned processor_count,
                            std::optional<std::uint64_t> available_bytes) {
  const unsigned by_processors = processor_worker_limit(processor_count);
  if (!available_bytes) return by_processors;
  return std::min(by_processors, memory_worker_limit(*available_bytes));
}

}  // namespace quibex
