#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include "unit/temp_tree.hpp"

namespace quibex::platform {
namespace {

namespace fs = std::filesystem;
using quibex::test::read_file;
using namespace std::chrono_literals;

fs::path test_dir() {
  fs::path dir = fs::path(QUIBEX_TEST_BINARY_DIR) / "child-process" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read_all(const UniqueFd& fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void write_all(const UniqueFd& fd, std::string_view text) {
  ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The processes whose parent is this one, live or zombie.
std::set<pid_t> own_children() {
  std::set<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) children.insert(std::stoi(name));
  }
  return children;
}

// The value of a "Name:" line of /proc/<pid>/status.
std::string status_field(pid_t pid, const std::string& name) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t:", name.size()));
  return {};
}

TEST(ChildProcess, TheChildHoldsOnlyItsThreePipesAndStartsWithDefaultSignals) {
  // A descriptor some library left open without close-on-exec, and a starting thread that
  // blocks every signal (as the runtime's pools do) in a program that ignores SIGPIPE and
  // SIGXFSZ.
  UniqueFd leaked(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaked);
  auto old_pipe_action = std::signal(SIGPIPE, SIG_IGN);
  auto old_file_size_action = std::signal(SIGXFSZ, SIG_IGN);
  std::expected<StartedChild, std::string> started;
  std::thread([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    started = start_child(ChildCommand{.program = "/bin/cat"});
  }).join();
  std::signal(SIGPIPE, old_pipe_action);
  std::signal(SIGXFSZ, old_file_size_action);
  ASSERT_TRUE(started.has_value()) << started.error();
  pid_t pid = started->process.pid();

  // Once cat echoes a line it is past its start-up and in its reading loop.
  write_all(started->stdin_fd, "ping\n");
  char echo[5];
  ASSERT_EQ(::read(started->stdout_fd.get(), echo, 5), 5);
  EXPECT_EQ(std::string_view(echo, 5), "ping\n");

  fs::path fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  std::set<std::string> fds;
  for (const auto& entry : fs::directory_iterator(fd_dir)) {
    fds.insert(entry.path().filename());
    EXPECT_EQ(fs::read_symlink(entry.path()).string().rfind("pipe:", 0), 0u) << entry.path();
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
  unsigned long long ignored = std::stoull(status_field(pid, "SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u);

  // The parent's ends are close-on-exec, so no later child inherits them.
  for (const UniqueFd* fd : {&started->stdin_fd, &started->stdout_fd, &started->stderr_fd})
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);

  started->stdin_fd.reset();
  auto status = started->process.wait();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(status->success());
}

// Set while a test expects no exit handler or destructor of this program to run in a child.
fs::path g_marker;
pid_t g_parent = 0;

void mark_if_in_child() {
  if (!g_marker.empty() && ::getpid() != g_parent) std::ofstream(g_marker) << ::getpid();
}

struct MarksOnDestruction {
  ~MarksOnDestruction() { mark_if_in_child(); }
};
MarksOnDestruction g_marks_on_destruction;

TEST(ChildProcess, AFailedStartRunsNothingOfTheParentAndLeavesNoProcess) {
  fs::path dir = test_dir();
  g_parent = ::getpid();
  g_marker = dir / "marker";
  static const bool registered = std::atexit(mark_if_in_child) == 0;
  ASSERT_TRUE(registered);

  fs::path plain = dir / "plain.txt";
  std::ofstream(plain) << "#!/bin/sh\necho hi\n";  // not executable
  fs::path garbage = dir / "garbage";
  std::ofstream(garbage) << "\x7f\x01\x02 not a program";
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case {
    ChildCommand command;
    std::string error;
  };
  const Case cases[] = {
      {{.program = dir / "missing"}, "No such file or directory"},
      {{.program = dir}, "Permission denied"},
      {{.program = plain}, "Permission denied"},
      {{.program = garbage}, "Exec format error"},
      {{.program = "/bin/true", .working_dir = dir / "missing"}, "No such file or directory"},
  };
  std::set<pid_t> before = own_children();
  for (const Case& c : cases) {
    auto started = start_child(c.command);
    ASSERT_FALSE(started.has_value()) << c.command.program;
    EXPECT_EQ(started.error(), c.error) << c.command.program;
  }
  EXPECT_EQ(own_children(), before);
  EXPECT_FALSE(fs::exists(g_marker));
  g_marker.clear();
}

TEST(ChildProcess, PassesArgumentsEnvironmentAndWorkingFolderAndTellsHowItEnded) {
  fs::path dir = test_dir();
  ::setenv("QX_REPLACED", "old", 1);
  ::setenv("QX_INHERITED", "kept", 1);
  ChildCommand command{
      .program = "/bin/sh",
      .args =
          {"-c",
           "pwd; printf '%s|%s|%s|%s\\n' \"$1\" \"$QX_REPLACED\" \"$QX_INHERITED\" \"$QX_ADDED\";"
           " env | grep -c '^QX_REPLACED='; echo oops >&2; exit 7",
           "sh", "two words"},
      .env = {{"QX_REPLACED", "new"}, {"QX_ADDED", "a=b"}},
      .working_dir = dir,
  };
  auto started = start_child(command);
  ::unsetenv("QX_REPLACED");
  ::unsetenv("QX_INHERITED");
  ASSERT_TRUE(started.has_value()) << started.error();
  started->stdin_fd.reset();
  EXPECT_EQ(read_all(started->stdout_fd),
            fs::canonical(dir).string() + "\ntwo words|new|kept|a=b\n1\n");
  EXPECT_EQ(read_all(started->stderr_fd), "oops\n");
  auto status = started->process.wait();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->code, 7);
  EXPECT_EQ(status->signal, 0);
  EXPECT_FALSE(status->success());
  // Once collected, the status is kept and nothing is sent to the number any more.
  EXPECT_EQ(started->process.try_wait()->value().code, 7);
  EXPECT_TRUE(started->process.kill().has_value());
}

TEST(ChildProcess, KillEndsTheChildAndReleasingTheHandleLeavesNoZombie) {
  auto sleeper = start_child(ChildCommand{.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper.has_value()) << sleeper.error();
  auto running = sleeper->process.try_wait();
  ASSERT_TRUE(running.has_value()) << running.error();
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(sleeper->process.kill().has_value());
  auto status = sleeper->process.wait();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->signal, SIGKILL);

  // Released while running: killed and collected at once.
  auto released = start_child(ChildCommand{.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(released.has_value()) << released.error();
  pid_t pid = released->process.pid();
  released->process = ChildProcess();
  EXPECT_FALSE(own_children().contains(pid));

  // Collected behind the handle's back: its number is never signalled again.
  auto taken = start_child(ChildCommand{.program = "/bin/true"});
  ASSERT_TRUE(taken.has_value()) << taken.error();
  ASSERT_EQ(::waitpid(taken->process.pid(), nullptr, 0), taken->process.pid());
  EXPECT_EQ(taken->process.try_wait().error(), "No child processes");
  EXPECT_TRUE(taken->process.kill().has_value());
}

// Whether process `pid` ends (becomes a zombie, or goes) within `bound`: a killed process takes a
// moment to end.
bool ends_within(pid_t pid, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z") return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

TEST(ChildProcess, AChildInItsOwnGroupTakesWhatItStartedWithItWhenKilledOrWhenItEnds) {
  // The shell starts a sleeper, says its number, and then waits for it (to be killed) or exits
  // (ending on its own), leaving the sleeper behind with its output pipe.
  for (const bool ends_itself : {false, true}) {
    SCOPED_TRACE(ends_itself ? "ends on its own" : "killed");
    auto started = start_child(ChildCommand{
        .program = "/bin/sh",
        .args = {"-c", ends_itself ? "sleep 30 & echo $!" : "sleep 30 & echo $!; wait"},
        .own_process_group = true});
    ASSERT_TRUE(started.has_value()) << started.error();
    const pid_t pid = started->process.pid();
    auto exit_fd = started->process.exit_descriptor();
    ASSERT_TRUE(exit_fd.has_value()) << exit_fd.error();
    std::string line;
    for (char c = 0; c != '\n' && ::read(started->stdout_fd.get(), &c, 1) == 1;) line += c;
    const pid_t sleeper = std::stoi(line);
    EXPECT_EQ(::getpgid(sleeper), pid) << "not in a group of the child's own";

    if (!ends_itself) {
      EXPECT_FALSE(exit_descriptor_ready(exit_fd->get()));
      ASSERT_TRUE(started->process.kill().has_value());
      // The kill itself reaches the group, before the child is collected.
      EXPECT_TRUE(ends_within(sleeper, 10s)) << "the sleeper outlived the kill";
    }
    // The end is told before the child is collected.
    pollfd ended{exit_fd->get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 20000), 1);
    EXPECT_TRUE(exit_descriptor_ready(exit_fd->get()));
    auto status = started->process.try_wait();
    ASSERT_TRUE(status.has_value() && status->has_value());
    EXPECT_EQ((*status)->signal, ends_itself ? 0 : SIGKILL);
    EXPECT_TRUE(ends_within(sleeper, 10s)) << "the sleeper outlived the child";
    EXPECT_FALSE(started->process.exit_descriptor().has_value());
  }
}

}  // namespace
}  // namespace quibex::platform
