#include "batch/thread_budget.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(batch_thread_budget(row.processors), row.budget);
  }
}

TEST(BatchThreadBudget, TwoReadingsCombine) {
  // Start-up reads the count twice; each reading that fails falls back on its own.
  EXPECT_EQ(thread_budget(16, processor_worker_limit(0)), 8u);
  EXPECT_EQ(thread_budget(0, processor_worker_limit(16)), 1u);
  EXPECT_EQ(thread_budget(1, processor_worker_limit(64)), 1u);
}

}  // namespace
}  // namespace quibex
