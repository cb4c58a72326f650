#include "converter/sidecar_manager.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/writable_pipe.hpp>

#include <atomic>
#include <mutex>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/child_process.hpp"
#include "support/async_queue.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Clock = SidecarManager::Clock;
using Strand = asio::strand<asio::any_io_executor>;
using MessageQueue = AsyncQueue<json>;
using Router = RequestRouter<QueueSender<json>>;

// When standard output ends, how long the error output may take to reach its end too. A sidecar
// that dies writes its last error lines just before both streams close, and the exit error must
// not be built before they have been read. Also how long the standard output of a sidecar that
// has ended may stay open (held by a program outside its group) before it is no longer read.
constexpr auto kErrorOutputGrace = 500ms;

// The sidecar's standard input; whoever writes holds `lock` for one whole line. The writes run on
// `strand`, which is also where a write that outlasts its deadline is cancelled, so the pipe is
// never touched from two threads at once.
struct StdinChannel {
  StdinChannel(Strand s, asio::writable_pipe p) : strand(std::move(s)), pipe(std::move(p)) {}
  AsyncMutex lock;
  Strand strand;
  asio::writable_pipe pipe;
  // A line was not written whole in time: the sidecar does not read its input, and what stands
  // in the pipe may be half a line, so nothing more is written. Set once, under `lock`; read by
  // ensure_running, which then replaces the process.
  std::atomic<bool> stalled = false;
};

// Requests waiting for replies.
struct PendingTable {
  AsyncMutex lock;
  Router router;
  // The sidecar's standard output is no longer read (it closed, failed, carried bytes that are
  // not UTF-8 or a line too long), or the process was stopped or replaced: nothing it is sent
  // can be answered any more.
  bool output_closed = false;
  // Why the output was given up, when the waiting requests get that rather than the exit error.
  std::string end_error;
  // When the reader last read a line of any kind, as a count of Clock ticks: a request that ends
  // by silence asks whether the sidecar wrote anything at all meanwhile. Written by the reader
  // alone, without the lock.
  std::atomic<Clock::rep> last_line{Clock::time_point::min().time_since_epoch().count()};

  void line_read(Clock::time_point at) {
    last_line.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  }
  Clock::time_point last_line_read() const {
    return Clock::time_point(Clock::duration(last_line.load(std::memory_order_relaxed)));
  }
};

struct RecentOutputBox {
  AsyncMutex lock;
  RecentOutput output;
};

// Closed (never filled) when a reader has come to the end of its stream, however it got there.
using EndSignal = AsyncQueue<std::monostate>;

// One task over one descriptor (a reader's pipe, the exit watch's process descriptor): it runs on
// its own strand, which is also where it is aborted, so the descriptor is never touched from two
// threads at once.
template <typename Io>
struct IoTask {
  IoTask(Strand s, Io d) : strand(std::move(s)), io(std::move(d)) {}
  Strand strand;
  Io io;
  bool aborted = false;  // touched only on `strand`
};
using ReaderTask = IoTask<asio::readable_pipe>;
using ExitWatch = IoTask<asio::posix::stream_descriptor>;

template <typename Io>
void abort_task(const std::shared_ptr<IoTask<Io>>& task) {
  if (!task) return;
  asio::post(task->strand, [task] {
    task->aborted = true;
    boost::system::error_code ignored;
    task->io.close(ignored);
  });
}

// The sidecar's process handle, shared by its record and its exit watch, which kills what the
// sidecar started the moment it has ended while the manager may be asking about it or ending it
// from another thread. The sidecar leads a process group of its own: killing it kills the group.
class SidecarChild {
 public:
  explicit SidecarChild(platform::ChildProcess process)
      : process_(std::move(process)), pid_(process_.pid()) {}
  int pid() const { return pid_; }
  std::expected<platform::UniqueFd, std::string> exit_descriptor() {
    std::lock_guard guard(lock_);
    return process_.exit_descriptor();
  }
  // Once it has been collected, nothing is sent.
  void kill() {
    std::lock_guard guard(lock_);
    (void)process_.kill();
  }
  std::expected<std::optional<platform::ExitStatus>, std::string> try_wait() {
    std::lock_guard guard(lock_);
    return process_.try_wait();
  }
  // Kills and collects it; a killed process ends at once.
  void end() {
    std::lock_guard guard(lock_);
    (void)process_.kill();
    (void)process_.wait();
  }

 private:
  std::mutex lock_;
  platform::ChildProcess process_;  // guarded by lock_
  int pid_;
};

// Reads lines through the fixed buffer into a reused line buffer, at most `max_line` bytes of
// each (see LineAssembler).
class LineReader {
 public:
  LineReader(asio::readable_pipe& pipe, std::size_t max_line) : pipe_(pipe), assembler_(max_line) {}

  // The next line with its line feed, or the rest of the stream without one. False at the end
  // of the stream (nothing read) and on a read failure. A line longer than the limit comes
  // with cut() set: once its line feed is read, or at once with `stop_when_cut`, with the rest
  // of the line left unread.
  asio::awaitable<bool> read_line(std::string& line, bool stop_when_cut = false) {
    line.clear();
    while (!assembler_.take_line(line)) {
      if (stop_when_cut && assembler_.cut()) co_return true;
      auto [ec, n] =
          co_await pipe_.async_read_some(asio::buffer(assembler_.space(), assembler_.space_size()),
                                         asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::eof) co_return !line.empty();
      if (ec) co_return false;
      assembler_.filled(n);
    }
    co_return true;
  }

  bool cut() const { return assembler_.cut(); }

 private:
  asio::readable_pipe& pipe_;
  LineAssembler assembler_;
};

asio::awaitable<void> read_sidecar_stdout(std::shared_ptr<ReaderTask> task,
                                          std::shared_ptr<PendingTable> pending,
                                          std::shared_ptr<EndSignal> error_output_end,
                                          QueueSender<std::monostate> end, std::size_t max_line) {
  LineReader reader(task->io, max_line);
  std::string line;
  std::string end_error;
  for (;;) {
    bool got = co_await reader.read_line(line, true);
    // Stopped or replaced: whoever aborted the reader releases the waiting requests.
    if (task->aborted) co_return;
    if (!got) break;
    // Any line shows that the sidecar is alive, even one that is dropped below.
    pending->line_read(Clock::now());
    if (reader.cut()) {
      end_error = reply_line_too_long(max_line);
      break;
    }
    OutputLine read = read_output_line(line);
    if (std::holds_alternative<OutputUnreadable>(read)) break;
    auto* routed = std::get_if<RoutedMessage>(&read);
    if (routed == nullptr) continue;
    auto guard = co_await pending->lock.scoped_lock();
    if (auto* sink = pending->router.waiting(routed->id)) sink->send(std::move(routed->message));
  }
  // However the reading ended, nothing more this process writes is read: the requests waiting
  // now fail, later ones fail at once, and the next ensure_running replaces the process.
  end.reset();
  if (end_error.empty()) {
    // The waiting requests build their exit error from the error output: let it be read to its
    // end first, for a short while at most (a process that keeps running never ends it).
    (void)co_await error_output_end->pop_until(Clock::now() + kErrorOutputGrace);
  }
  if (task->aborted) co_return;
  // Every waiting request learns that no reply will come, as its sink is released.
  auto guard = co_await pending->lock.scoped_lock();
  pending->output_closed = true;
  if (pending->end_error.empty()) pending->end_error = std::move(end_error);
  std::vector<QueueSender<json>> released = pending->router.end_of_stream();
}

asio::awaitable<void> read_sidecar_stderr(std::shared_ptr<ReaderTask> task,
                                          std::shared_ptr<RecentOutputBox> recent,
                                          QueueSender<std::monostate> end) {
  LineReader reader(task->io, kErrorLineLimit);
  std::string line;
  for (;;) {
    bool got = co_await reader.read_line(line);
    if (task->aborted || !got) break;
    // A cut may have split the last character; that alone does not make the line unreadable.
    const bool cut = reader.cut();
    // A line that is not text is not kept, but the reading goes on: a sidecar whose error output
    // is left unread blocks once the pipe is full, and answers nothing more.
    if (!unicode::is_valid_utf8(
            std::string_view(line).substr(0, cut ? unicode::whole_characters(line) : line.size())))
      continue;
    auto guard = co_await recent->lock.scoped_lock();
    recent->output.add(line, cut);
  }
  end.reset();
}

// Why a line was not written.
struct WriteFailure {
  bool stalled = false;  // not in time, now or before: the channel takes nothing more
  std::string text;      // the write error's text otherwise
};
using WriteResult = std::expected<void, WriteFailure>;

WriteFailure stalled_input() {
  return WriteFailure{true, std::string(kSidecarInputStalled)};
}

// The body of write_line, run on the channel's strand.
asio::awaitable<WriteResult> write_on_strand(std::shared_ptr<StdinChannel> input,
                                             std::string_view line, Clock::time_point deadline) {
  if (input->stalled) co_return std::unexpected(stalled_input());
  asio::steady_timer timer(input->strand, deadline);
  std::size_t done = 0;
  while (done < line.size()) {
    auto first =
        co_await (input->pipe.async_write_some(asio::buffer(line.data() + done, line.size() - done),
                                               asio::as_tuple(asio::use_awaitable)) ||
                  timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 1) {
      // The deadline came first and the write was cancelled: part of the line may be in the
      // pipe, so nothing may follow it.
      input->stalled = true;
      co_return std::unexpected(stalled_input());
    }
    auto [ec, n] = std::get<0>(first);
    if (ec) co_return std::unexpected(WriteFailure{false, ec.message()});
    if (n == 0) co_return std::unexpected(WriteFailure{false, "failed to write whole buffer"});
    done += n;
  }
  co_return WriteResult{};
}

// Writes the whole of `line` by `deadline`; the caller holds the stdin lock. A write that accepts
// nothing counts as a failure. A sidecar that stops reading its input fills the pipe and would
// hold the writer, and every writer queued behind it, without end.
asio::awaitable<WriteResult> write_line(std::shared_ptr<StdinChannel> input, std::string_view line,
                                        Clock::time_point deadline) {
  Strand strand = input->strand;
  co_return co_await asio::co_spawn(strand, write_on_strand(std::move(input), line, deadline),
                                    asio::use_awaitable);
}

// Removes this request's own entry; an entry that another request has since registered under
// the same id stays.
asio::awaitable<void> remove_entry(PendingTable& pending, const std::string& id,
                                   Router::Ticket ticket) {
  auto guard = co_await pending.lock.scoped_lock();
  (void)pending.router.remove(id, ticket);
}

// Ends the wait of every request in `pending`, and of those still to come: each learns that its
// sidecar has exited (or why its output was given up, if it was).
asio::awaitable<void> release_waiting(PendingTable& pending) {
  auto guard = co_await pending.lock.scoped_lock();
  pending.output_closed = true;
  std::vector<QueueSender<json>> released = pending.router.end_of_stream();
}

asio::awaitable<bool> output_closed(PendingTable& pending) {
  auto guard = co_await pending.lock.scoped_lock();
  co_return pending.output_closed;
}

// The error of a request whose channel closed: why the output was given up, or else the exit
// error built from the recent error output.
asio::awaitable<RequestWait::Finish> closed_finish(RequestWait& wait, PendingTable& pending,
                                                   RecentOutputBox& recent) {
  std::string reason;
  {
    auto guard = co_await pending.lock.scoped_lock();
    reason = pending.end_error;
  }
  if (!reason.empty()) co_return wait.given_up(std::move(reason));
  auto guard = co_await recent.lock.scoped_lock();
  co_return wait.closed(recent.output);
}

// Learns of the sidecar's end from the process itself: a program it started may hold its pipes
// open long after it has gone. At once, while the ended sidecar is not yet collected (so its
// group is still its own), everything it started is killed. That normally closes its standard
// output, whose reader then reads what is left and ends the waiting requests with the exit
// error. Should something beyond its group hold it open, the output is closed on this side after
// a short while, and the reader ends as at the end of the stream. The process stays held until
// ensure_running replaces it.
asio::awaitable<void> watch_sidecar_exit(std::shared_ptr<ExitWatch> watch,
                                         std::weak_ptr<SidecarChild> child,
                                         std::shared_ptr<ReaderTask> output,
                                         std::shared_ptr<EndSignal> output_end) {
  // The descriptor is watched edge-triggered: an end that came before the wait below was queued
  // is never reported to it. So once it is queued (this task holds the strand until then), the
  // descriptor is asked directly too, and an end already there completes the wait.
  asio::post(watch->strand, [watch] {
    if (!watch->aborted && platform::exit_descriptor_ready(watch->io.native_handle()))
      watch->io.cancel();
  });
  (void)co_await watch->io.async_wait(asio::posix::stream_descriptor::wait_read,
                                      asio::as_tuple(asio::use_awaitable));
  // A wait that failed without an end leaves the end to be learnt from the pipes.
  if (watch->aborted || !platform::exit_descriptor_ready(watch->io.native_handle())) co_return;
  // Gone once the record was released; its release killed the group.
  if (auto held = child.lock()) held->kill();
  auto ended = co_await output_end->pop_until(Clock::now() + kErrorOutputGrace);
  if (watch->aborted || !std::holds_alternative<EndSignal::TimedOut>(ended)) co_return;
  asio::post(output->strand, [output] {
    boost::system::error_code ignored;
    output->io.close(ignored);
  });
}

}  // namespace

struct SidecarProcess {
  std::shared_ptr<SidecarChild> child;
  std::shared_ptr<StdinChannel> stdin_channel;
  std::shared_ptr<PendingTable> pending_requests;
  std::shared_ptr<ReaderTask> stdout_task;
  std::shared_ptr<ReaderTask> stderr_task;
  std::shared_ptr<ExitWatch> exit_watch;  // none where the system cannot watch a process
  std::shared_ptr<RecentOutputBox> recent_output;
};

namespace {

std::expected<std::unique_ptr<SidecarProcess>, std::string> spawn_sidecar(
    asio::any_io_executor executor, const std::filesystem::path& interpreter,
    const std::filesystem::path& script, std::size_t max_reply_line) {
  platform::ChildCommand command{
      .program = interpreter,
      .args = {script.string()},
      .env = {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}, {"PYTHONDONTWRITEBYTECODE", "1"}},
      // Converters start helper programs that inherit its pipes; whenever the sidecar is ended
      // (or ends), they end with it.
      .own_process_group = true,
  };
  auto started = platform::start_child(command);
  if (!started) return std::unexpected("Could not start background process: " + started.error());

  // Releasing the record on a failure below kills the new process.
  auto record = std::make_unique<SidecarProcess>();
  record->child = std::make_shared<SidecarChild>(std::move(started->process));
  boost::system::error_code assign_ec;
  Strand in_strand = asio::make_strand(executor);
  asio::writable_pipe stdin_pipe(in_strand);
  stdin_pipe.assign(started->stdin_fd.get(), assign_ec);
  if (assign_ec) return std::unexpected(std::string("Could not get sidecar stdin"));
  started->stdin_fd.release();
  Strand out_strand = asio::make_strand(executor);
  asio::readable_pipe stdout_pipe(out_strand);
  stdout_pipe.assign(started->stdout_fd.get(), assign_ec);
  if (assign_ec) return std::unexpected(std::string("Could not get sidecar stdout"));
  started->stdout_fd.release();
  Strand err_strand = asio::make_strand(executor);
  asio::readable_pipe stderr_pipe(err_strand);
  stderr_pipe.assign(started->stderr_fd.get(), assign_ec);
  if (assign_ec) return std::unexpected(std::string("Could not get sidecar stderr"));
  started->stderr_fd.release();

  record->pending_requests = std::make_shared<PendingTable>();
  record->recent_output = std::make_shared<RecentOutputBox>();
  record->stdout_task = std::make_shared<ReaderTask>(out_strand, std::move(stdout_pipe));
  record->stderr_task = std::make_shared<ReaderTask>(err_strand, std::move(stderr_pipe));
  auto error_output_end = std::make_shared<EndSignal>(executor);
  auto output_end = std::make_shared<EndSignal>(executor);
  // Without a process descriptor the sidecar's end is learnt from its pipes alone.
  if (auto exit_fd = record->child->exit_descriptor()) {
    Strand watch_strand = asio::make_strand(executor);
    asio::posix::stream_descriptor descriptor(watch_strand);
    descriptor.assign(exit_fd->get(), assign_ec);
    if (!assign_ec) {
      exit_fd->release();
      record->exit_watch = std::make_shared<ExitWatch>(watch_strand, std::move(descriptor));
      asio::co_spawn(
          watch_strand,
          watch_sidecar_exit(record->exit_watch, record->child, record->stdout_task, output_end),
          asio::detached);
    }
  }
  asio::co_spawn(
      out_strand,
      read_sidecar_stdout(record->stdout_task, record->pending_requests, error_output_end,
                          QueueSender<std::monostate>(output_end), max_reply_line),
      asio::detached);
  asio::co_spawn(err_strand,
                 read_sidecar_stderr(record->stderr_task, record->recent_output,
                                     QueueSender<std::monostate>(error_output_end)),
                 asio::detached);
  record->stdin_channel = std::make_shared<StdinChannel>(in_strand, std::move(stdin_pipe));
  return record;
}

// Kills a record's process and everything it started, stops its readers and its exit watch,
// collects the process and releases the record.
void discard(std::unique_ptr<SidecarProcess> record) {
  if (!record) return;
  abort_task(record->exit_watch);
  abort_task(record->stdout_task);
  abort_task(record->stderr_task);
  record->child->end();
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

SidecarManager::SidecarManager(Clock::duration silence_limit, std::size_t max_reply_line)
    : silence_limit_(silence_limit), max_reply_line_(max_reply_line) {}

// Releasing the record kills the process and everything it started, and collects it; the readers
// end with their pipes.
SidecarManager::~SidecarManager() = default;

asio::awaitable<std::expected<void, std::string>> SidecarManager::ensure_running(
    std::filesystem::path interpreter, std::filesystem::path script) {
  auto guard = co_await process_mutex_.scoped_lock();
  if (process_) {
    // A failed question counts as an ended process.
    // A process whose output is no longer read is ending or broken, and one that does not read
    // its input is broken: either is replaced even while it runs, since nothing sent to it could
    // be answered.
    std::shared_ptr<PendingTable> pending = process_->pending_requests;
    auto ended = process_->child->try_wait();
    const bool closed = co_await output_closed(*pending);
    const bool stalled = process_->stdin_channel->stalled;
    if (ended && !ended->has_value() && !closed && !stalled)
      co_return std::expected<void, std::string>{};
    // An ended process answers nothing more. Its output reader normally tells the waiting
    // requests so, but aborting it here could come first and leave them to the silence limit.
    discard(std::move(process_));
    co_await release_waiting(*pending);
  }
  auto spawned =
      spawn_sidecar(co_await asio::this_coro::executor, interpreter, script, max_reply_line_);
  if (!spawned) co_return std::unexpected(std::move(spawned.error()));
  process_ = std::move(*spawned);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> SidecarManager::stop() {
  auto guard = co_await process_mutex_.scoped_lock();
  if (!process_) co_return;
  // The aborted output reader never releases the waiting requests: no reply can come now, so
  // they end at once rather than by the silence limit.
  std::shared_ptr<PendingTable> pending = process_->pending_requests;
  discard(std::move(process_));
  co_await release_waiting(*pending);
}

asio::awaitable<std::optional<int>> SidecarManager::process_id() {
  auto guard = co_await process_mutex_.scoped_lock();
  if (!process_) co_return std::nullopt;
  co_return process_->child->pid();
}

asio::awaitable<std::expected<void, std::string>> SidecarManager::cancel() {
  std::shared_ptr<StdinChannel> input;
  {
    auto guard = co_await process_mutex_.scoped_lock();
    if (process_) input = process_->stdin_channel;
  }
  if (!input) co_return std::expected<void, std::string>{};
  // Every line written holds the lock for the silence limit at most, and one that the sidecar
  // does not take in by then leaves the input stalled, so that those queued behind it fail at
  // once: the wait for the lock is bounded too.
  auto guard = co_await input->lock.scoped_lock();
  const std::string line = cancel_line();
  auto written = co_await write_line(input, line, Clock::now() + silence_limit_);
  if (!written)
    co_return std::unexpected("Could not write cancel request: " + written.error().text);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<json, std::string>> SidecarManager::request(json request,
                                                                          ProgressHook progress) {
  auto checked_id = request_id(request);
  if (!checked_id) co_return std::unexpected(std::move(checked_id.error()));
  std::string id = std::move(*checked_id);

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
  Router::Ticket ticket = 0;  // tickets start at 1: 0 removes nothing
  {
    auto guard = co_await pending->lock.scoped_lock();
    if (pending->output_closed) {
      // The output has already ended, so no reply can be routed here: the queue closes at once
      // and the wait below ends with the exit error (unless the write fails first).
      QueueSender<json>(queue).reset();
    } else {
      // A request already waiting under this id loses its entry and ends with the exit error.
      ticket = pending->router.add(id, QueueSender<json>(queue)).ticket;
    }
  }

  RequestWait wait(id, silence_limit_);
  {
    auto guard = co_await input->lock.scoped_lock();
    std::optional<RequestWait::Finish> failed;
    auto line = serialize_request_line(request);
    if (!line) {
      failed = wait.write_failed("Could not serialise request: " + line.error());
    } else if (auto written = co_await write_line(input, *line, Clock::now() + silence_limit_);
               !written) {
      failed = written.error().stalled
                   ? wait.write_timed_out()
                   : wait.write_failed("Could not write to sidecar: " + written.error().text);
    }
    if (failed) {
      co_await remove_entry(*pending, id, ticket);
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
      finish = co_await closed_finish(wait, *pending, *recent);
    } else {
      // Judged under the slot's lock, and only while the slot still holds the process this
      // request was sent to: one that was stopped or replaced meanwhile is not judged, and a
      // replacement is left alone.
      auto guard = co_await process_mutex_.scoped_lock();
      std::optional<Clock::time_point> last_output;
      if (process_ && process_->pending_requests == pending)
        last_output = pending->last_line_read();
      finish = wait.silent(last_output);
      if (finish->sidecar_frozen) {
        // Killed, a stopped process too, and collected; the requests still waiting on it end at
        // once with the exit error, and the next ensure_running starts a new process.
        discard(std::move(process_));
        co_await release_waiting(*pending);
      }
    }
  }

  co_await remove_entry(*pending, id, ticket);
  if (finish->cancel_timeout) {
    auto guard = co_await input->lock.scoped_lock();
    // A dead pipe is expected.
    (void)co_await write_line(input, *finish->cancel_timeout, Clock::now() + silence_limit_);
  }
  co_return std::move(finish->outcome);
}

void stop_sidecar_at_exit(SidecarManager& manager, asio::any_io_executor executor) {
  asio::co_spawn(executor, manager.stop(), asio::use_future).get();
}

}  // namespace quibex
