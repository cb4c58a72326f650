#include "batch/batch_runner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "batch/batch_records.hpp"
#include "batch/thread_budget.hpp"
#include "support/async_queue.hpp"
#include "support/async_semaphore.hpp"
#include "support/exception_text.hpp"

namespace quibex {

namespace {

namespace asio = boost::asio;

bool is_final(std::string_view status) {
  return status == "done" || status == "failed" || status == "cancelled";
}

// One started conversion task: its row and where its end is reported (a null pointer for a
// normal end, the fault otherwise).
struct StartedTask {
  std::string id;
  std::shared_ptr<AsyncQueue<std::exception_ptr>> ended;
};

// The body of a conversion task. The permit is a parameter, so it goes back when the task's
// frame ends, normally or by a fault, and only after the row has its final status.
asio::awaitable<void> file_task([[maybe_unused]] AsyncSemaphore::Permit permit,
                                asio::awaitable<void> body) {
  co_await std::move(body);
}

asio::awaitable<void> cancel_row(BatchJob& job, const std::string& id) {
  co_await update_batch_item(job.rows, id, "cancelled", std::nullopt, std::nullopt, {});
  send_file_status(job.app, BatchFileStatus{.id = id, .status = "cancelled"});
}

asio::awaitable<void> fail_row(BatchJob& job, const std::string& id, const IpcError& error) {
  // Awaited outside the condition: g++ 12 miscompiles a co_await inside an if condition.
  const bool changed = co_await fail_unfinished_item(job.rows, id, error);
  if (changed)
    send_file_status(job.app, BatchFileStatus{.id = id, .status = "failed", .error = error});
}

unsigned worker_count(const BatchManager& flags) {
  const platform::MachineResources machine =
      flags.read_machine ? flags.read_machine() : platform::read_machine_resources();
  return batch_worker_count(machine.processors, machine.available_memory);
}

// Walks the rows in order. Tasks it starts are added to `started` at once, so that they are
// still collected when the walk itself ends by a fault.
asio::awaitable<void> walk_rows(std::shared_ptr<BatchJob> job, const std::vector<BatchItem>& walk,
                                const FileConversion& convert, std::vector<StartedTask>& started) {
  auto executor = co_await asio::this_coro::executor;
  auto pool = std::make_shared<AsyncSemaphore>(worker_count(*job->flags));
  for (const BatchItem& item : walk) {
    if (item.status != "pending") {
      // Rows that failed the pre-flight are announced when the walk reaches them.
      send_file_status(job->app,
                       BatchFileStatus{.id = item.id, .status = item.status, .error = item.error});
      continue;
    }
    if (job->flags->cancel_requested.load()) {
      co_await cancel_row(*job, item.id);
      continue;
    }
    AsyncSemaphore::Permit permit = co_await pool->acquire();
    if (job->flags->cancel_requested.load()) {
      permit.release();
      co_await cancel_row(*job, item.id);
      continue;
    }
    asio::awaitable<void> body = convert(job, item);
    auto ended = std::make_shared<AsyncQueue<std::exception_ptr>>(executor);
    started.push_back(StartedTask{item.id, ended});
    asio::co_spawn(executor, file_task(std::move(permit), std::move(body)),
                   [ended](std::exception_ptr fault) {
                     ended->push(fault);
                     ended->close();
                   });
  }
}

// Waits for one task. A task that ended by a fault fails its own row, unless that row already
// reached its final status; the other rows are left to their own tasks.
asio::awaitable<void> collect(BatchJob& job, const StartedTask& task) {
  auto end = co_await task.ended->pop_until(std::chrono::steady_clock::time_point::max());
  auto* fault = std::get_if<std::exception_ptr>(&end);
  if (fault == nullptr || *fault == nullptr) co_return;
  // Named, not a temporary: g++ 12 passes a coroutine's temporary text on as a broken view.
  const std::string description = exception_what(*fault).value_or("unknown fault");
  const IpcError error = internal_fault_error(description);
  co_await fail_row(job, task.id, error);
}

// The final snapshot, the flag and the one `batch:done`; nothing here escapes.
asio::awaitable<void> finish(BatchJob& job) {
  BatchDone done;
  try {
    auto guard = co_await job.rows.lock.scoped_lock();
    done.items = job.rows.items;
  } catch (...) {
    // Without a snapshot the counts stay 0; the batch still ends.
  }
  for (const auto& item : done.items) {
    if (item.status == "done") ++done.done;
    if (item.status == "failed") ++done.failed;
    if (item.status == "cancelled") ++done.cancelled;
  }
  done.cleanup_applied = job.cleans_up();
  done.cleanup_changes = job.cleanup_changes.load();
  // Cleared before the event, so a start that follows `batch:done` is accepted.
  job.flags->batch_running.store(false);
  try {
    job.app.emit("batch:done", batch_done_to_json(done));
  } catch (...) {
  }
}

}  // namespace

IpcError internal_fault_error(std::string_view description) {
  return internal_error("Conversion failed", "Internal error: " + std::string(description),
                        "Restart the app.");
}

asio::awaitable<bool> fail_unfinished_item(BatchItemList& rows, std::string_view id,
                                           const IpcError& error) {
  auto guard = co_await rows.lock.scoped_lock();
  for (auto& item : rows.items) {
    if (item.id != id) continue;
    if (is_final(item.status)) co_return false;
    item.status = "failed";
    item.error = error;
    co_return true;
  }
  co_return false;
}

asio::awaitable<void> run_batch(std::shared_ptr<BatchJob> job, std::vector<BatchItem> walk,
                                FileConversion convert) {
  std::vector<StartedTask> started;
  std::exception_ptr runner_fault;
  try {
    co_await walk_rows(job, walk, convert, started);
  } catch (...) {
    runner_fault = std::current_exception();
  }
  // Every task that was started is waited for, also after a fault of the walk, so that
  // `batch:done` always comes after the last conversion has ended.
  for (const auto& task : started) {
    try {
      co_await collect(*job, task);
    } catch (...) {
      if (!runner_fault) runner_fault = std::current_exception();
    }
  }
  if (runner_fault) {
    // Rows the walk never reached would otherwise stay pending for ever.
    try {
      const std::string description = exception_what(runner_fault).value_or("unknown fault");
      const IpcError error = internal_fault_error(description);
      for (const auto& item : walk) co_await fail_row(*job, item.id, error);
    } catch (...) {
    }
  }
  co_await finish(*job);
}

}  // namespace quibex
