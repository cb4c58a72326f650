#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/process_signals.hpp"

extern char** environ;

namespace quibex::platform {

namespace {

std::string system_text(int error) {
  return std::string(std::strerror(error));
}

ExitStatus decode_status(int status) {
  if (WIFSIGNALED(status)) return ExitStatus{.code = -1, .signal = WTERMSIG(status)};
  return ExitStatus{.code = WEXITSTATUS(status), .signal = 0};
}

// A close-on-exec pipe whose two ends are both above the standard streams, so that placing one
// child end on 0, 1 or 2 can never overwrite another child end that still has to be placed
// (a parent started with a closed standard stream gets such low numbers from pipe2).
std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd& end : ends) {
    if (end.get() > STDERR_FILENO) continue;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return std::unexpected(errno);
    end = UniqueFd(moved);
  }
  return std::pair{std::move(ends[0]), std::move(ends[1])};
}

// The inherited environment with `added` put in place of variables of the same name.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view kv(*entry);
    std::string_view name = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& [added_name, value] : added) replaced = replaced || name == added_name;
    if (!replaced) env.emplace_back(kv);
  }
  for (const auto& [name, value] : added) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false, actions_ok = false;
  SpawnSetup() {
    attr_ok = ::posix_spawnattr_init(&attr) == 0;
    actions_ok = ::posix_spawn_file_actions_init(&actions) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (attr_ok) ::posix_spawnattr_destroy(&attr);
    if (actions_ok) ::posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess discarded(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    leads_group_ = other.leads_group_;
    status_ = other.status_;
    gone_ = other.gone_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || gone_) return;
  (void)kill();
  (void)wait();
}

std::expected<void, std::string> ChildProcess::kill() {
  if (pid_ <= 0 || gone_) return {};
  // The uncollected child holds its number, so the group of that number is still the one it
  // started, even once the child has ended or left it. The child itself is signalled too, in
  // case it has moved to another group.
  if (leads_group_) (void)::kill(-pid_, SIGKILL);
  if (::kill(pid_, SIGKILL) != 0) return std::unexpected(system_text(errno));
  return {};
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::collect(int options) {
  if (status_) return status_;
  if (pid_ <= 0 || gone_) return std::unexpected(system_text(ECHILD));
  if (leads_group_) {
    // Whatever the child started dies with it, while the child's number still names its group:
    // looked at first without collecting it, and collected only after the group is killed.
    siginfo_t info{};
    int waited;
    do {
      waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | options);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
      int error = errno;
      gone_ = error == ECHILD;
      return std::unexpected(system_text(error));
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    (void)::kill(-pid_, SIGKILL);
    options &= ~WNOHANG;  // it has ended: collecting it cannot block
  }
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, options);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    int error = errno;
    gone_ = error == ECHILD;
    return std::unexpected(system_text(error));
  }
  if (got == 0) return std::optional<ExitStatus>{};
  status_ = decode_status(status);
  gone_ = true;
  return status_;
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  return collect(WNOHANG);
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  auto status = collect(0);
  if (!status) return std::unexpected(std::move(status.error()));
  return **status;
}

std::expected<UniqueFd, std::string> ChildProcess::exit_descriptor() const {
  if (pid_ <= 0 || gone_) return std::unexpected(system_text(ECHILD));
  // A pidfd: readable once the process has ended, and bound to this process, never to a later
  // one that gets its number.
  long fd = ::syscall(SYS_pidfd_open, pid_, 0);
  if (fd < 0) return std::unexpected(system_text(errno));
  return UniqueFd(static_cast<int>(fd));
}

bool exit_descriptor_ready(int exit_descriptor) {
  pollfd ended{exit_descriptor, POLLIN, 0};
  int n;
  do {
    n = ::poll(&ended, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1 && (ended.revents & POLLIN) != 0;
}

std::expected<StartedChild, std::string> start_child(const ChildCommand& command) {
  auto in = make_pipe();
  if (!in) return std::unexpected(system_text(in.error()));
  auto out = make_pipe();
  if (!out) return std::unexpected(system_text(out.error()));
  auto err = make_pipe();
  if (!err) return std::unexpected(system_text(err.error()));
  // The child's ends: the read end of its input, the write ends of its two outputs.
  const int child_in = in->first.get(), child_out = out->second.get(),
            child_err = err->second.get();

  SpawnSetup setup;
  if (!setup.attr_ok || !setup.actions_ok) return std::unexpected(system_text(ENOMEM));
  // A child started from a thread that blocks signals (the runtime's pools do) would inherit
  // the mask, and one started by this program, which ignores SIGPIPE and SIGXFSZ, would ignore
  // them too.
  sigset_t none, write_signals;
  sigemptyset(&none);
  sigemptyset(&write_signals);
  for (int signal_number : kIgnoredWriteSignals) sigaddset(&write_signals, signal_number);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  int rc = ::posix_spawnattr_setflags(&setup.attr, flags);
  // Group 0: a new group whose number is the child's own.
  if (rc == 0 && command.own_process_group) rc = ::posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attr, &write_signals);
  // dup2 clears close-on-exec on the copies; everything from 3 up is closed afterwards, so the
  // child keeps exactly its three standard streams whatever the parent has open.
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, child_in, STDIN_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, child_out, STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, child_err, STDERR_FILENO);
  if (rc == 0 && command.working_dir)
    rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc != 0) return std::unexpected(system_text(rc));

  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.args.size() + 1);
  argv_texts.push_back(command.program.string());
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_texts = child_environment(command.env);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  // glibc's posix_spawn runs the child on a vfork-like clone that only performs the actions
  // above and exec, and reports a failed exec (or chdir) as its result after collecting that
  // child: no exit handler or destructor of ours runs in it and nothing is left behind.
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                     envp.data());
  if (rc != 0) return std::unexpected(system_text(rc));

  StartedChild started{ChildProcess(pid, command.own_process_group), std::move(in->second),
                       std::move(out->first), std::move(err->first)};
  // The child ends are released here with the pipes' other halves, so that the parent sees the
  // end of the child's output when the child is gone.
  return started;
}

}  // namespace quibex::platform
