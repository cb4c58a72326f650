#include "batch/thread_budget.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace quibex {
namespace {

TEST(BatchThreadBudget, FollowsTheProcessorTable) {
  struct Row {
    unsigned processors, workers, budget;
  };
  const Row rows[] = {
      {0, 2, 2},  // count unreadable: P taken as 4
      {1, 2, 1}, {2, 2, 1},  {3, 2, 1},  {4, 2, 2},  {5, 2, 2},  {6, 3, 2},  {7, 3, 2},
      {8, 4, 2}, {12, 6, 2}, {16, 8, 2}, {23, 8, 2}, {24, 8, 3}, {32, 8, 4}, {64, 8, 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.processors);
    EXPECT_EQ(processor_worker_limit(row.processors), row.workers);
    EXPECT_EQ(thread_budget(row.processors, processor_worker_limit(row.processors)), row.budget);
  }
}

TEST(BatchThreadBudget, TwoReadingsCombine) {
  // Start-up reads the count twice; each reading that fails falls back on its own.
  EXPECT_EQ(thread_budget(16, processor_worker_limit(0)), 8u);
  EXPECT_EQ(thread_budget(0, processor_worker_limit(16)), 1u);
  EXPECT_EQ(thread_budget(1, processor_worker_limit(64)), 1u);
}

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(BatchWorkerCount, MemoryLimitIsOneWorkerPerGibAboveTheFirst) {
  struct Row {
    std::uint64_t mib;
    unsigned limit;
  };
  const Row rows[] = {
      {0, 1},    {500, 1},  {1023, 1}, {1024, 1}, {2047, 1}, {2048, 1}, {3071, 1}, {3072, 2},
      {4095, 2}, {4096, 3}, {5119, 3}, {5120, 4}, {8192, 7}, {9215, 7}, {9216, 8}, {65536, 63},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mib);
    EXPECT_EQ(memory_worker_limit(row.mib * kMiB), row.limit);
  }
  // Bytes below a whole MiB are dropped before anything else.
  EXPECT_EQ(memory_worker_limit(3072 * kMiB - 1), 1u);
}

TEST(BatchWorkerCount, TheSmallerLimitWins) {
  struct Row {
    unsigned processors;
    std::optional<std::uint64_t> mib;
    unsigned workers;
  };
  const Row rows[] = {
      {12, 5120, 4},          // memory is the tighter limit
      {4, 64 * 1024, 2},      // processors are
      {16, 20 * 1024, 8},     // both allow 8 or more
      {16, 100, 1},           // little free memory lowers the count, never raises it
      {16, 0, 1},             // none at all: still one worker
      {16, std::nullopt, 8},  // memory unreadable: the processor limit alone
      {0, std::nullopt, 2},   // nothing readable
      {0, 1024, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.processors);
    std::optional<std::uint64_t> bytes;
    if (row.mib) bytes = *row.mib * kMiB;
    EXPECT_EQ(batch_worker_count(row.processors, bytes), row.workers);
  }
}

}  // namespace
}  // namespace quibex
