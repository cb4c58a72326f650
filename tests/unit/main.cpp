// The unit tests' entry: GoogleTest, unless the command line names a child role that a test
// started this program in (unit/child_role.hpp).

#include <gtest/gtest.h>

#include "unit/child_role.hpp"

int main(int argc, char** argv) {
  if (const auto code = quibex::test::run_child_role(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
