/*
 * Checks how a processor count becomes a worker limit and a per-worker thread budget, and that the
 * exported budget reaches child processes. The table test calls the two calculations directly. The
 * export test narrows the CPU affinity, exports, then reads the variable back through a real
 * shell, and repeats this once the affinity is restored.
 */
#include "shell/thread_budget.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/processors.hpp"

namespace quibex {
namespace {

TEST(BatchThreadBudget, FollowsTheProcessorTable) {
  struct Row {
    unsigned processors, workers, budget;
  };
  // Workers are half the processors, kept between 2 and 8; the budget is processors divided by
  // workers, rounded down but at least 1. So 23 gives 23 / 8 = 2, while 24 gives 3.
  const Row rows[] = {
      {0, 2, 2},   // count unreadable: P taken as 4
      {1, 2, 1},  {2, 2, 1},  {3, 2, 1},  {4, 2, 2},  {5, 2, 2},  {6, 3, 2},
      {7, 3, 2},  {8, 4, 2},  {12, 6, 2}, {16, 8, 2}, {23, 8, 2}, {24, 8, 3},
      {32, 8, 4}, {64, 8, 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.processors);
    EXPECT_EQ(processor_worker_limit(row.processors), row.workers);
    EXPECT_EQ(batch_thread_budget(row.processors), row.budget);
  }
}

std::string child_sees_variable() {
  // The shell inherits the environment as it stands at this call, and printf adds no newline, so
  // the result compares exactly.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("printf %s \"$QUIBEX_BATCH_THREADS\"", "r"), pclose);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, pipe.get());
  return std::string(buf, n);
}

// Restricts this process to its first `count` allowed processors for the scope.
class AffinityScope {
 public:
  explicit AffinityScope(unsigned count) {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof(set), &set);
  }
  ~AffinityScope() { sched_setaffinity(0, sizeof(saved_), &saved_); }

 private:
  cpu_set_t saved_;
};

TEST(BatchThreadBudget, ExportReplacesInheritedValueForChildren) {
  // A value is already present, so an export that kept an existing one would fail below.
  ASSERT_EQ(setenv("QUIBEX_BATCH_THREADS", "999", 1), 0);
  {
    // One usable processor: the count comes from the affinity set, not the machine's size.
    AffinityScope one(1);
    ASSERT_EQ(platform::logical_processor_count(), 1u);
    auto exported = export_batch_thread_budget();
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(*exported, 1u);
    EXPECT_EQ(child_sees_variable(), "1");
  }
  unsigned all = platform::logical_processor_count();
  auto exported = export_batch_thread_budget();
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(child_sees_variable(), std::to_string(batch_thread_budget(all)));
}

}  // namespace
}  // namespace quibex
