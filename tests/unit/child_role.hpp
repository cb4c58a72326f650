#pragma once

// A second process for a test: this test program started again by exec, running a role that a
// test file registered in place of GoogleTest. A test never forks itself: a child forked while
// the test's threads run may wait for ever on a lock that one of them held at the fork (the
// sanitizer allocator's, for one), whereas a program started anew holds nothing.
//
//   const test::ChildRole kSaver("settings-saver", [](const test::RoleArgs& args) { ... });
//   auto saver = test::RoleProcess::start("settings-saver", {path});
//
// The role's return value is the process's exit code. Its standard input, output and error are
// pipes held by the RoleProcess: a role tells the test where it is by lines on its standard
// output, and ends when its standard input reaches its end, should it wait on it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"

namespace quibex::test {

using RoleArgs = std::vector<std::string>;
using RoleMain = int (*)(const RoleArgs& args);

// Registers `main` as the role `name`, at static initialisation.
class ChildRole {
 public:
  ChildRole(std::string_view name, RoleMain main);
};

// When the command line asks for a role ("--child-role <name> <args>..."), runs it and gives its
// exit code; nothing otherwise. An unknown role ends with 2.
std::optional<int> run_child_role(int argc, char** argv);

// This test program running a role.
class RoleProcess {
 public:
  static std::expected<RoleProcess, std::string> start(std::string_view role, const RoleArgs& args);

  // Reads the role's standard output until the line `line` has come: true then, false when the
  // role ended or a minute passed without it.
  bool wait_for_line(std::string_view line);
  // Sends SIGKILL.
  void kill();

  struct Ended {
    platform::ExitStatus status;
    std::string output;  // all of its standard output
    std::string errors;  // all of its standard error
  };
  // Closes the role's standard input, reads its output and error to their ends and waits for it.
  Ended finish();

 private:
  explicit RoleProcess(platform::StartedChild child) : child_(std::move(child)) {}
  // Reads what is ready on the output and error pipes, waiting at most `timeout_ms`; false when
  // both have ended.
  bool read_some(int timeout_ms);

  platform::StartedChild child_;
  std::string output_;
  std::string errors_;
  std::size_t seen_ = 0;  // the output before this was searched for lines already
};

// Starts the role and waits for its end.
RoleProcess::Ended run_role(std::string_view role, const RoleArgs& args);

}  // namespace quibex::test
