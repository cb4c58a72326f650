// Round trips per second through the sidecar manager, and the latency it adds over bare pipes,
// against a minimal echo sidecar (bench/echo_sidecar.py, or the script given as argument 1).

#include <fmt/core.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "converter/sidecar_manager.hpp"
#include "find_python.hpp"
#include "support/runtime.hpp"

namespace fs = std::filesystem;
using namespace quibex;
using bench::find_python;
using Clock = std::chrono::steady_clock;

namespace {

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Latencies in microseconds.
struct Stats {
  double mean, p50, p99;
};
// Takes its own copy because sorting reorders it; the list must not be empty. Percentiles are
// plain indexes into the sorted list: with 4500 samples, p50 is v[2250] and p99 is v[4455].
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {sum / v.size(), v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Sequential round trips over plain blocking pipes: the floor any manager is measured against.
std::vector<double> bare_pipes(const fs::path& python, const fs::path& script, int count) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::exit(1);
  pid_t pid = ::fork();
  // The child makes the pipe ends its stdin and stdout. It drops its copy of the request pipe's
  // write end, since holding it would keep end of input from ever arriving once the parent closes
  // its own. If exec fails, _exit leaves without running the parent's exit handlers or flushing
  // its copied buffers.
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execl(python.c_str(), python.c_str(), script.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::vector<double> latencies;
  // Bytes read but not yet consumed; whatever follows a newline is kept for the next round.
  std::string pending;
  char buf[8192];
  for (int i = 0; i < count; ++i) {
    std::string line = *serialize_request_line(
        make_request(std::to_string(i), "echo", json{{"n", i}, {"text", "hello"}}));
    // The clock starts after the request is serialized, so only the pipe transfer and the
    // sidecar's work are timed.
    auto t0 = Clock::now();
    if (::write(to_child[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      std::exit(1);
    for (;;) {
      auto nl = pending.find('\n');
      if (nl != std::string::npos) {
        pending.erase(0, nl + 1);
        break;
      }
      ssize_t n = ::read(from_child[0], buf, sizeof buf);
      // Zero means the child closed its output, for example because exec failed; waiting longer
      // would not bring a reply.
      if (n <= 0) std::exit(1);
      pending.append(buf, n);
    }
    // With a count of 5000 the first 500 rounds are dropped, leaving 4500 samples.
    if (i >= count / 10) latencies.push_back(micros(Clock::now() - t0));  // skip the warm-up
  }
  ::close(to_child[1]);
  ::close(from_child[0]);
  ::waitpid(pid, nullptr, 0);
  return latencies;
}

// Sends its requests one after another, so each running worker adds exactly one request in flight.
// Ids come from `first` upwards, and workers running together need ranges that do not overlap. The
// manager is held by reference and must outlive the coroutine.
asio::awaitable<std::vector<double>> worker(SidecarManager& m, int first, int count) {
  std::vector<double> latencies;
  latencies.reserve(count);
  for (int i = first; i < first + count; ++i) {
    // Built outside the co_await: g++ 12 mis-compiles initializer lists inside one.
    json params = json::object();
    params["n"] = i;
    params["text"] = "hello";
    json request = make_request("b-" + std::to_string(i), "echo", std::move(params));
    auto t0 = Clock::now();
    auto reply = co_await m.request(std::move(request));
    if (!reply) {
      fmt::print(stderr, "request failed: {}\n", reply.error());
      std::exit(1);
    }
    latencies.push_back(micros(Clock::now() - t0));
  }
  co_return latencies;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a sidecar that has died then returns an error the caller can handle, instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  fs::path script =
      argc > 1 ? fs::path(argv[1]) : fs::path(__FILE__).parent_path() / "echo_sidecar.py";
  fs::path python = find_python();
  constexpr int kSequential = 5000;

  auto bare = stats(bare_pipes(python, script, kSequential));
  fmt::print("bare pipes, 1 in flight:       mean {:8.1f} us  p50 {:8.1f} us  p99 {:8.1f} us\n",
             bare.mean, bare.p50, bare.p99);

  // Declared before the manager, so it is destroyed after it.
  Runtime runtime(4);
  SidecarManager manager;
  // Starts a coroutine on the runtime and returns a future; get() blocks the main thread, which is
  // not one of the coroutine's threads, and rethrows what the coroutine threw.
  auto run = [&](auto op) {
    return asio::co_spawn(runtime.executor(), std::move(op), asio::use_future);
  };
  if (auto started = run(manager.ensure_running(python, script)).get(); !started) {
    fmt::print(stderr, "{}\n", started.error());
    return 1;
  }
  (void)run(worker(manager, 0, kSequential / 10)).get();  // warm-up
  // Ids 5000 to 9999, clear of the warm-up's 0 to 499.
  auto seq = stats(run(worker(manager, kSequential, kSequential)).get());
  fmt::print("manager, 1 in flight:          mean {:8.1f} us  p50 {:8.1f} us  p99 {:8.1f} us\n",
             seq.mean, seq.p50, seq.p99);
  fmt::print("added latency (mean / p50):    {:8.1f} us / {:.1f} us\n", seq.mean - bare.mean,
             seq.p50 - bare.p50);

  for (int in_flight : {16, 64, 256}) {
    // Integer division: 16 workers do 1250 each, but 64 do 312 and 256 do 78, so those two rounds
    // total 19968.
    const int per_worker = 20000 / in_flight;
    std::vector<std::future<std::vector<double>>> workers;
    auto t0 = Clock::now();
    for (int w = 0; w < in_flight; ++w)
      workers.push_back(run(worker(manager, 1000000 * (w + 1), per_worker)));
    std::vector<double> all;
    for (auto& f : workers) {
      auto part = f.get();
      all.insert(all.end(), part.begin(), part.end());
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    auto s = stats(all);
    // The rate uses the number of replies collected, not the nominal 20000, over the time until
    // the last worker's result is in.
    fmt::print(
        "manager, {:3} in flight: {:9.0f} round trips/s  mean {:8.1f} us  p50 {:8.1f} us  "
        "p99 {:8.1f} us\n",
        in_flight, all.size() / seconds, s.mean, s.p50, s.p99);
  }
  run(manager.stop()).get();
  return 0;
}
