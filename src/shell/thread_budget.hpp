#pragma once

#include <expected>
#include <string>

namespace quibex {

inline constexpr const char* kBatchThreadsVariable = "QUIBEX_BATCH_THREADS";

// The batch's processor-based limit of parallel conversions for a logical processor count
// (0 = the count could not be read): half the count when that is at least 3, else 2; at most 8.
unsigned processor_worker_limit(unsigned processor_count);

// Threads each conversion may use so that W parallel conversions share the processors:
// max(1, P / W), with P taken as 4 when the count could not be read.
unsigned batch_thread_budget(unsigned processor_count);

// Computes the budget from the processor count of this process and sets QUIBEX_BATCH_THREADS,
// replacing an inherited value, so that every child process started later sees it. Returns the
// exported value, or a message naming the variable, the value and the system's reason.
std::expected<unsigned, std::string> export_batch_thread_budget();

}  // namespace quibex
