#pragma once

#include <cstdint>
#include <optional>

namespace quibex {

// The batch's processor-based limit of parallel conversions for a logical processor count
// (0 = the count could not be read): half the count when that is at least 3, else 2; at most 8.
// The batch runner lowers it further by free memory.
unsigned processor_worker_limit(unsigned processor_count);

// Threads each conversion may use so that `worker_limit` parallel conversions share the
// processors: max(1, P / W), with P taken as 4 when the count could not be read.
unsigned thread_budget(unsigned processor_count, unsigned worker_limit);

// The batch's limit by free memory: one worker for each whole GiB of free memory above the
// first GiB, and never less than 1 (so little free memory lowers the worker count, never
// raises it).
unsigned memory_worker_limit(std::uint64_t available_bytes);

// How many files a batch converts at once: the smaller of the processor and memory limits, or
// the processor limit alone when free memory could not be read.
unsigned batch_worker_count(unsigned processor_count, std::optional<std::uint64_t> available_bytes);

}  // namespace quibex
