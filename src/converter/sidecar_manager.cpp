#include "converter/sidecar_manager.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/writable_pipe.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "support/async_queue.hpp"
#include "support/process.hpp"
#include "support/unicode.hpp"

extern char** environ;

namespace quibex {

namespace {

using Strand = asio::strand<asio::any_io_executor>;
using MessageQueue = AsyncQueue<json>;

constexpr std::size_t kReadBufferSize = 8192;

// The sidecar's standard input; whoever writes holds `lock` for one whole line.
struct StdinChannel {
  explicit StdinChannel(asio::writable_pipe p) : pipe(std::move(p)) {}
  AsyncMutex lock;
  asio::writable_pipe pipe;
};

// Requests waiting for replies: id to the sending end of the request's own queue.
struct PendingTable {
  AsyncMutex lock;
  std::unordered_map<std::string, QueueSender<json>> entries;
};

struct RecentOutputBox {
  AsyncMutex lock;
  RecentOutput output;
};

// One reader task: it runs on its own strand, which is also where it is aborted, so the pipe is
// never touched from two threads at once.
struct ReaderTask {
  ReaderTask(Strand s, asio::readable_pipe p) : strand(std::move(s)), pipe(std::move(p)) {}
  Strand strand;
  asio::readable_pipe pipe;
  bool aborted = false;  // touched only on `strand`
};

void abort_reader(const std::shared_ptr<ReaderTask>& task) {
  asio::post(task->strand, [task] {
    task->aborted = true;
    boost::system::error_code ignored;
    task->pipe.close(ignored);
  });
}

// Reads lines through a fixed buffer into a reused line buffer; a line may exceed the buffer.
class LineReader {
 public:
  explicit LineReader(asio::readable_pipe& pipe) : pipe_(pipe) {}

  // The next line with its line feed, or the rest of the stream without one. False at the end
  // of the stream (nothing read) and on a read failure.
  asio::awaitable<bool> read_line(std::string& line) {
    line.clear();
    for (;;) {
      if (begin_ < end_) {
        const char* start = buffer_.data() + begin_;
        const void* lf = std::memchr(start, '\n', end_ - begin_);
        if (lf != nullptr) {
          std::size_t n = static_cast<const char*>(lf) - start + 1;
          line.append(start, n);
          begin_ += n;
          co_return true;
        }
        line.append(start, end_ - begin_);
      }
      begin_ = end_ = 0;
      auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(buffer_),
                                                    asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::eof) co_return !line.empty();
      if (ec) co_return false;
      end_ = n;
    }
  }

 private:
  asio::readable_pipe& pipe_;
  std::array<char, kReadBufferSize> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
};

asio::awaitable<void> read_sidecar_stdout(std::shared_ptr<ReaderTask> task,
                                          std::shared_ptr<PendingTable> pending) {
  LineReader reader(task->pipe);
  std::string line;
  for (;;) {
    bool got = co_await reader.read_line(line);
    if (task->aborted) co_return;  // stopped: waiting requests stay registered
    if (!got || !unicode::is_valid_utf8(line)) break;
    auto routed = parse_output_line(line);
    if (!routed) continue;
    auto guard = co_await pending->lock.scoped_lock();
    auto it = pending->entries.find(routed->id);
    if (it != pending->entries.end()) it->second.send(std::move(routed->message));
  }
  // The stream ended: every waiting request learns that no reply will come.
  auto guard = co_await pending->lock.scoped_lock();
  pending->entries.clear();
}

asio::awaitable<void> read_sidecar_stderr(std::shared_ptr<ReaderTask> task,
                                          std::shared_ptr<RecentOutputBox> recent) {
  LineReader reader(task->pipe);
  std::string line;
  for (;;) {
    bool got = co_await reader.read_line(line);
    if (task->aborted || !got || !unicode::is_valid_utf8(line)) co_return;
    auto guard = co_await recent->lock.scoped_lock();
    recent->output.add(line);
  }
}

// Writes the whole of `line`; the caller holds the stdin lock. A write that accepts nothing
// counts as a failure.
asio::awaitable<std::expected<void, std::string>> write_all(asio::writable_pipe& pipe,
                                                            std::string_view line) {
  std::size_t done = 0;
  while (done < line.size()) {
    auto [ec, n] = co_await pipe.async_write_some(
        asio::buffer(line.data() + done, line.size() - done), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec.message());
    if (n == 0) co_return std::unexpected(std::string("failed to write whole buffer"));
    done += n;
  }
  co_return std::expected<void, std::string>{};
}

// Removes the entry under `id` when it still belongs to `queue` (a later request with the same
// id may have taken it over).
asio::awaitable<void> remove_entry(PendingTable& pending, const std::string& id,
                                   const MessageQueue* queue) {
  auto guard = co_await pending.lock.scoped_lock();
  auto it = pending.entries.find(id);
  if (it != pending.entries.end() && it->second.holds(queue)) pending.entries.erase(it);
}

// A pipe pair whose both ends are close-on-exec; the child's end is duplicated onto its
// standard stream by the launcher (which clears the flag on the copy).
struct PipeFds {
  int read = -1, write = -1;
  PipeFds() = default;
  PipeFds(const PipeFds&) = delete;
  PipeFds& operator=(const PipeFds&) = delete;
  ~PipeFds() {
    close_read();
    close_write();
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_read() {
    if (read >= 0) ::close(std::exchange(read, -1));
  }
  void close_write() {
    if (write >= 0) ::close(std::exchange(write, -1));
  }
  int release_read() { return std::exchange(read, -1); }
  int release_write() { return std::exchange(write, -1); }
};

std::vector<std::string> sidecar_environment() {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kAdded{{
      {"PYTHONUTF8", "1"},
      {"PYTHONIOENCODING", "utf-8"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
  }};
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view kv(*entry);
    std::string_view name = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& [added, value] : kAdded) replaced = replaced || name == added;
    if (!replaced) env.emplace_back(kv);
  }
  for (const auto& [name, value] : kAdded)
    env.push_back(std::string(name) + "=" + std::string(value));
  return env;
}

}  // namespace

struct SidecarProcess {
  bp2::process child;
  std::shared_ptr<StdinChannel> stdin_channel;
  std::shared_ptr<PendingTable> pending_requests;
  std::shared_ptr<ReaderTask> stdout_task;
  std::shared_ptr<ReaderTask> stderr_task;
  std::shared_ptr<RecentOutputBox> recent_output;
  bool reaped = false;  // its end was collected already: it must not be signalled again
};

namespace {

std::expected<std::unique_ptr<SidecarProcess>, std::string> spawn_sidecar(
    asio::any_io_executor executor, const std::filesystem::path& interpreter,
    const std::filesystem::path& script) {
  auto start_error = [](const std::string& text) {
    return std::unexpected("Could not start background process: " + text);
  };
  PipeFds in, out, err;
  if (!in.open() || !out.open() || !err.open()) return start_error(std::strerror(errno));

  boost::system::error_code ec;
  bp2::default_process_launcher launcher;
  std::vector<std::string> args{script.string()};
  bp2::process child =
      launcher(executor, ec, interpreter, args, bp2::process_stdio{in.read, out.write, err.write},
               bp2::process_environment(sidecar_environment()));
  if (ec) return start_error(ec.message());
  // The child holds its own copies now.
  in.close_read();
  out.close_write();
  err.close_write();

  auto record = std::make_unique<SidecarProcess>(SidecarProcess{std::move(child)});
  auto kill_new = [&record] {
    boost::system::error_code ignored;
    record->child.terminate(ignored);
  };
  boost::system::error_code assign_ec;
  asio::writable_pipe stdin_pipe(executor);
  stdin_pipe.assign(in.release_write(), assign_ec);
  if (assign_ec) {
    kill_new();
    return std::unexpected(std::string("Could not get sidecar stdin"));
  }
  Strand out_strand = asio::make_strand(executor);
  asio::readable_pipe stdout_pipe(out_strand);
  stdout_pipe.assign(out.release_read(), assign_ec);
  if (assign_ec) {
    kill_new();
    return std::unexpected(std::string("Could not get sidecar stdout"));
  }
  Strand err_strand = asio::make_strand(executor);
  asio::readable_pipe stderr_pipe(err_strand);
  stderr_pipe.assign(err.release_read(), assign_ec);
  if (assign_ec) {
    kill_new();
    return std::unexpected(std::string("Could not get sidecar stderr"));
  }

  record->pending_requests = std::make_shared<PendingTable>();
  record->recent_output = std::make_shared<RecentOutputBox>();
  record->stdout_task = std::make_shared<ReaderTask>(out_strand, std::move(stdout_pipe));
  record->stderr_task = std::make_shared<ReaderTask>(err_strand, std::move(stderr_pipe));
  asio::co_spawn(out_strand, read_sidecar_stdout(record->stdout_task, record->pending_requests),
                 asio::detached);
  asio::co_spawn(err_strand, read_sidecar_stderr(record->stderr_task, record->recent_output),
                 asio::detached);
  record->stdin_channel = std::make_shared<StdinChannel>(std::move(stdin_pipe));
  return record;
}

// Kills a record's process (unless its end was collected already), aborts its readers and
// releases it. Releasing the handle collects the killed process.
void discard(std::unique_ptr<SidecarProcess> record) {
  if (!record) return;
  if (!record->reaped) {
    boost::system::error_code ignored;
    record->child.terminate(ignored);
  }
  abort_reader(record->stdout_task);
  abort_reader(record->stderr_task);
  record.reset();
}

}  // namespace

std::filesystem::path venv_python(const AppFolders& folders) {
  // Without an application-data folder there is no environment: an empty path, which never
  // exists and never starts, rather than a relative one that could pick up a stray "venv" in
  // the working folder.
  if (!folders.app_data) return {};
  return *folders.app_data / "venv" / "bin" / "python";
}

std::expected<SidecarPaths, std::string> locate_sidecar(const AppFolders& folders) {
  std::filesystem::path interpreter = venv_python(folders);
  const auto& resources = folders.resources;
  if (!resources) return std::unexpected("Cannot locate app resources: " + resources.error());
  std::filesystem::path script = *resources / "resources" / "sidecar" / "main.py";
  // Any file system object passes; metadata follows symbolic links, so a dangling one fails.
  std::error_code ec;
  auto status = std::filesystem::status(script, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found)
    return std::unexpected("Sidecar script missing at " + script.string() +
                           ". Re-install the app.");
  return SidecarPaths{std::move(interpreter), std::move(script)};
}

SidecarManager::SidecarManager(Clock::duration silence_limit) : silence_limit_(silence_limit) {}

// Releasing the record kills and collects the process; the readers end with their pipes.
SidecarManager::~SidecarManager() = default;

asio::awaitable<std::expected<void, std::string>> SidecarManager::ensure_running(
    std::filesystem::path interpreter, std::filesystem::path script) {
  auto guard = co_await process_mutex_.scoped_lock();
  if (process_) {
    boost::system::error_code ec;
    bool running = process_->child.running(ec);
    if (!ec && running) co_return std::expected<void, std::string>{};
    process_->reaped = !ec;
    discard(std::move(process_));
  }
  auto spawned = spawn_sidecar(co_await asio::this_coro::executor, interpreter, script);
  if (!spawned) co_return std::unexpected(std::move(spawned.error()));
  process_ = std::move(*spawned);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> SidecarManager::stop() {
  auto guard = co_await process_mutex_.scoped_lock();
  discard(std::move(process_));
}

asio::awaitable<std::optional<int>> SidecarManager::process_id() {
  auto guard = co_await process_mutex_.scoped_lock();
  if (!process_) co_return std::nullopt;
  co_return process_->child.id();
}

asio::awaitable<std::expected<void, std::string>> SidecarManager::cancel() {
  std::shared_ptr<StdinChannel> input;
  {
    auto guard = co_await process_mutex_.scoped_lock();
    if (process_) input = process_->stdin_channel;
  }
  if (!input) co_return std::expected<void, std::string>{};
  auto guard = co_await input->lock.scoped_lock();
  auto written = co_await write_all(input->pipe, cancel_line());
  if (!written) co_return std::unexpected("Could not write cancel request: " + written.error());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<json, std::string>> SidecarManager::request(json request,
                                                                          ProgressHook progress) {
  std::string id;
  if (auto it = request.find("id"); it != request.end() && it->is_string())
    id = it->get<std::string>();

  std::shared_ptr<StdinChannel> input;
  std::shared_ptr<PendingTable> pending;
  std::shared_ptr<RecentOutputBox> recent;
  {
    auto guard = co_await process_mutex_.scoped_lock();
    if (!process_) co_return std::unexpected(std::string(kSidecarNotRunning));
    input = process_->stdin_channel;
    pending = process_->pending_requests;
    recent = process_->recent_output;
  }

  auto queue = std::make_shared<MessageQueue>(co_await asio::this_coro::executor);
  {
    auto guard = co_await pending->lock.scoped_lock();
    pending->entries.insert_or_assign(id, QueueSender<json>(queue));
  }

  RequestWait wait(id, silence_limit_);
  {
    auto guard = co_await input->lock.scoped_lock();
    std::optional<RequestWait::Finish> failed;
    auto line = serialize_request_line(request);
    if (!line) {
      failed = wait.write_failed("Could not serialise request: " + line.error());
    } else if (auto written = co_await write_all(input->pipe, *line); !written) {
      failed = wait.write_failed("Could not write to sidecar: " + written.error());
    }
    if (failed) {
      co_await remove_entry(*pending, id, queue.get());
      co_return std::move(failed->outcome);
    }
  }
  wait.written(Clock::now());

  std::optional<RequestWait::Finish> finish;
  while (!finish) {
    auto popped = co_await queue->pop_until(wait.deadline());
    if (auto* message = std::get_if<json>(&popped)) {
      auto step = wait.message(std::move(*message), Clock::now());
      if (auto* p = std::get_if<RequestWait::Progress>(&step)) {
        if (progress) progress(p->message);
      } else {
        finish = std::move(std::get<RequestWait::Finish>(step));
      }
    } else if (std::holds_alternative<MessageQueue::Closed>(popped)) {
      auto guard = co_await recent->lock.scoped_lock();
      finish = wait.closed(recent->output);
    } else {
      finish = wait.silent();
    }
  }

  co_await remove_entry(*pending, id, queue.get());
  if (finish->cancel_timeout) {
    auto guard = co_await input->lock.scoped_lock();
    (void)co_await write_all(input->pipe, *finish->cancel_timeout);  // a dead pipe is expected
  }
  co_return std::move(finish->outcome);
}

void stop_sidecar_at_exit(SidecarManager& manager, asio::any_io_executor executor) {
  asio::co_spawn(executor, manager.stop(), asio::use_future).get();
}

}  // namespace quibex
