#pragma once

// Starting child processes: one launcher for every program this application runs (the sidecar,
// the package manager). The child gets three new pipes as its standard streams and nothing else
// of ours: every other descriptor is closed in it, its signal mask is empty and SIGPIPE and
// SIGXFSZ have their default actions. A failed start runs none of our code in the child and leaves
// no process behind; the error is the system's text.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"

namespace quibex::platform {

// What to run.
struct ChildCommand {
  std::filesystem::path program;  // run as given; PATH is not searched
  std::vector<std::string> args;  // after the program name
  // Added to the inherited environment in this order, each replacing a variable of that name.
  std::vector<std::pair<std::string, std::string>> env;
  // The child's working folder; the parent's when not given.
  std::optional<std::filesystem::path> working_dir;
  // The child leads a process group of its own, which its handle ends with it: kill() signals
  // the whole group, and a child found to have ended has its group killed before it is
  // collected. So nothing the child starts outlives it, not even a program that holds its
  // output pipes. Such a child no longer hears the signals a terminal sends to this program.
  bool own_process_group = false;
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  int code = 0;
  int signal = 0;  // 0 when it exited on its own
  bool success() const { return signal == 0 && code == 0; }
};

// A started child. Until the child has been collected by try_wait or wait, releasing the handle
// kills the child and collects it, so no child outlives its handle, not even as a zombie.
// One thread at a time.
class ChildProcess {
 public:
  ChildProcess() = default;
  // `leads_group`: the child was started as the leader of a process group of its own.
  explicit ChildProcess(pid_t pid, bool leads_group = false)
      : pid_(pid), leads_group_(leads_group) {}
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        leads_group_(other.leads_group_),
        status_(other.status_),
        gone_(other.gone_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Sends SIGKILL, to the child's whole group when it leads one, and returns at once. Once the
  // child has been collected its number (and its group's) may belong to another process, so
  // nothing is sent then.
  std::expected<void, std::string> kill();
  // Without blocking: the exit status once the child has ended (it is collected then), nothing
  // while it runs. Fails when the child cannot be waited for (someone else collected it); it is
  // then never signalled again.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Blocks until the child has ended. For a blocking pool, never a runtime worker.
  std::expected<ExitStatus, std::string> wait();
  // A descriptor (close-on-exec) that becomes readable once the child has ended, before it is
  // collected: for learning of its end from an event loop. Fails once it has been collected, or
  // where the system offers no such descriptor.
  std::expected<UniqueFd, std::string> exit_descriptor() const;

 private:
  std::expected<std::optional<ExitStatus>, std::string> collect(int options);

  pid_t pid_ = -1;
  bool leads_group_ = false;
  std::optional<ExitStatus> status_;  // set once collected here
  bool gone_ = false;                 // collected, here or elsewhere: not ours to signal
};

// Whether the child of an exit descriptor has ended, without waiting.
bool exit_descriptor_ready(int exit_descriptor);

struct StartedChild {
  ChildProcess process;
  UniqueFd stdin_fd;   // write end of the child's standard input
  UniqueFd stdout_fd;  // read end of its standard output
  UniqueFd stderr_fd;  // read end of its standard error
};

// Starts `command`. The parent's pipe ends are close-on-exec, so no other child inherits them.
std::expected<StartedChild, std::string> start_child(const ChildCommand& command);

}  // namespace quibex::platform
