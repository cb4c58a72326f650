/*
 * Lets the test program start itself again as a second process that runs one registered function,
 * and talks to it through pipes. ChildRole objects fill a registry during static initialisation;
 * start() launches the program with a flag, a role name and arguments, and run_child_role() in the
 * new process looks the name up and calls the function. On the test's side, wait_for_line() and
 * finish() both gather output through read_some().
 */
#include "unit/child_role.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

namespace quibex::test {

namespace {

constexpr std::string_view kRoleFlag = "--child-role";

// A function-local static is built on first use, so registrations from other source files work in
// whatever order those files are initialised. std::less<> allows lookup by string_view.
std::map<std::string, RoleMain, std::less<>>& roles() {
  static std::map<std::string, RoleMain, std::less<>> registered;
  return registered;
}

}  // namespace

ChildRole::ChildRole(std::string_view name, RoleMain main) {
  // emplace keeps the first entry when a name is registered twice.
  roles().emplace(std::string(name), main);
}

std::optional<int> run_child_role(int argc, char** argv) {
  // The flag without a name counts as no role.
  if (argc < 3 || argv[1] != kRoleFlag) return std::nullopt;
  const auto found = roles().find(std::string_view(argv[2]));
  if (found == roles().end()) {
    std::fprintf(stderr, "no child role named %s\n", argv[2]);
    return 2;
  }
  return found->second(RoleArgs(argv + 3, argv + argc));
}

std::expected<RoleProcess, std::string> RoleProcess::start(std::string_view role,
                                                           const RoleArgs& args) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the test program: " + ec.message());
  // The order flag, name, arguments is what run_child_role() expects at argv[1], argv[2] and from
  // argv[3] on.
  platform::ChildCommand command{.program = self, .args = {std::string(kRoleFlag)}};
  command.args.emplace_back(role);
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto started = platform::start_child(command);
  if (!started) return std::unexpected(started.error());
  return RoleProcess(std::move(*started));
}

bool RoleProcess::read_some(int timeout_ms) {
  pollfd fds[2] = {{child_.stdout_fd.get(), POLLIN, 0}, {child_.stderr_fd.get(), POLLIN, 0}};
  if (!child_.stdout_fd && !child_.stderr_fd) return false;
  const int ready = ::poll(fds, 2, timeout_ms);
  // An interrupted wait counts as "still open", so callers simply try again.
  if (ready < 0) return errno == EINTR;
  platform::UniqueFd* pipes[2] = {&child_.stdout_fd, &child_.stderr_fd};
  std::string* texts[2] = {&output_, &errors_};
  for (int i = 0; i < 2; ++i) {
    // A hang-up also sets revents; the read then gives 0 and the pipe is closed.
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipes[i]->get(), buffer, sizeof buffer);
    if (n > 0) {
      texts[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      pipes[i]->reset();  // ended
    }
  }
  // Also reached on a timeout, so a caller with a deadline has to check it itself.
  return true;
}

bool RoleProcess::wait_for_line(std::string_view line) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (true) {
    for (std::size_t end; (end = output_.find('\n', seen_)) != std::string::npos;) {
      const bool found = std::string_view(output_).substr(seen_, end - seen_) == line;
      // Lines passed over are used up: a later call does not find them again. An unfinished last
      // line stays until its newline comes.
      seen_ = end + 1;
      if (found) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // Stopping at zero also keeps a negative timeout, which means no limit, from reaching poll.
    if (left.count() <= 0 || !child_.stdout_fd) return false;
    if (!read_some(static_cast<int>(left.count()))) return false;
  }
}

void RoleProcess::kill() {
  (void)child_.process.kill();
}

RoleProcess::Ended RoleProcess::finish() {
  // Must come first: a role waiting for the end of its input would never exit, and the loop below
  // has no time limit.
  child_.stdin_fd.reset();
  while (read_some(-1)) {
  }
  Ended ended;
  // Waiting only after both pipes are drained avoids a deadlock with a role blocked on a full
  // pipe.
  auto status = child_.process.wait();
  ended.status = status ? *status : platform::ExitStatus{.code = -1, .signal = 0};
  ended.output = std::move(output_);
  ended.errors = std::move(errors_);
  if (!status) ended.errors += "\n(could not wait for the child: " + status.error() + ")";
  return ended;
}

RoleProcess::Ended run_role(std::string_view role, const RoleArgs& args) {
  auto started = RoleProcess::start(role, args);
  if (!started) return {.status = {.code = -1, .signal = 0}, .errors = started.error()};
  return started->finish();
}

}  // namespace quibex::test
