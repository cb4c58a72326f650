// Parallel efficiency of a batch: N small files through the test sidecar, each conversion held
// for a fixed time, with the worker limit this machine gives. Efficiency is the ideal time
// (ceil(N / workers) * per-file time) over the measured time from start_batch to batch:done.
//
//   bench_batch_parallel [files=200] [seconds per file=0.1] [sidecar script]

#include <fmt/core.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "batch/thread_budget.hpp"
#include "find_python.hpp"
#include "platform/processors.hpp"
#include "settings/settings_store.hpp"
#include "shell/dispatch.hpp"
#include "shell/startup.hpp"
#include "support/runtime.hpp"
#include "support/strict_json.hpp"

namespace fs = std::filesystem;
using namespace quibex;
using bench::find_python;
using Clock = std::chrono::steady_clock;

namespace {

// The application without a window: its folders, its runtime and the batch's end.
class BenchApp : public AppHandle {
 public:
  explicit BenchApp(AppFolders folders) : folders_(std::move(folders)), runtime_(4) {
    if (auto r = register_shared_state(state_); !r) {
      fmt::print(stderr, "{}\n", r.error());
      std::exit(1);
    }
  }
  // Shutting down in the body matters: mutex_ and done_ are declared after runtime_ and so are
  // destroyed before it, yet emit uses both. Here they still exist.
  ~BenchApp() override { runtime_.shutdown(); }

  const StateRegistry& state() const override { return state_; }
  Runtime& runtime() override { return runtime_; }
  AppFolders folders() const override { return folders_; }
  platform::CredentialStore& credentials() override { return *credentials_; }
  void emit(std::string_view event, std::string payload) override {
    // Every other event is dropped; the end of the batch is the only one the measurement waits
    // for.
    if (event != "batch:done") return;
    std::lock_guard lock(mutex_);
    // The exchange empties done_ before the value is set, so a second batch:done finds nothing and
    // is ignored; setting one promise twice would throw. The future in run_batch keeps the shared
    // result alive after the promise is gone.
    if (done_) std::exchange(done_, std::nullopt)->set_value(std::move(payload));
  }
  // Both dialogs answer at once with an error, so a caller waiting for its callback is not left
  // hanging.
  void open_dialog(OpenDialogOptions, DialogCallback done) override {
    done(std::unexpected(std::string("no dialogs")));
  }
  void save_dialog(SaveDialogOptions, DialogCallback done) override {
    done(std::unexpected(std::string("no dialogs")));
  }
  std::expected<void, std::string> open_with_system(std::string_view) override { return {}; }

  // Runs one batch; gives the batch:done payload.
  std::string run_batch(const std::string& args) {
    std::future<std::string> finished;
    {
      // The promise is put in place before the command is sent, since a short batch may end before
      // dispatch_command's reply is read, and emit would drop an event that finds done_ empty.
      std::lock_guard lock(mutex_);
      done_.emplace();
      finished = done_->get_future();
    }
    // The callback holds a reference to this local, so the function has to wait for the reply
    // before it leaves.
    std::promise<CommandResult> replied;
    dispatch_command(*this, "start_batch", args,
                     [&replied](CommandResult r) { replied.set_value(std::move(r)); });
    // The reply only tells whether the batch started. A refusal ends the process here, instead of
    // waiting below for an end that may not come.
    if (auto reply = replied.get_future().get(); !reply) {
      fmt::print(stderr, "start_batch failed: {}\n", reply.error());
      std::exit(1);
    }
    // Blocks without a time limit until emit hands over the payload.
    return finished.get();
  }

 private:
  // The program's own store, as the batch's settings load reaches it there.
  std::unique_ptr<platform::CredentialStore> credentials_ = make_system_credential_store();
  AppFolders folders_;
  StateRegistry state_;
  Runtime runtime_;
  std::mutex mutex_;
  // Holds a value only from the start of run_batch until the batch:done event; guarded by mutex_.
  std::optional<std::promise<std::string>> done_;
};

std::string batch_args(const std::vector<std::string>& files, const fs::path& out) {
  nlohmann::json args = {{"files", files},
                         {"outputFolder", out.string()},
                         {"outputRule", "fixed_folder"},
                         {"outputProfile", "standard"}};
  return args.dump();
}

}  // namespace

int main(int argc, char** argv) {
  // With the signal ignored, writing to a pipe whose reader has exited fails with an error instead
  // of killing the benchmark.
  std::signal(SIGPIPE, SIG_IGN);
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  const double per_file = argc > 2 ? std::atof(argv[2]) : 0.1;
  const fs::path script = argc > 3 ? fs::path(argv[3]) : fs::path(QUIBEX_TEST_SIDECAR);
  // atoi and atof give 0 for text that is no number, so such arguments end here too.
  if (count <= 0 || per_file <= 0) {
    fmt::print(stderr, "usage: bench_batch_parallel [files] [seconds per file] [sidecar]\n");
    return 2;
  }

  // mkdtemp replaces the X characters in place, so this must be a writable array, and root is
  // built only afterwards.
  char pattern[] = "/tmp/quibex-bench-batch-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root(pattern);
  fs::create_directories(root / "data" / "venv" / "bin");
  fs::create_symlink(find_python(), root / "data" / "venv" / "bin" / "python");
  fs::create_directories(root / "res" / "resources" / "sidecar");
  fs::copy_file(script, root / "res" / "resources" / "sidecar" / "main.py");
  fs::create_directories(root / "in");
  // The sidecar holds every conversion for the same time, then converts the text.
  {
    // The enclosing block closes the stream, so the scenario is fully on file before a sidecar can
    // read it. With 0.1 the first step reads {"sleep":0.1}.
    std::ofstream scenario(root / "scenario.json");
    scenario << R"({"by_method":{"convert-one":[{"sleep":)" << per_file
             << R"(},{"default":true}]}})";
  }
  ::setenv("QUIBEX_TEST_SIDECAR_SCENARIO", (root / "scenario.json").c_str(), 1);

  std::vector<std::string> files;
  for (int n = 0; n < count; ++n) {
    const fs::path path = root / "in" / fmt::format("file-{:04}.txt", n);
    // The temporary stream closes at the end of the statement, so each input is complete before
    // the batch starts.
    std::ofstream(path) << "file " << n << "\n";
    files.push_back(path.string());
  }

  const auto machine = platform::read_machine_resources();
  const unsigned workers = batch_worker_count(machine.processors, machine.available_memory);

  BenchApp app(AppFolders{.app_data = root / "data", .resources = root / "res"});
  // Warm-up: starts the sidecar, so its start-up is not measured.
  (void)app.run_batch(batch_args({files.front()}, root / "warm-up"));

  const auto t0 = Clock::now();
  const std::string done = app.run_batch(batch_args(files, root / "out"));
  const double measured = std::chrono::duration<double>(Clock::now() - t0).count();

  auto payload = strict_json::parse_value(done);
  // An unreadable payload counts as 0 files done, which makes the exit code 1.
  const auto converted = payload ? (*payload)["done"].get<unsigned>() : 0u;
  // The cast keeps the division from truncating before ceil. For 200 files, 8 workers and 0.1 s
  // this is 25 rounds, 2.5 s; 201 files need 26 rounds, 2.6 s. A measured 3.125 s against 2.5 s
  // gives an efficiency of 0.8.
  const double ideal = std::ceil(static_cast<double>(count) / workers) * per_file;
  fmt::print("processors {}, free memory {} MiB: worker limit {}\n", machine.processors,
             machine.available_memory ? *machine.available_memory / (1024 * 1024) : 0, workers);
  fmt::print("{} files, {:.3f} s each: {} done\n", count, per_file, converted);
  fmt::print("ideal {:.3f} s, measured {:.3f} s, parallel efficiency {:.3f}\n", ideal, measured,
             ideal / measured);

  fs::remove_all(root);
  return converted == static_cast<unsigned>(count) ? 0 : 1;
}
