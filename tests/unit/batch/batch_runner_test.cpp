/*
 * Runs whole batches through run_batch on a headless application, with fake conversions in place
 * of real ones. Rig holds the application, the rows and the events it emitted, while Probe tells
 * the fake conversion how to behave and records what it saw. A test builds the job first, then
 * runs it and waits for the end, then reads the events and the row states in the done record.
 * Conversions run on several threads, so events and probe counts are kept under locks.
 */
#include "batch/batch_runner.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "tools/headless_app.hpp"

// g++ 12 wrongly reports Asio's coroutine frames, which its recycling allocator both allocates
// and frees, as freed by a mismatched operator delete once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quibex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A headless application whose events are kept, with a batch pool of `workers` (set by the
// free memory: one worker per GiB above the first).
struct Rig {
  // For 3 workers the machine reports 4 GiB free, one GiB more than the workers need. The 16
  // processors keep the processor count well above the worker counts used here.
  explicit Rig(unsigned workers)
      : app(testing::HeadlessApp::Options{
            .worker_threads = 4,
            .machine = platform::MachineResources{
                .processors = 16, .available_memory = (workers + 1) * 1024ull * 1024 * 1024}}) {
    // Events can be emitted from several worker threads at once, so the list is filled under the
    // lock.
    app.on_emit = [this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(mutex);
      events.push_back({std::string(name), json::parse(payload)});
    };
    flags = app.state().try_get<BatchManager>();
  }

  // A batch of `pending` rows, then the rows in `more`.
  std::shared_ptr<BatchJob> job(std::size_t pending, std::vector<BatchItem> more = {}) {
    // Row ids are "1-" and the position, so job(4) makes 1-0 to 1-3, and rows passed in more
    // should carry on from 1-4.
    auto job = std::make_shared<BatchJob>(app, nullptr, flags);
    for (std::size_t n = 0; n < pending; ++n)
      walk.push_back(BatchItem{.id = "1-" + std::to_string(n), .status = "pending"});
    for (auto& item : more) walk.push_back(std::move(item));
    // The job gets its own copy of the rows, which the run updates; walk keeps them as they were
    // at the start.
    job->rows.items = walk;
    // Set by hand, as if the batch had been claimed, so that the tests can see the runner clear
    // it.
    flags->batch_running = true;
    return job;
  }

  // Blocks until the batch has ended, and get() rethrows an exception that escaped run_batch,
  // which would fail the test.
  void run(std::shared_ptr<BatchJob> job, FileConversion convert) {
    asio::co_spawn(app.runtime().executor(), run_batch(job, walk, std::move(convert)),
                   asio::use_future)
        .get();
  }

  // Copies the events under the lock, so callers can go through them without holding it.
  std::vector<std::pair<std::string, json>> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  // The file-status events of row `id`, by status.
  std::vector<std::string> statuses_of(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : snapshot())
      if (name == "batch:file-status" && payload["id"] == id) out.push_back(payload["status"]);
    return out;
  }
  // Also checks that the batch announced its end exactly once; with no such event the returned
  // value is null.
  json done_payload() {
    json done;
    int count = 0;
    for (const auto& [name, payload] : snapshot()) {
      if (name != "batch:done") continue;
      done = payload;
      ++count;
    }
    EXPECT_EQ(count, 1);
    return done;
  }

  testing::HeadlessApp app;
  std::shared_ptr<BatchManager> flags;
  std::vector<BatchItem> walk;
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> events;
};

// What a fake conversion does and what it saw.
struct Probe {
  // Guards the counters and the started list, which conversions on different threads change. The
  // settings below them are filled in before the run and only read during it.
  std::mutex mutex;
  int inside = 0;
  int max_inside = 0;
  std::vector<std::string> started;
  std::string throw_for;  // this row's conversion ends by a fault while running
  std::string cancel_at;  // this row's conversion requests a batch cancel when it starts
  std::chrono::milliseconds work{20};
};

// Waits on a timer without blocking the thread, so that other conversions can go on meanwhile.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Marks the row running, works a while, then marks it done (or throws).
asio::awaitable<void> fake_conversion(std::shared_ptr<Probe> probe, std::shared_ptr<BatchJob> job,
                                      BatchItem item) {
  // The stored row changes before the event goes out, so a listener is not told of a state the
  // rows do not have yet.
  co_await update_batch_item(job->rows, item.id, "running", std::nullopt, std::nullopt, {});
  send_file_status(job->app, BatchFileStatus{.id = item.id, .status = "running"});
  {
    std::lock_guard lock(probe->mutex);
    probe->started.push_back(item.id);
    // Counts this conversion in before taking the maximum, so the peak includes it.
    probe->max_inside = std::max(probe->max_inside, ++probe->inside);
  }
  // Sets the flag in the middle of a conversion, when the later rows have not started yet.
  if (item.id == probe->cancel_at) job->flags->cancel_requested = true;
  const bool faulty = item.id == probe->throw_for;
  // A faulty row works a quarter of the time: with 80 ms it throws after 20 ms, while the others
  // are still busy.
  co_await sleep_for(faulty ? probe->work / 4 : probe->work);
  {
    std::lock_guard lock(probe->mutex);
    // Counted out before the throw below, so a faulty row does not stay in the count.
    --probe->inside;
  }
  // Thrown while the row is still marked running, which leaves it to the runner to give the row
  // its final state.
  if (faulty) throw std::runtime_error("boom");
  co_await update_batch_item(job->rows, item.id, "done", "/out/" + item.id, std::nullopt, {});
  send_file_status(job->app, BatchFileStatus{.id = item.id, .status = "done", .frac = 1.0});
}

// The returned lambda is not a coroutine itself. It passes the probe by value to one, whose frame
// then keeps it alive.
FileConversion fake(std::shared_ptr<Probe> probe) {
  return [probe](std::shared_ptr<BatchJob> job, BatchItem item) {
    return fake_conversion(probe, std::move(job), std::move(item));
  };
}

// The peak must equal the worker count, not just stay below it, so a runner that used fewer
// workers than allowed would fail as well. Seven rows are more than either pool can hold at once.
TEST(BatchRunner, StartsRowsInOrderWithinTheWorkerLimit) {
  for (unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    Rig rig(workers);
    auto probe = std::make_shared<Probe>();
    auto job = rig.job(7);
    rig.run(job, fake(probe));
    EXPECT_EQ(probe->max_inside, static_cast<int>(workers));
    std::vector<std::string> in_order;
    for (const auto& item : rig.walk) in_order.push_back(item.id);
    EXPECT_EQ(probe->started, in_order);
    json done = rig.done_payload();
    EXPECT_EQ(done["done"], 7);
    EXPECT_FALSE(rig.flags->batch_running);
  }
}

// The exception text ends up in the detail of the row's error, behind "Internal error: ". The
// other three rows still finish, which gives 3 done and 1 failed.
TEST(BatchRunner, AFaultyTaskFailsItsOwnRowOnly) {
  Rig rig(4);
  auto probe = std::make_shared<Probe>();
  probe->throw_for = "1-1";
  probe->work = 80ms;  // the others are still running when 1-1 fails
  auto job = rig.job(4);
  rig.run(job, fake(probe));

  json done = rig.done_payload();
  EXPECT_EQ(done["done"], 3);
  EXPECT_EQ(done["failed"], 1);
  const json& faulty = done["items"][1];
  EXPECT_EQ(faulty["status"], "failed");
  EXPECT_EQ(faulty["error"], (json{{"code", "INTERNAL_ERROR"},
                                   {"title", "Conversion failed"},
                                   {"detail", "Internal error: boom"},
                                   {"suggested_action", "Restart the app."}}));
  EXPECT_EQ(rig.statuses_of("1-1"), (std::vector<std::string>{"running", "failed"}));
  for (const char* id : {"1-0", "1-2", "1-3"})
    EXPECT_EQ(rig.statuses_of(id), (std::vector<std::string>{"running", "done"})) << id;
  EXPECT_FALSE(rig.flags->batch_running);
}

// With one worker, 1-0 and 1-1 finish before the start of 1-2 throws. The runner then fails 1-2
// and the unreached 1-3, and 1-4 had failed beforehand, so the counts are 2 done and 3 failed.
TEST(BatchRunner, AFaultOfTheRunnerItselfStillEndsTheBatch) {
  Rig rig(1);
  auto probe = std::make_shared<Probe>();
  auto job = rig.job(
      4, {BatchItem{
             .id = "1-4", .status = "failed", .error = IpcError{"FILE_NOT_FOUND", "t", "d", "a"}}});
  // Starting the third row's task fails in the runner, before any task exists for it.
  FileConversion convert = [probe](std::shared_ptr<BatchJob> job,
                                   BatchItem item) -> asio::awaitable<void> {
    // This lambda has no co_await or co_return, so it is a plain function and throws when it is
    // called, not when its result is awaited.
    if (item.id == "1-2") throw std::runtime_error("cannot start");
    return fake_conversion(probe, std::move(job), std::move(item));
  };
  rig.run(job, convert);

  EXPECT_FALSE(rig.flags->batch_running);
  json done = rig.done_payload();
  EXPECT_EQ(done["done"], 2);
  EXPECT_EQ(done["failed"], 3);
  EXPECT_EQ(done["items"][2]["error"]["detail"], "Internal error: cannot start");
  EXPECT_EQ(done["items"][3]["status"], "failed");                 // never reached by the walk
  EXPECT_EQ(done["items"][4]["error"]["code"], "FILE_NOT_FOUND");  // left as the pre-flight made it
  // The tasks that did start ended before the batch did.
  auto events = rig.snapshot();
  // A status event after batch:done would mean that the batch ended while a row was still being
  // worked on.
  EXPECT_EQ(events.back().first, "batch:done");
  EXPECT_EQ(rig.statuses_of("1-1"), (std::vector<std::string>{"running", "done"}));
  // It never ran, so its single event goes straight to failed.
  EXPECT_EQ(rig.statuses_of("1-3"), (std::vector<std::string>{"failed"}));
}

// Row 1-0 finishes although it asked for the cancel, 1-1 to 1-3 become cancelled without starting,
// and 1-4 keeps its earlier failure: 1 done, 3 cancelled, 1 failed.
TEST(BatchRunner, CancelTurnsTheRowsNotYetStartedIntoCancelled) {
  Rig rig(1);
  auto probe = std::make_shared<Probe>();
  probe->cancel_at = "1-0";  // requested while the runner waits for the only permit
  auto job = rig.job(4, {BatchItem{.id = "1-4", .status = "failed", .error = IpcError{}}});
  rig.run(job, fake(probe));

  EXPECT_EQ(probe->started, (std::vector<std::string>{"1-0"}));
  json done = rig.done_payload();
  EXPECT_EQ(done["done"], 1);  // a conversion under way finishes its own way
  EXPECT_EQ(done["cancelled"], 3);
  EXPECT_EQ(done["failed"], 1);
  for (const char* id : {"1-1", "1-2", "1-3"})
    EXPECT_EQ(rig.statuses_of(id), (std::vector<std::string>{"cancelled"})) << id;
  EXPECT_EQ(rig.statuses_of("1-4"), (std::vector<std::string>{"failed"}));
}

// An empty batch still sends its done event, and that is its only one. Rows that failed before the
// run each get a status event first, in order, so two such rows make three events.
TEST(BatchRunner, EmptyAndPreflightFailedBatches) {
  {
    Rig rig(2);
    rig.run(rig.job(0), fake(std::make_shared<Probe>()));
    auto events = rig.snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, (json{{"done", 0},
                                      {"failed", 0},
                                      {"cancelled", 0},
                                      {"items", json::array()},
                                      {"cleanup_applied", false},
                                      {"cleanup_changes", 0}}));
  }
  {
    Rig rig(2);
    const IpcError missing{"FILE_NOT_FOUND", "File not found", "'a' does not exist.", "Check."};
    auto job = rig.job(0, {BatchItem{.id = "1-0", .status = "failed", .error = missing},
                           BatchItem{.id = "1-1", .status = "failed", .error = missing}});
    // Choosing a cleanup is enough for cleanup_applied to be true, even though no row got as far
    // as being converted.
    job->cleanup = CleanupOptions{"rules", {}};
    rig.run(job, fake(std::make_shared<Probe>()));
    auto events = rig.snapshot();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].second, (json{{"id", "1-0"},
                                      {"status", "failed"},
                                      {"error",
                                       {{"code", "FILE_NOT_FOUND"},
                                        {"title", "File not found"},
                                        {"detail", "'a' does not exist."},
                                        {"suggested_action", "Check."}}}}));
    EXPECT_EQ(events[1].second["id"], "1-1");
    EXPECT_EQ(events[2].second["failed"], 2);
    EXPECT_EQ(events[2].second["cleanup_applied"], true);  // from the choice alone
  }
}

// The call reports true when it changed the row, which holds for running and pending rows. A row
// already done and an unknown id give false and leave the list as it was.
TEST(BatchRunner, FailUnfinishedItemLeavesFinalRowsAlone) {
  BatchItemList rows;
  rows.items = {BatchItem{.id = "a", .status = "done", .output_path = "/o"},
                BatchItem{.id = "b", .status = "running", .warnings = {"w"}},
                BatchItem{.id = "c", .status = "pending"}};
  asio::io_context io;
  const IpcError error = internal_fault_error("x");
  auto changed = [&](const char* id) {
    auto f = asio::co_spawn(io, fail_unfinished_item(rows, id, error), asio::use_future);
    // An io_context stops when it runs out of work and would return at once from the next run(),
    // so it is restarted for each call. When run() returns the coroutine has ended, and get() does
    // not wait.
    io.restart();
    io.run();
    return f.get();
  };
  EXPECT_FALSE(changed("a"));
  EXPECT_TRUE(changed("b"));
  EXPECT_TRUE(changed("c"));
  EXPECT_FALSE(changed("missing"));
  EXPECT_EQ(rows.items[0].status, "done");
  EXPECT_EQ(rows.items[1].status, "failed");
  EXPECT_EQ(rows.items[1].warnings, (std::vector<std::string>{"w"}));  // left as they were
  EXPECT_EQ(rows.items[2].error->detail, "Internal error: x");
}

}  // namespace
}  // namespace quibex
