#include "platform/child_output.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quibex::platform {
namespace {

// Each stream gets far more than a pipe holds, in turns: reading one stream to its end before
// the other would leave the child blocked on the other forever.
TEST(ChildOutput, BothStreamsAreReadTogetherToTheirEnd) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c",
                  "i=0; while [ $i -lt 4 ]; do head -c 100000 /dev/zero | tr '\\0' o; "
                  "head -c 100000 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done; exit 5"};
  auto child = start_child(command);
  ASSERT_TRUE(child) << child.error();
  child->stdin_fd.reset();
  std::string out, err;
  auto read = read_child_output(
      std::move(child->stdout_fd), std::move(child->stderr_fd),
      [&](std::string_view bytes) { out.append(bytes); },
      [&](std::string_view bytes) { err.append(bytes); });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(out, std::string(400000, 'o'));
  EXPECT_EQ(err, std::string(400000, 'e'));
  auto status = child->process.wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 5);
}

TEST(ChildOutput, AStreamWithoutAReaderIsStillDrained) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "head -c 300000 /dev/zero; echo done >&2"};
  auto child = start_child(command);
  ASSERT_TRUE(child) << child.error();
  std::string err;
  ASSERT_TRUE(read_child_output(std::move(child->stdout_fd), std::move(child->stderr_fd), nullptr,
                                [&](std::string_view bytes) { err.append(bytes); }));
  EXPECT_EQ(err, "done\n");
  EXPECT_TRUE(child->process.wait()->success());
}

}  // namespace
}  // namespace quibex::platform
