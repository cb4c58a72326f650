/*
 * Checks two pieces of shared state: the flag that one batch at a time can claim, and the record
 * of written paths, matched by canonical form.
 */
#include "app/shared_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quibex {
namespace {

TEST(SharedState, BatchClaimIsExclusive) {
  BatchManager batch;
  bool expected = false;
  EXPECT_TRUE(batch.batch_running.compare_exchange_strong(expected, true));
  expected = false;
  EXPECT_FALSE(batch.batch_running.compare_exchange_strong(expected, true));
}

TEST(SharedState, WrittenPathsHoldCanonicalForms) {
  // The process id keeps test processes running at once out of each other's folder.
  auto dir =
      std::filesystem::temp_directory_path() / ("quibex-written-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "sub");
  { std::ofstream(dir / "a.md") << "x"; }
  WrittenPaths written;
  // The sub folder has to exist, or this path could not be resolved to a.md.
  record_written_path(written, dir / "sub" / ".." / "a.md");
  record_written_path(written, dir / "missing.md");  // cannot be canonicalised: not recorded
  EXPECT_TRUE(is_written_path(written, std::filesystem::canonical(dir / "a.md")));
  EXPECT_FALSE(is_written_path(written, dir / "missing.md"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quibex
