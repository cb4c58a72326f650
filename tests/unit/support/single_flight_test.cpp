#include "support/single_flight.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quibex {
namespace {

using namespace std::chrono_literals;

// Callers run on one io_context, polled by the test, so that every caller has joined (or not)
// before the call it waits for is let go. The calls run on a pool and wait for the test's word.
struct Flights : ::testing::Test {
  asio::io_context io;
  asio::thread_pool pool{2};
  SingleFlight<std::string, int> flights;
  std::atomic<int> calls{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool released_yet = false;

  ~Flights() override {
    if (!released_yet) release.set_value();
    pool.join();
  }

  // Starts a caller for `key` whose call answers `answer` once released (or throws when
  // `answer` is negative); its outcome lands in `out`.
  void ask(std::string key, int answer, std::optional<std::string>& out) {
    asio::co_spawn(
        io,
        [this, key, answer, &out]() -> asio::awaitable<void> {
          auto call = [this, answer] {
            ++calls;
            released.wait();
            if (answer < 0) throw std::runtime_error("refused");
            return answer;
          };
          try {
            out = std::to_string(co_await flights.run(key, pool.get_executor(), std::move(call)));
          } catch (const std::exception& e) {
            out = e.what();
          }
        },
        asio::detached);
    io.poll();  // the caller runs until it waits for the call
    io.restart();
  }
  void let_go() {
    released_yet = true;
    release.set_value();
  }
  // Runs the callers' completions until every one in `outs` has its outcome.
  bool settle(const std::vector<std::optional<std::string>*>& outs) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      io.run_for(10ms);
      io.restart();
      bool all = true;
      for (auto* out : outs) all = all && out->has_value();
      if (all) return true;
    }
    return false;
  }
};

TEST_F(Flights, CallersThatOverlapShareOneCallAndItsResult) {
  std::optional<std::string> a, b, c, other;
  ask("k", 1, a);
  ask("k", 2, b);  // joins: its own call never runs
  ask("k", 3, c);
  ask("other key", 4, other);
  let_go();
  ASSERT_TRUE(settle({&a, &b, &c, &other}));
  EXPECT_EQ(a, "1");
  EXPECT_EQ(b, "1");
  EXPECT_EQ(c, "1");
  EXPECT_EQ(other, "4");
  EXPECT_EQ(calls.load(), 2);

  // Nothing is kept: a caller after the call ended gets a call of its own.
  std::optional<std::string> later;
  ask("k", 5, later);
  ASSERT_TRUE(settle({&later}));
  EXPECT_EQ(later, "5");
  EXPECT_EQ(calls.load(), 3);
}

TEST_F(Flights, EveryCallerGetsTheException) {
  std::optional<std::string> a, b, after;
  ask("k", -1, a);
  ask("k", 2, b);
  let_go();
  ASSERT_TRUE(settle({&a, &b}));
  EXPECT_EQ(a, "refused");
  EXPECT_EQ(b, "refused");
  ask("k", 3, after);
  ASSERT_TRUE(settle({&after}));
  EXPECT_EQ(after, "3");
}

TEST_F(Flights, AfterForgetANewCallerStartsAFreshCall) {
  std::optional<std::string> before, joined, fresh, joined_fresh;
  ask("k", 1, before);
  ask("k", 2, joined);
  flights.forget("k");
  ask("k", 3, fresh);
  ask("k", 4, joined_fresh);
  let_go();
  ASSERT_TRUE(settle({&before, &joined, &fresh, &joined_fresh}));
  EXPECT_EQ(before, "1");
  EXPECT_EQ(joined, "1");
  EXPECT_EQ(fresh, "3");
  EXPECT_EQ(joined_fresh, "3");
  EXPECT_EQ(calls.load(), 2);
}

// A call whose pool is gone before it ran fails its callers and leaves the key free: a later
// caller is not left waiting for it.
TEST_F(Flights, ACallDroppedUnrunFreesItsKey) {
  std::optional<std::string> dropped, later;
  {
    asio::thread_pool gone(1);
    std::promise<void> busy;
    asio::post(gone, [&busy] { busy.get_future().wait(); });
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto call = [] { return 1; };
          try {
            dropped = std::to_string(co_await flights.run("k", gone.get_executor(), call));
          } catch (const std::exception& e) {
            dropped = e.what();
          }
        },
        asio::detached);
    io.poll();
    io.restart();
    gone.stop();
    busy.set_value();
    gone.join();
  }
  ASSERT_TRUE(settle({&dropped}));
  EXPECT_EQ(dropped, "the call was dropped unrun");
  ask("k", 2, later);
  let_go();
  ASSERT_TRUE(settle({&later}));
  EXPECT_EQ(later, "2");
}

}  // namespace
}  // namespace quibex
