// Integration tests of the sidecar manager against the scripted test sidecar
// (tests/sidecar/main.py run by the system python3).

#include "converter/sidecar_manager.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "converter/reply_records.hpp"
#include "support/runtime.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using namespace std::chrono_literals;
using Reply = std::expected<json, std::string>;

const bool kSigpipeIgnored = [] {
  // As the program does at start-up: a write to a dead sidecar must fail, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

class SidecarManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(QUIBEX_TEST_BINARY_DIR) / "sidecar-manager" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("QUIBEX_TEST_SIDECAR_LOG", (dir_ / "requests.log").c_str(), 1);
    ::setenv("QUIBEX_TEST_SIDECAR_STARTS", (dir_ / "starts.log").c_str(), 1);
    ::unsetenv("QUIBEX_TEST_SIDECAR_SCENARIO");
  }

  void scenario(const json& s) {
    std::ofstream(dir_ / "scenario.json") << s.dump();
    ::setenv("QUIBEX_TEST_SIDECAR_SCENARIO", (dir_ / "scenario.json").c_str(), 1);
  }

  template <typename T>
  std::future<T> spawn(asio::awaitable<T> op) {
    return asio::co_spawn(runtime_.executor(), std::move(op), asio::use_future);
  }
  template <typename T>
  T run(asio::awaitable<T> op) {
    return spawn(std::move(op)).get();
  }

  // The system interpreter, found on PATH (the manager runs exactly the path it is given).
  static fs::path python() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string d; std::getline(dirs, d, ':');)
      if (!d.empty() && fs::exists(fs::path(d) / "python3")) return fs::path(d) / "python3";
    return "/usr/bin/python3";
  }
  static fs::path script() { return fs::path(QUIBEX_TEST_SOURCE_DIR) / "sidecar" / "main.py"; }

  std::expected<void, std::string> start(SidecarManager& m) {
    return run(m.ensure_running(python(), script()));
  }

  Reply send(SidecarManager& m, json request, ProgressHook hook = {}) {
    return run(m.request(std::move(request), std::move(hook)));
  }

  static asio::awaitable<Reply> start_and_echo(SidecarManager& m, int i) {
    std::expected<void, std::string> started = co_await m.ensure_running(python(), script());
    if (!started) co_return Reply(std::unexpect, started.error());
    json params = json::object();
    params["i"] = i;
    co_return co_await m.request(make_request("r" + std::to_string(i), "echo", std::move(params)));
  }

  std::string log() { return read_file(dir_ / "requests.log"); }
  int starts() {
    std::string s = read_file(dir_ / "starts.log");
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  // Waits until the sidecar has run its start-up steps (it then records its start).
  void wait_started(int count) {
    while (starts() < count) std::this_thread::sleep_for(10ms);
  }

  // Whether process `pid` has ended: a zombie, or gone.
  static bool ended(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z";
  }

  // Waits until the process has ended. Its standard output closes a moment before that, and
  // until then the manager rightly still counts it as running.
  static void wait_exited(std::optional<int> pid) {
    ASSERT_TRUE(pid.has_value());
    while (!ended(*pid)) std::this_thread::sleep_for(5ms);
  }

  // Whether every process listed in `pid_file` (one number a line) has ended within `bound`; a
  // killed process takes a moment to end.
  static bool all_end_within(const fs::path& pid_file, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::istringstream pids(read_file(pid_file));
    for (std::string pid; std::getline(pids, pid);) {
      while (!ended(std::stoi(pid))) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
      }
    }
    return true;
  }

  // Waits until `path` holds at least `count` lines.
  static void wait_lines(const fs::path& path, int count) {
    for (;;) {
      std::string s = read_file(path);
      if (std::count(s.begin(), s.end(), '\n') >= count) return;
      std::this_thread::sleep_for(10ms);
    }
  }

  // A scenario step: a helper program that sleeps holding the sidecar's pipes, its number
  // appended to `pid_file`; with `new_session`, out of the sidecar's process group.
  static json start_helper(const fs::path& pid_file, bool new_session = false) {
    return {{"start_child",
             {{"seconds", 60}, {"pid_file", pid_file.string()}, {"new_session", new_session}}}};
  }

  // Waits until the sidecar's standard input holds at least `bytes` unread bytes, looking through
  // a second read end of the pipe (which must not read, or it would drain the pipe).
  static void wait_input_holds(std::optional<int> pid, int bytes) {
    ASSERT_TRUE(pid.has_value());
    int fd = ::open(("/proc/" + std::to_string(*pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int held = 0;
    while (::ioctl(fd, FIONREAD, &held) == 0 && held < bytes) std::this_thread::sleep_for(5ms);
    ::close(fd);
    EXPECT_GE(held, bytes);
  }

  // The outcome of `f`, failing (rather than hanging) when it takes longer than `bound`.
  template <typename T>
  static std::optional<T> within(std::future<T>& f, std::chrono::seconds bound) {
    if (f.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return f.get();
  }

  fs::path dir_;
  Runtime runtime_{4};
};

// The error text of `r`, or what it replied instead (a test must fail, not crash, on a reply).
std::string failure(const Reply& r) {
  return r ? "(a reply: " + r->dump() + ")" : r.error();
}

json ok_reply(json result) {
  return json{{"ok", true}, {"result", std::move(result)}};
}

TEST_F(SidecarManagerTest, WritesExactRequestAndCancelLines) {
  SidecarManager manager;
  ASSERT_TRUE(start(manager).has_value());
  // A request without a text id is refused before anything is written.
  for (json id : {json(), json(1), json("")}) {
    json request = make_request("x", "health", json::object());
    request["id"] = id;
    EXPECT_EQ(send(manager, request).error(), "Sidecar request has no id.");
  }
  auto health = send(manager, make_request("1", "health", json::object()));
  ASSERT_TRUE(health.has_value()) << health.error();
  EXPECT_EQ((*health)["ok"], true);
  EXPECT_EQ((*health)["id"], "1");

  json params{{"path", "/tmp/r\xC3\xA9sum\xC3\xA9 \"q\".txt"}, {"audio_model", "base"}};
  (void)send(manager, make_request("2", "convert-one", params));
  ASSERT_TRUE(run(manager.cancel()).has_value());
  // Lines are read in order, so once this echo is answered the cancel line is in the log too.
  ASSERT_TRUE(send(manager, make_request("3", "echo", {{"z", 1}, {"a", 2}})).has_value());

  EXPECT_EQ(log(),
            "{\"id\":\"1\",\"method\":\"health\",\"params\":{},\"v\":1}\n"
            "{\"id\":\"2\",\"method\":\"convert-one\",\"params\":{\"audio_model\":\"base\","
            "\"path\":\"/tmp/r\xC3\xA9sum\xC3\xA9 \\\"q\\\".txt\"},\"v\":1}\n"
            "{\"id\":\"cancel\",\"method\":\"cancel\",\"params\":{},\"v\":1}\n"
            "{\"id\":\"3\",\"method\":\"echo\",\"params\":{\"a\":2,\"z\":1},\"v\":1}\n");
}

TEST_F(SidecarManagerTest, StartsWithTheInheritedEnvironmentPlusThePythonVariables) {
  ::setenv("PYTHONUTF8", "0", 1);  // replaced, not duplicated
  ::setenv("QUIBEX_BATCH_THREADS", "3", 1);
  scenario({{"by_method",
             {{"env", json::array({{{"env",
                                     {"PYTHONUTF8", "PYTHONIOENCODING", "PYTHONDONTWRITEBYTECODE",
                                      "QUIBEX_BATCH_THREADS"}}}})}}}});
  SidecarManager manager;
  ASSERT_TRUE(start(manager).has_value());
  auto reply = send(manager, make_request("e", "env", json::object()));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const json& result = (*reply)["result"];
  EXPECT_EQ(result["env"], (json{{"PYTHONUTF8", "1"},
                                 {"PYTHONIOENCODING", "utf-8"},
                                 {"PYTHONDONTWRITEBYTECODE", "1"},
                                 {"QUIBEX_BATCH_THREADS", "3"}}));
  EXPECT_EQ(result["argv"], json::array({script().string()}));
  ::unsetenv("PYTHONUTF8");
}

TEST_F(SidecarManagerTest, RoutesRepliesOfSeveralRequestsInFlightByIdAndDropsStrayLines) {
  // "a" answers last, "c" first; the sidecar also writes lines that must be dropped.
  json steps_a = json::array({{{"progress", {{"n", 1}}}},
                              {{"wait_done", "b"}},
                              {{"raw", "   "}},
                              {{"raw", "not json"}},
                              {{"raw", "[1,2]"}},
                              {{"raw", "42"}},
                              {{"send", {{"id", 7}, {"ok", true}}}},
                              {{"send", {{"ok", true}}}},
                              {{"send", {{"id", "nobody"}, {"ok", true}}}},
                              {{"raw", "{\"id\":\"a\",\"ok\":true,\"result\":\"A\"}\r"}}});
  json steps_b = json::array({{{"wait_done", "c"}},
                              {{"progress", {{"n", 1}}}},
                              {{"progress", {{"n", 2}}}},
                              {{"reply", ok_reply("B")}}});
  json steps_c = json::array({{{"wait_for_request", "a"}},
                              {{"wait_for_request", "b"}},
                              {{"reply", {{"ok", false}, {"error", {{"code", "X"}}}}}}});
  scenario({{"by_id", {{"a", steps_a}, {"b", steps_b}, {"c", steps_c}}}});
  SidecarManager manager;
  ASSERT_TRUE(start(manager).has_value());

  std::atomic<int> progress_a = 0, progress_b = 0, progress_c = 0;
  auto a = spawn(manager.request(make_request("a", "m", json::object()),
                                 [&](const json& m) { progress_a += m["id"] == "a"; }));
  auto b = spawn(manager.request(make_request("b", "m", json::object()),
                                 [&](const json& m) { progress_b += m["id"] == "b"; }));
  auto c = spawn(
      manager.request(make_request("c", "m", json::object()), [&](const json&) { ++progress_c; }));
  Reply ra = a.get(), rb = b.get(), rc = c.get();
  ASSERT_TRUE(ra && rb && rc);
  EXPECT_EQ((*ra)["result"], "A");
  EXPECT_EQ((*rb)["result"], "B");
  EXPECT_EQ((*rc)["ok"], false);  // an ok-false reply is a reply, not an error
  EXPECT_EQ(progress_a, 1);
  EXPECT_EQ(progress_b, 2);
  EXPECT_EQ(progress_c, 0);
}

TEST_F(SidecarManagerTest, ReadsLinesFarLongerThanTheReadBufferAndSurvivesAnErrorFlood) {
  scenario({{"by_id",
             {{"long", json::array({{{"stderr_lines", {{"prefix", "noise "}, {"count", 5000}}}},
                                    {{"long_reply", 300000}}})}}}});
  SidecarManager manager;
  ASSERT_TRUE(start(manager).has_value());
  auto reply = send(manager, make_request("long", "m", json::object()));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ((*reply)["result"]["markdown"].get<std::string>(), std::string(300000, 'x'));
}

TEST_F(SidecarManagerTest, ProgressRestartsTheSilenceLimitButOtherTrafficDoesNot) {
  // Limit 1.5 s; "p" sends progress every 0.25 s for 3 s, far past one limit, then replies.
  json steps_p = json::array();
  for (int i = 0; i < 12; ++i) {
    steps_p.push_back({{"sleep", 0.25}});
    steps_p.push_back({{"progress", {{"i", i}}}});
  }
  steps_p.push_back({{"reply", ok_reply("done")}});
  // "q" hears nothing of its own while "p" and the error output keep the sidecar busy.
  json steps_q = json::array({{{"stderr", "working"}}, {{"hang", true}}});
  scenario({{"by_id", {{"p", steps_p}, {"q", steps_q}}}});
  SidecarManager manager(1500ms);
  ASSERT_TRUE(start(manager).has_value());
  wait_started(1);  // the interpreter's own start-up must not eat into the limit
  auto pid = run(manager.process_id());
  auto p = spawn(manager.request(make_request("p", "m", json::object())));
  auto q = spawn(manager.request(make_request("q", "m", json::object())));
  Reply rq = q.get();
  ASSERT_FALSE(rq.has_value());
  EXPECT_EQ(rq.error(), "Sidecar went silent for 150 seconds. Restart the app.");
  EXPECT_EQ(p.wait_for(0s), std::future_status::timeout) << "q must fail while p still runs";
  Reply rp = p.get();
  ASSERT_TRUE(rp.has_value()) << rp.error();
  EXPECT_EQ((*rp)["result"], "done");
  // A sidecar that answers other requests is not frozen: it is kept, and the abandoned request
  // is named in a cancel-timeout line.
  EXPECT_EQ(run(manager.process_id()), pid);
  ASSERT_TRUE(send(manager, make_request("sync", "echo", json::object())).has_value());
  EXPECT_EQ(starts(), 1);
  EXPECT_NE(log().find("{\"id\":\"cancel-timeout\",\"method\":\"cancel\",\"params\":{\"id\":\"q\"},"
                       "\"v\":1}\n"),
            std::string::npos);
}

TEST_F(SidecarManagerTest, ExitMidRequestFailsWithTheErrorOutputTailAndTheNextStartReplacesIt) {
  // The sidecar exits right after writing its error output in one go, so that most of it is
  // still in the pipe when standard output closes: the exit error must still hold its end.
  json crash =
      json::array({{{"stderr_lines", {{"prefix", "noise "}, {"count", 20000}, {"at_once", true}}}},
                   {{"stderr_lines", {{"prefix", "line "}, {"count", 45}, {"at_once", true}}}},
                   {{"stderr", "    indented frame   "}},
                   {{"stderr", "   "}},
                   {{"exit", 3}}});
  scenario({{"by_id", {{"crash", crash}, {"quiet", json::array({{{"exit", 1}}})}}}});
  SidecarManager manager;
  ASSERT_TRUE(start(manager).has_value());
  auto first_pid = run(manager.process_id());

  auto waiting = spawn(manager.request(make_request("crash", "m", json::object())));
  Reply crashed = waiting.get();
  ASSERT_FALSE(crashed.has_value());
  std::string expected = "Sidecar exited unexpectedly. Recent output:";
  for (int i = 7; i <= 45; ++i) expected += "\nline " + std::to_string(i);
  expected += "\n    indented frame";
  EXPECT_EQ(crashed.error(), expected);

  // The ended sidecar stays held until the next ensure_running replaces it.
  EXPECT_EQ(run(manager.process_id()), first_pid);
  wait_exited(first_pid);
  ASSERT_TRUE(start(manager).has_value());
  EXPECT_NE(run(manager.process_id()), first_pid);
  wait_started(2);
  Reply quiet = send(manager, make_request("quiet", "m", json::object()));
  EXPECT_EQ(quiet.error(), "Sidecar exited unexpectedly. Restart the app.");

  wait_exited(run(manager.process_id()));
  ASSERT_TRUE(start(manager).has_value());
  auto health = send(manager, make_request("h", "health", json::object()));
  ASSERT_TRUE(health.has_value()) << health.error();
  EXPECT_EQ(starts(), 3);  // replies come only once the sidecar has recorded its start
}

TEST_F(SidecarManagerTest, AnEndedSidecarEndsItsRequestsAtOnceAndTakesItsHelpersWithIt) {
  // The sidecar dies while a helper it started holds its pipes, so its output does not end with
  // it: its end is learnt from the process itself, and the helper does not outlive it. A helper
  // that has left the sidecar's group cannot be ended with it, but does not hold the request up.
  const std::string crash = "Fatal Python error: Segmentation fault";
  auto dies_leaving = [&](const fs::path& helpers, bool new_session) {
    return json::array({{{"stderr", crash}}, start_helper(helpers, new_session), {{"exit", 139}}});
  };
  const fs::path in_group = dir_ / "in-group", escaped = dir_ / "escaped";
  scenario(
      {{"by_id",
        {{"in-group", dies_leaving(in_group, false)}, {"escaped", dies_leaving(escaped, true)}}}});
  SidecarManager manager(60s);
  for (const fs::path& helpers : {in_group, escaped}) {
    const std::string id = helpers.filename();
    SCOPED_TRACE(id);
    ASSERT_TRUE(start(manager).has_value());
    auto pid = run(manager.process_id());
    auto waiting = spawn(manager.request(make_request(id, "m", json::object())));
    auto r = within(waiting, 20s);
    ASSERT_TRUE(r.has_value()) << "the request was left to the silence limit";
    EXPECT_EQ(failure(*r), "Sidecar exited unexpectedly. Recent output:\n" + crash);
    ASSERT_FALSE(read_file(helpers).empty());
    if (helpers == in_group) {
      EXPECT_TRUE(all_end_within(helpers, 10s)) << "the helper outlived the sidecar";
    } else {
      const int helper = std::stoi(read_file(helpers));
      EXPECT_FALSE(ended(helper));
      ::kill(helper, SIGKILL);
    }
    // The ended sidecar stays held until the next start replaces it.
    EXPECT_EQ(run(manager.process_id()), pid);
  }
  ASSERT_TRUE(start(manager).has_value());
  auto health = send(manager, make_request("h", "health", json::object()));
  ASSERT_TRUE(health.has_value()) << health.error();
}

TEST_F(SidecarManagerTest, AFrozenSidecarIsKilledAtTheFirstSilenceAndTheNextStartReplacesIt) {
  SidecarManager manager(2s);
  ASSERT_TRUE(start(manager).has_value());
  wait_started(1);  // a slow start-up would be silence too
  auto pid = run(manager.process_id());
  ASSERT_TRUE(send(manager, make_request("warm", "health", json::object())).has_value());
  ASSERT_EQ(::kill(*pid, SIGSTOP), 0);

  auto first = spawn(manager.request(make_request("a", "health", json::object())));
  // The second request's own limit runs out a second after the first's: it must end by the
  // first one's verdict on the sidecar, not by its own silence.
  std::this_thread::sleep_for(1s);
  auto second = spawn(manager.request(make_request("b", "health", json::object())));
  auto a = within(first, 60s);
  ASSERT_TRUE(a.has_value()) << "the request never ended";
  EXPECT_EQ(failure(*a), "Sidecar went silent for 150 seconds. Restart the app.");
  auto b = within(second, 60s);
  ASSERT_TRUE(b.has_value()) << "the request never ended";
  EXPECT_EQ(failure(*b), "Sidecar exited unexpectedly. Restart the app.");
  // Killed, though stopped, and collected: no zombie is left.
  EXPECT_EQ(run(manager.process_id()), std::nullopt);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*pid)));

  ASSERT_TRUE(start(manager).has_value());
  EXPECT_NE(run(manager.process_id()), pid);
  wait_started(2);
  auto health = send(manager, make_request("h", "health", json::object()));
  ASSERT_TRUE(health.has_value()) << health.error();
}

TEST_F(SidecarManagerTest, ALineTheRouterDropsStillShowsTheSidecarAlive) {
  // Both requests hear nothing of their own; the sidecar writes only a line that names no
  // request, after both were written.
  scenario({{"by_id",
             {{"q", json::array({{{"hang", true}}})},
              {"n", json::array({{{"wait_for_request", "q"}},
                                 {{"sleep", 0.3}},
                                 {{"send", {{"id", "nobody"}, {"ok", true}}}},
                                 {{"hang", true}}})}}}});
  SidecarManager manager(1500ms);
  ASSERT_TRUE(start(manager).has_value());
  wait_started(1);
  auto pid = run(manager.process_id());
  auto q = spawn(manager.request(make_request("q", "m", json::object())));
  auto n = spawn(manager.request(make_request("n", "m", json::object())));
  EXPECT_EQ(failure(q.get()), "Sidecar went silent for 150 seconds. Restart the app.");
  EXPECT_EQ(failure(n.get()), "Sidecar went silent for 150 seconds. Restart the app.");
  EXPECT_EQ(run(manager.process_id()), pid);
  ASSERT_TRUE(send(manager, make_request("sync", "echo", json::object())).has_value());
  EXPECT_EQ(starts(), 1);
  EXPECT_NE(log().find("\"params\":{\"id\":\"q\"}"), std::string::npos);
  EXPECT_NE(log().find("\"params\":{\"id\":\"n\"}"), std::string::npos);
}

TEST_F(SidecarManagerTest, AnErrorLineThatIsNotTextIsSkippedAndTheErrorOutputStillRead) {
  // After the line that is not UTF-8 comes far more error output than the pipe holds: a reader
  // that stopped there would leave the sidecar blocked on its next write.
  scenario({{"by_id",
             {{"flood", json::array({{{"stderr", "before"}},
                                     {{"stderr_raw_hex", "ff0a"}},
                                     {{"stderr_lines", {{"prefix", "noise "}, {"count", 20000}}}},
                                     {{"reply", ok_reply("flood")}}})},
              {"crash", json::array({{{"stderr", "after"}},
                                     {{"stderr_raw_hex", "6c6173742c20ff20776f7264730a"}},
                                     {{"exit", 1}}})}}}});
  SidecarManager manager(5s);
  ASSERT_TRUE(start(manager).has_value());
  wait_started(1);
  auto pid = run(manager.process_id());
  auto flood = send(manager, make_request("flood", "m", json::object()));
  ASSERT_TRUE(flood.has_value()) << flood.error();
  EXPECT_EQ((*flood)["result"], "flood");
  auto caps = send(manager, make_request("caps", "capabilities", json::object()));
  ASSERT_TRUE(caps.has_value()) << caps.error();
  EXPECT_EQ(run(manager.process_id()), pid);
  // Neither line that is not text is kept; every line around them is.
  std::string expected = "Sidecar exited unexpectedly. Recent output:";
  for (int i = 19962; i <= 20000; ++i) expected += "\nnoise " + std::to_string(i);
  expected += "\nafter";
  EXPECT_EQ(failure(send(manager, make_request("crash", "m", json::object()))), expected);
}

TEST_F(SidecarManagerTest, AfterTheOutputClosedRequestsEndAtOnceAndTheProcessIsReplaced) {
  // The output closes while the process lives on (as a dying one does for a moment): a request
  // sent then can never be answered, and must not wait for the silence limit.
  scenario({{"by_id", {{"first", json::array({{{"close_stdout", true}}, {{"hang", true}}})}}}});
  SidecarManager manager(15s);
  ASSERT_TRUE(start(manager).has_value());
  auto pid = run(manager.process_id());
  EXPECT_EQ(send(manager, make_request("first", "m", json::object())).error(),
            "Sidecar exited unexpectedly. Restart the app.");
  EXPECT_EQ(send(manager, make_request("later", "health", json::object())).error(),
            "Sidecar exited unexpectedly. Restart the app.");
  ASSERT_TRUE(start(manager).has_value());
  EXPECT_NE(run(manager.process_id()), pid);
  EXPECT_TRUE(send(manager, make_request("h", "health", json::object())).has_value());
}

TEST_F(SidecarManagerTest, InvalidUtf8OnStandardOutputEndsTheRequestsAndTheProcessIsReplaced) {
  // The process lives on, but its output is no longer read: nothing sent to it can be answered,
  // so later requests fail at once rather than by the silence limit, and it is replaced.
  scenario({{"by_id",
             {{"bad", json::array({{{"raw_hex", "7b226964223a22ff227d0a"}}, {{"hang", true}}})},
              {"later", json::array({{{"hang", true}}})}}}});
  SidecarManager manager(4s);
  ASSERT_TRUE(start(manager).has_value());
  wait_started(1);
  auto pid = run(manager.process_id());
  Reply bad = send(manager, make_request("bad", "m", json::object()));
  EXPECT_EQ(failure(bad), "Sidecar exited unexpectedly. Restart the app.");
  Reply later = send(manager, make_request("later", "m", json::object()));
  EXPECT_EQ(failure(later), "Sidecar exited unexpectedly. Restart the app.");
  ASSERT_TRUE(start(manager).has_value());
  EXPECT_NE(run(manager.process_id()), pid);
  wait_started(2);
  auto health = send(manager, make_request("h", "health", json::object()));
  ASSERT_TRUE(health.has_value()) << health.error();
  EXPECT_EQ(starts(), 2);
}

TEST_F(SidecarManagerTest, StopEndsTheRequestsStillWaitingAtOnceAndTheHelpersOfTheSidecar) {
  // A silence limit far beyond the bound below: the requests must end by the stop. The sidecar
  // has started a helper that holds its pipes.
  const fs::path helpers = dir_ / "helpers";
  scenario({{"by_method", {{"m", json::array({start_helper(helpers), {{"hang", true}}})}}}});
  SidecarManager manager(120s);
  int stops = 0;
  for (const bool at_exit : {false, true}) {
    SCOPED_TRACE(at_exit ? "stop at exit" : "stop");
    ASSERT_TRUE(start(manager).has_value());
    const std::string id = at_exit ? "exit" : "stop";
    auto waiting = spawn(manager.request(make_request(id, "m", json::object())));
    wait_lines(helpers, ++stops);  // the request is being handled: its helper runs
    if (at_exit) {
      stop_sidecar_at_exit(manager, runtime_.executor());  // blocks this (non-runtime) thread
    } else {
      run(manager.stop());
    }
    EXPECT_EQ(run(manager.process_id()), std::nullopt);
    auto r = within(waiting, 20s);
    ASSERT_TRUE(r.has_value()) << "still waiting after the stop";
    EXPECT_EQ(failure(*r), "Sidecar exited unexpectedly. Restart the app.");
    EXPECT_TRUE(all_end_within(helpers, 10s)) << "a helper outlived the stopped sidecar";
  }
  EXPECT_EQ(send(manager, make_request("x", "health", json::object())).error(),
            "Sidecar is not running. Run the health check first.");
}

TEST_F(SidecarManagerTest, ASidecarThatStopsReadingFailsTheStuckWriteBySilenceAndIsReplaced) {
  scenario({{"on_start", json::array({{{"stop_reading", true}}})}});
  SidecarManager manager(2s);
  ASSERT_TRUE(start(manager).has_value());
  wait_started(1);
  auto pid = run(manager.process_id());
  // A line far larger than the pipe holds: its write cannot complete.
  json params{{"markdown", std::string(std::size_t{4} << 20, 'x')}};
  auto stuck = spawn(manager.request(make_request("big", "cleanup", params)));
  // Once the pipe holds more than a short line, the big one is being written and holds the input.
  wait_input_holds(pid, 4096);
  auto queued = spawn(manager.request(make_request("later", "health", json::object())));
  auto cancelled = spawn(manager.cancel());

  auto big = within(stuck, 30s);
  ASSERT_TRUE(big.has_value()) << "the write was not bounded";
  EXPECT_EQ(failure(*big), "Sidecar went silent for 150 seconds. Restart the app.");
  auto later = within(queued, 30s);
  ASSERT_TRUE(later.has_value()) << "a request waited behind the stuck write without bound";
  EXPECT_EQ(failure(*later), "Sidecar went silent for 150 seconds. Restart the app.");
  auto cancel = within(cancelled, 30s);
  ASSERT_TRUE(cancel.has_value()) << "the cancel waited behind the stuck write without bound";
  EXPECT_EQ(cancel->has_value() ? "(written)" : cancel->error(),
            "Could not write cancel request: Sidecar stopped reading its input");

  // The broken sidecar is replaced by the next start; the new one reads its input.
  scenario(json::object());
  ASSERT_TRUE(start(manager).has_value());
  EXPECT_NE(run(manager.process_id()), pid);
  wait_started(2);  // on a loaded machine the interpreter's start-up alone can pass the 2 s limit
  auto health = send(manager, make_request("h", "health", json::object()));
  ASSERT_TRUE(health.has_value()) << health.error();
  EXPECT_TRUE(run(manager.cancel()).has_value());
}

TEST_F(SidecarManagerTest, AReplyLineOverTheLimitEndsTheWaitingRequestsAndTheProcessIsReplaced) {
  constexpr std::size_t kLimit = 65536;
  const std::string too_long =
      "Sidecar sent a reply line longer than 65536 bytes. Restart the app.";
  scenario({{"by_id",
             {{"big", json::array({{{"long_reply", 100000}}})},
              {"fits", json::array({{{"long_reply", 60000}}})},
              {"endless", json::array({{{"stdout_fill", 8 << 20}}, {{"hang", true}}})}}},
            {"by_method", {{"hang", json::array({{{"hang", true}}})}}}});
  SidecarManager manager(4s, kLimit);
  ASSERT_TRUE(start(manager).has_value());
  auto first_pid = run(manager.process_id());
  auto waiting = spawn(manager.request(make_request("w", "hang", json::object())));
  while (log().find("\"w\"") == std::string::npos) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(failure(send(manager, make_request("big", "m", json::object()))), too_long);
  EXPECT_EQ(failure(waiting.get()), too_long);  // every request waiting then ends with it
  EXPECT_EQ(failure(send(manager, make_request("after", "health", json::object()))), too_long);

  ASSERT_TRUE(start(manager).has_value());
  auto second_pid = run(manager.process_id());
  EXPECT_NE(second_pid, first_pid);
  wait_started(2);
  auto fits = send(manager, make_request("fits", "m", json::object()));
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ((*fits)["result"]["markdown"].get<std::string>().size(), 60000u);
  // A line that never ends is given up as soon as it passes the limit, not by silence.
  EXPECT_EQ(failure(send(manager, make_request("endless", "m", json::object()))), too_long);
  ASSERT_TRUE(start(manager).has_value());
  EXPECT_NE(run(manager.process_id()), second_pid);
}

TEST_F(SidecarManagerTest, LongErrorLinesAreKeptCutSoTheExitTextStaysSmall) {
  // 45 lines of 200 KB each ("a" then two-byte characters, so the cut splits one); only the
  // first 4 KiB of each is kept, and the last 40 make the exit text.
  scenario({{"by_id",
             {{"crash",
               json::array(
                   {{{"stderr_long_lines",
                      {{"prefix", "a"}, {"text", "\xC3\xA9"}, {"repeat", 100000}, {"lines", 45}}}},
                    {{"stderr", "last words"}},
                    {{"exit", 1}}})}}}});
  SidecarManager manager;
  ASSERT_TRUE(start(manager).has_value());
  Reply crashed = send(manager, make_request("crash", "m", json::object()));
  std::string cut_line = "a";
  while (cut_line.size() + 2 <= kErrorLineLimit) cut_line += "\xC3\xA9";
  cut_line += "\xE2\x80\xA6";
  std::string expected = "Sidecar exited unexpectedly. Recent output:";
  for (int i = 0; i < 39; ++i) expected += "\n" + cut_line;
  expected += "\nlast words";
  const std::string text = failure(crashed);
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << text.substr(0, 200);
}

TEST_F(SidecarManagerTest, AWriteToADeadSidecarFailsWithoutKillingTheProgram) {
  scenario({{"on_start", json::array({{{"close_stdin", true}}})}});
  SidecarManager manager;
  ASSERT_TRUE(start(manager).has_value());
  wait_started(1);  // standard input is closed on the sidecar's side now
  Reply r = send(manager, make_request("1", "health", json::object()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Could not write to sidecar: Broken pipe");
  auto cancelled = run(manager.cancel());
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "Could not write cancel request: Broken pipe");
}

TEST_F(SidecarManagerTest, CancelIsAnsweredByTheCancelledRequestAndItsOwnReplyIsDropped) {
  scenario({{"by_id", {{"c", json::array({{{"wait_cancel", true}}})}}}});
  SidecarManager manager;
  ASSERT_TRUE(start(manager).has_value());
  auto waiting = spawn(manager.request(make_request("c", "convert-one", json::object())));
  while (log().empty()) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(run(manager.cancel()).has_value());
  Reply r = waiting.get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ((*r)["error"]["code"], "CANCELLED");
}

TEST_F(SidecarManagerTest, ManyConcurrentFirstCallsStartExactlyOneProcess) {
  SidecarManager manager;
  std::vector<std::future<Reply>> calls;
  for (int i = 0; i < 24; ++i) {
    calls.push_back(spawn(start_and_echo(manager, i)));
  }
  for (int i = 0; i < 24; ++i) {
    Reply r = calls[i].get();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["result"]["i"], i);
  }
  EXPECT_EQ(starts(), 1);
}

TEST_F(SidecarManagerTest, WithoutASidecarNothingIsWrittenAndStopAndCancelDoNothing) {
  SidecarManager manager;
  run(manager.stop());
  EXPECT_TRUE(run(manager.cancel()).has_value());
  EXPECT_EQ(send(manager, make_request("1", "health", json::object())).error(),
            "Sidecar is not running. Run the health check first.");
  auto missing = run(manager.ensure_running(dir_ / "no-python", script()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Could not start background process: No such file or directory");
  EXPECT_EQ(run(manager.process_id()), std::nullopt);
}

TEST_F(SidecarManagerTest, LocateSidecarFindsTheInterpreterAndTheScript) {
  fs::path res = dir_ / "res";
  const AppFolders folders{.app_data = dir_ / "data", .resources = res};
  auto missing = locate_sidecar(folders);
  EXPECT_EQ(missing.error(), "Sidecar script missing at " +
                                 (res / "resources" / "sidecar" / "main.py").string() +
                                 ". Re-install the app.");
  // Any file system object passes, a folder too.
  fs::create_directories(res / "resources" / "sidecar" / "main.py");
  auto found = locate_sidecar(folders);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->interpreter, dir_ / "data" / "venv" / "bin" / "python");
  EXPECT_EQ(found->script, res / "resources" / "sidecar" / "main.py");

  const AppFolders lost{.app_data = dir_ / "data",
                        .resources = std::unexpected(std::string("no exe"))};
  EXPECT_EQ(locate_sidecar(lost).error(), "Cannot locate app resources: no exe");
  const AppFolders homeless{.app_data = std::unexpected(std::string("no home")), .resources = res};
  EXPECT_EQ(venv_python(homeless), fs::path());  // never a path relative to the working folder
}

}  // namespace
}  // namespace quibex

namespace quibex {
namespace {

// The test sidecar's own answers, read through the reply record readers, so the development
// profile can be tried end to end.
TEST_F(SidecarManagerTest, TestSidecarConvertsTextFormatsAndAnswersTheToolMethods) {
  struct Fixture {
    const char* name;
    std::string content;
    std::string markdown;
    const char* format;
  };
  const Fixture fixtures[] = {
      {"notes.txt", "plain \xC3\xA9t\xC3\xA9\n", "plain \xC3\xA9t\xC3\xA9\n", "txt"},
      {"read.markdown", "# T\n\n- a\n", "# T\n\n- a\n", "md"},
      {"table.csv", "name,qty\n\"a|b\",2\nc\n",
       "| name | qty |\n| --- | --- |\n| a\\|b | 2 |\n| c |  |\n", "csv"},
      {"data.json", "{\"b\":[1,2],\"a\":\"x\"}",
       "```json\n{\n  \"b\": [\n    1,\n    2\n  ],\n  \"a\": \"x\"\n}\n```\n", "json"},
      {"feed.xml", "<r><i>1</i></r>\n", "```xml\n<r><i>1</i></r>\n```\n", "xml"},
      {"page.html",
       "<html><head><title>x</title><style>p{}</style></head><body><h2>Hi</h2><p>A <b>b</b> "
       "<a href=\"u\">l</a></p><ol><li>one</li><li>two</li></ol></body></html>",
       "## Hi\n\nA **b** [l](u)\n\n1. one\n2. two\n", "html"},
  };
  SidecarManager manager;
  ASSERT_TRUE(start(manager).has_value());
  for (const Fixture& f : fixtures) {
    std::ofstream(dir_ / f.name, std::ios::binary) << f.content;
    std::vector<std::string> stages;
    auto reply =
        send(manager, make_request(f.name, "convert-one", {{"path", (dir_ / f.name).string()}}),
             [&](const json& m) { stages.push_back(m["stage"]); });
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ASSERT_EQ((*reply)["ok"], true) << reply->dump();
    auto result = parse_convert_result((*reply)["result"]);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->markdown, f.markdown) << f.name;
    EXPECT_EQ(result->meta.detected_format, f.format);
    EXPECT_FALSE(stages.empty());
  }
  auto missing =
      send(manager, make_request("m", "convert-one", {{"path", (dir_ / "nope.txt").string()}}));
  ASSERT_TRUE(missing.has_value());
  auto error = ipc_error_from_value(&(*missing)["error"]);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, "FILE_NOT_FOUND");

  auto health = send(manager, make_request("h", "health", json::object()));
  ASSERT_TRUE(health && parse_health_report((*health)["result"]).has_value());
  auto caps = send(manager, make_request("c", "capabilities", json::object()));
  ASSERT_TRUE(caps);
  auto report = parse_capabilities_report((*caps)["result"]);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->formats.front().status, "available");

  json rules{{"collapse_blanks", true}, {"strip_cid", true}};
  auto cleaned = send(manager, make_request("k", "cleanup",
                                            {{"markdown", "a (cid:1)\n\n\n\nb\n"},
                                             {"method", "rules"},
                                             {"rules", rules},
                                             {"provider", json::object()},
                                             {"source_format", "pdf"}}));
  ASSERT_TRUE(cleaned);
  auto cleanup = parse_cleanup_result((*cleaned)["result"]);
  ASSERT_TRUE(cleanup.has_value()) << cleanup.error();
  EXPECT_EQ(cleanup->markdown, "a \n\nb\n");
  EXPECT_EQ(cleanup->summary.char_delta, -9);
  EXPECT_EQ(cleanup->summary.line_delta, -2);
}

}  // namespace
}  // namespace quibex
