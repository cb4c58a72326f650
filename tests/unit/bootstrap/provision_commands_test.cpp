// start_provision and install_engine run for real: uv is the fake uv of tests/fake_uv, served
// from a loopback server as a release archive or placed in bin/ behind a small wrapper that
// scripts it, and the environment it makes is a real one.

#include "bootstrap/provision_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shared_state.hpp"
#include "bootstrap/provision_state.hpp"
#include "bootstrap/uv_runs.hpp"
#include "converter/sidecar_manager.hpp"
#include "shell/dispatch.hpp"
#include "tools/headless_app.hpp"
#include "unit/bootstrap/loopback_http.hpp"
#include "unit/bootstrap/test_files.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::file_bytes;
using testing::HttpResponse;
using testing::LoopbackHttp;
using testing::sha256_hex;

// The initialiser of this constant runs before any test does. Without it, a write to a pipe whose
// reader has gone would end the whole test program by signal; with it the write fails with EPIPE
// and the code under test sees an ordinary error.
const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);  // as the program does at start-up
  return true;
}();

const fs::path kFakeUv = fs::path(QUIBEX_TEST_SOURCE_DIR) / "fake_uv" / "uv";
const std::string kLockText =
    "markitdown==0.1.1 \\\n    --hash=sha256:aa\nopenai==1.2.3 --hash=sha256:bb\n";

// One event as the front end would get it.
struct Event {
  std::string name;
  json payload;
};

// What a progress event says, without its download figures.
struct Step {
  std::string step;
  std::string message;
  float pct;
  bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Step& s) {
  return out << "{" << s.step << ", " << s.message << ", " << s.pct << "}";
}

// Takes the first folder of PATH that holds python3, skipping empty entries such as the middle one
// in "/a::/b". An unset PATH is searched as /usr/bin, and the fixed path at the end is the answer
// when no folder matched.
fs::path system_python() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && fs::exists(fs::path(d) / "python3")) return fs::path(d) / "python3";
  return "/usr/bin/python3";
}

// Fixture for both provisioning and engine installation: a headless app over a temporary data
// folder and resource folder, with emitted events parsed and collected. A test places or serves a
// uv, runs a command to its end, then compares reply, events, state file and folders.
class Provisioning : public ::testing::Test {
 protected:
  Provisioning() {
    app.on_emit = [this](std::string_view name, const std::string& payload) {
      Event event{std::string(name), json::parse(payload)};
      // The hook runs before the lock is taken, so it may call taken() or steps() itself without
      // deadlocking on the mutex, which is not recursive.
      if (on_event) on_event(event);
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    };
    tree.file("app/resources/sidecar/requirements.lock", kLockText);
    // Only the base and OCR lock files are put in place. A test that installs the audio engine has
    // to add requirements-audio.lock itself, and one refusal test counts on its absence.
    tree.file("app/resources/sidecar/requirements-ocr.lock", kLockText);
  }

  // Places a uv in bin/ that runs the fake uv after the shell lines of `script` (which may set
  // FAKE_UV_* variables, or `exit`). Padded past the reuse threshold, so a run that is not
  // forced takes it as it is.
  void place_uv(const std::string& script, const std::string& first_line = "#!/bin/sh") {
    // The wrapper is a first line, a padding comment of more than 1100 bytes, the script and an
    // exec. exec replaces the shell, so the fake uv's exit status is the wrapper's own, and "$@"
    // hands on each argument unsplit. A script that exits, such as "exit 3", never reaches the
    // fake uv.
    const std::string text = first_line + "\n# " + std::string(1100, '-') + "\n" + script +
                             "\nexec '" + kFakeUv.string() + "' \"$@\"\n";
    const fs::path uv = tree.file("data/bin/uv", text);
    fs::permissions(uv, fs::perms(0755));
  }

  template <typename T>
  T run(asio::awaitable<T> op) {
    // Runs the coroutine on the app's executor and blocks the calling thread until it ends; an
    // exception thrown inside comes out of get(). Meant for the test's own thread: blocking one of
    // the executor's threads could keep the coroutine from ever being run.
    return asio::co_spawn(app.runtime().executor(), std::move(op), asio::use_future).get();
  }

  CommandResult provision(bool force, const UvFetch& fetch) {
    return run(provision_environment(app, force, *manager, fetch));
  }

  // The fake uv served as a release archive from `server`.
  UvFetch served_from(const LoopbackHttp& server) {
    // The address and digest are kept in fixture members, which outlive the returned UvFetch
    // whatever its fields hold on to. The digest is taken from the very bytes served, and the
    // label of kUvReleaseLinuxX64 is left as it is, since the download events are checked against
    // it.
    url = server.url("/uv-x86_64-unknown-linux-gnu.tar.gz");
    digest = sha256_hex(release);
    UvFetch fetch;
    fetch.release = kUvReleaseLinuxX64;
    fetch.release.url = url;
    fetch.release.sha256 = digest;
    fetch.time_limit = 20s;
    return fetch;
  }

  void forget_events() {
    std::lock_guard lock(mutex);
    events.clear();
  }

  // Calls a command by name as the front end does.
  CommandResult call(const std::string& name, const std::string& args) {
    return testing::send_command(app, name, args).get();
  }

  void start_sidecar() {
    // A sidecar is really started here so that a test can later see it stopped. ASSERT_TRUE leaves
    // only this helper, not the test that called it.
    auto started = run(manager->ensure_running(
        system_python(), fs::path(QUIBEX_TEST_SOURCE_DIR) / "sidecar" / "main.py"));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(sidecar_pid());
  }
  std::optional<int> sidecar_pid() { return run(manager->process_id()); }

  std::vector<Event> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<Step> steps() {
    std::vector<Step> out;
    for (const Event& e : taken()) {
      const json& p = e.payload;
      // The fallbacks keep a payload without one of these keys from throwing; -1 lies outside the
      // 0 to 1 range of real progress, so it cannot match an expected step by chance.
      out.push_back({p.value("step", ""), p.value("message", ""), p.value("pct", -1.0f)});
    }
    return out;
  }
  ProvisionState state() { return load_provision_state(data); }

  test::TempTree tree;
  // Members are built in this order and destroyed in reverse: the folders must be known before app
  // is built from them, and app must exist before manager is looked up in its state.
  fs::path data = tree.root() / "data";
  fs::path resources = tree.dir("app");
  // Declared before the app, so that they outlive its runtime.
  std::function<void(const Event&)> on_event;
  std::mutex mutex;
  std::vector<Event> events;
  testing::HeadlessApp app{AppFolders{data, resources}};
  std::shared_ptr<SidecarManager> manager = app.state().try_get<SidecarManager>();

  testing::ProxyVariablesCleared no_proxy;
  // The archive lists uvx ahead of uv, so an unpacker that took the first entry, or any name
  // starting with uv, would install the wrong bytes and fail the later comparison with kFakeUv.
  const std::string release = testing::make_tar_gz({
      {"uv-x86_64-unknown-linux-gnu/uvx", "uvx"},
      {"uv-x86_64-unknown-linux-gnu/uv", file_bytes(kFakeUv)},
  });
  std::string url;
  std::string digest;
};

const std::string kSettingUp = "Setting up Python 3.12\u2026";
const std::string kCreating = "Creating the Python environment\u2026";
const std::string kInstalling = "Installing packages\u2026";
const std::string kPackagesStep = "Installing packages \u2014 this takes about a minute\u2026";

// The events of a run from its first uv step on, as the fake uv's output makes them.
const std::vector<Step> kFromEnvironmentOn = {
    {"downloading_uv", "Setup tools ready.", 0.20f},
    {"creating_env", kSettingUp, 0.25f},
    {"creating_env", kSettingUp, 0.28f},  // Using CPython ...
    {"creating_env", kCreating, 0.42f},   // Creating virtual environment at: ...
    {"creating_env", kSettingUp, 0.28f},  // Activate with: ...
    {"creating_env", "Python environment ready.", 0.45f},
    {"installing_packages", kPackagesStep, 0.50f},
    {"installing_packages", "Resolving package versions\u2026", 0.58f},
    {"installing_packages", "Downloading markitdown (1.0MiB)", 0.72f},
    {"installing_packages", "Downloading openai (1.0MiB)", 0.72f},
    {"installing_packages", "Downloaded markitdown", 0.72f},
    {"installing_packages", "Downloaded openai", 0.72f},
    {"installing_packages", "Unpacking packages\u2026", 0.80f},
    {"installing_packages", "Finalising installation\u2026", 0.88f},
    {"installing_packages", kInstalling, 0.62f},  // + markitdown==0.1.1
    {"installing_packages", kInstalling, 0.62f},  // + openai==1.2.3
    {"installing_packages", "Packages installed.", 0.90f},
    {"done", "Ready.", 1.0f},
};

TEST_F(Provisioning, AFreshFolderIsSetUpStepByStepWithEveryEvent) {
  // The archive arrives in pieces far enough apart for download events.
  LoopbackHttp server(
      [&](const std::string&) { return HttpResponse::ok(release, true, 4, 130ms); });
  ASSERT_EQ(provision(false, served_from(server)), CommandResult("null"));

  const std::vector<Event> all = taken();
  const std::vector<Step> got = steps();
  // Guards the unsigned subtraction below. The fixed tail has 18 entries, so at least 20 events
  // are needed: the opening one, one download and the tail.
  ASSERT_GE(got.size(), kFromEnvironmentOn.size() + 2);
  EXPECT_EQ(got.front(), (Step{"downloading_uv", "Downloading setup tools\u2026", 0.05f}));
  EXPECT_FALSE(all.front().payload.contains("detail"));
  // With 22 events, for example, 22 - 18 - 1 leaves 3 download events, at indexes 1 to 3, and the
  // fixed tail starts at index 4. Their number depends on timing, so only a minimum is required.
  const std::size_t downloads = got.size() - kFromEnvironmentOn.size() - 1;
  EXPECT_GE(downloads, 2u);
  for (std::size_t i = 1; i <= downloads; ++i) {
    EXPECT_EQ(got[i].step, "downloading_uv");
    EXPECT_EQ(got[i].message, "Downloading setup tools\u2026");
    EXPECT_GE(got[i].pct, 0.05f);
    EXPECT_LE(got[i].pct, 0.20f);
    const json& detail = all[i].payload.at("detail");
    EXPECT_EQ(detail.at("label"), "uv 0.5.11 \u2014 Python package manager (Linux x64)");
    EXPECT_EQ(detail.at("total"), release.size());
    EXPECT_GT(detail.at("received").get<std::uint64_t>(), 0u);
    EXPECT_GT(detail.at("speed").get<double>(), 0);
  }
  EXPECT_EQ(std::vector<Step>(got.begin() + 1 + downloads, got.end()), kFromEnvironmentOn);

  // The uv steps' events carry their fixed detail; the sequence's own carry none.
  const json venv_detail = {
      {"label", "CPython 3.12 runtime (~25 MB)"}, {"received", 0}, {"speed", 0}};
  const json packages_detail = {
      {"label", "markitdown + format support, openai client"}, {"received", 0}, {"speed", 0}};
  // These fractions belong to the sequence's own events and differ from all those made from uv's
  // lines (0.28, 0.42, 0.58, 0.62, 0.72, 0.80, 0.88), so the fraction alone tells the two kinds
  // apart.
  const std::vector<float> own = {0.20f, 0.25f, 0.45f, 0.50f, 0.90f, 1.0f};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name, "provision:progress");
    // Opening and download events are left out: a download event may also report 0.20, and it does
    // carry a detail.
    if (i < 1 + downloads) continue;
    const json& p = all[i].payload;
    if (std::find(own.begin(), own.end(), got[i].pct) != own.end()) {
      EXPECT_FALSE(p.contains("detail")) << p;
    } else {
      EXPECT_EQ(p.at("detail"), got[i].step == "creating_env" ? venv_detail : packages_detail) << p;
    }
  }

  EXPECT_EQ(state().status, "ready");
  EXPECT_EQ(state().version, "0.2.1");
  EXPECT_EQ(file_bytes(data / "bin" / "uv"), file_bytes(kFakeUv));
  EXPECT_FALSE(fs::exists(data / "bin" / "uv.tar.gz"));
  EXPECT_TRUE(fs::exists(data / "venv" / "bin" / "python"));
  EXPECT_EQ(server.request_lines().size(), 1u);
}

TEST_F(Provisioning, ARepairStopsTheSidecarAndStartsFromNothing) {
  place_uv("exit 3");  // an old uv that would fail: it must not be used
  tree.file("data/venv/leftover", "old");
  ASSERT_TRUE(update_provision_state(data, [](ProvisionState& s) {
    s.status = "ready";
    s.optional.ocr.status = "installed";
  }));
  start_sidecar();

  LoopbackHttp server([&](const std::string&) { return HttpResponse::ok(release); });
  ASSERT_EQ(provision(true, served_from(server)), CommandResult("null"));
  EXPECT_FALSE(sidecar_pid());
  EXPECT_FALSE(fs::exists(data / "venv" / "leftover"));
  EXPECT_TRUE(fs::exists(data / "venv" / "bin" / "python"));
  EXPECT_EQ(file_bytes(data / "bin" / "uv"), file_bytes(kFakeUv));
  EXPECT_EQ(server.request_lines().size(), 1u);
  // The engines' entries stay as they were, even though their packages went with the old venv.
  EXPECT_EQ(state().status, "ready");
  EXPECT_EQ(state().optional.ocr.status, "installed");
  // A quick body sends no download event.
  const std::vector<Step> got = steps();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::vector<Step>(got.begin() + 1, got.end()), kFromEnvironmentOn);
}

TEST_F(Provisioning, AnExistingUvIsUsedAsItIsWhenTheRunIsNotForced) {
  place_uv("");
  LoopbackHttp server([&](const std::string&) { return HttpResponse::status("404 Not Found"); });
  ASSERT_EQ(provision(false, served_from(server)), CommandResult("null"));
  EXPECT_TRUE(server.request_lines().empty());
  const std::vector<Step> got = steps();
  ASSERT_FALSE(got.empty());
  // The opening download message is sent even when uv is already there, so the front end sees the
  // same start in both cases.
  EXPECT_EQ(got.front(), (Step{"downloading_uv", "Downloading setup tools\u2026", 0.05f}));
  EXPECT_EQ(std::vector<Step>(got.begin() + 1, got.end()), kFromEnvironmentOn);
}

// Each failure ends the run at once with its text; the state stays "provisioning" and the
// events stop where the run stopped.
TEST_F(Provisioning, FailuresEndTheRunAndLeaveTheStateProvisioning) {
  const fs::path lock = resources / "resources" / "sidecar" / "requirements.lock";
  const std::string no_interpreter = "error: No interpreter found for Python 3.12\n";
  tree.file("no-interpreter.txt", no_interpreter);
  const struct Case {
    std::string name;
    std::function<void()> prepare;
    // Only the start of the reply is compared: the refused download's text goes on with an address
    // whose port changes from run to run.
    std::string reply;
    float last_pct;
  } cases[] = {
      {"download refused", [] {},
       "Could not download setup tools.\n\nCheck your internet connection and try again.\n\n"
       "Detail: HTTP status client error (404 Not Found) for url (",
       0.05f},
      {"uv cannot start", [&] { place_uv("", "#!/nowhere/sh"); },
       "Could not run setup tool: No such file or directory", 0.25f},
      {"environment step fails",
       [&] {
         // The fake uv's one error line becomes an event of its own, which is why this case ends
         // at 0.28 and not at the 0.25 that opens the step.
         place_uv("export FAKE_UV_STDERR_FILE='" + (tree.root() / "no-interpreter.txt").string() +
                  "' FAKE_UV_EXIT=1");
       },
       "Python 3.12 could not be downloaded. Check your internet connection and try again."
       "\n\nDetail: " +
           no_interpreter,
       0.28f},
      {"package step fails",
       [&] { place_uv(R"(if [ "$1" = pip ]; then export FAKE_UV_EXIT=4; fi)"); },
       // "Resolved" holds "resolve": any failure after a resolution counts as a network one.
       "Packages could not be downloaded. Check your internet connection and try again.\n\n"
       "Detail: Resolved 2 packages in 3ms\nDownloading markitdown (1.0MiB)\n",
       0.62f},
      {"lock file missing",
       [&] {
         // A working uv is needed to get past the environment step; the missing lock file then
         // ends the run after the 0.50 event, before any line of package output.
         place_uv("");
         fs::remove(lock);
       },
       "requirements.lock not found at " + lock.string() + ".\n\nRe-install the app to fix this.",
       0.50f},
  };
  LoopbackHttp server([&](const std::string&) { return HttpResponse::status("404 Not Found"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing data also removes the uv, venv and state file of the previous case, so the state
    // checked below was written by this run. The lock file is put back because one case deletes
    // it, and prepare comes last because it changes what these steps set up.
    fs::remove_all(data);
    tree.file("app/resources/sidecar/requirements.lock", kLockText);
    forget_events();
    c.prepare();
    const CommandResult got = provision(false, served_from(server));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.reply)) << got.error();
    EXPECT_EQ(state().status, "provisioning");
    ASSERT_FALSE(steps().empty());
    EXPECT_EQ(steps().back().pct, c.last_pct);
  }
}

TEST_F(Provisioning, ErrorOutputThatIsNotUtf8StopsTheEventsButIsReadToItsEnd) {
  // Far more than a pipe holds comes after the bad line: uv must still be able to write it all.
  std::string tail;
  // The running size makes each line different, and the total passes the 64 KiB a Linux pipe holds
  // by default. If reading stopped at the bad byte, uv would block on a later write and the run
  // would hang.
  while (tail.size() < 300'000)
    tail += "Downloading more-packages-" + std::to_string(tail.size()) + "\n";
  const std::string output = "Prepared 2 packages in 3ms\nbad \xFF byte\n" + tail;
  const fs::path file = tree.file("stderr.bin", output);
  // The script looks at the first argument so that only the pip call fails; the environment step
  // must still succeed to get that far.
  place_uv(R"(if [ "$1" = pip ]; then export FAKE_UV_STDERR_FILE=')" + file.string() +
           "' FAKE_UV_EXIT=1; fi");
  LoopbackHttp server([&](const std::string&) { return HttpResponse::status("404 Not Found"); });
  const CommandResult got = provision(false, served_from(server));
  ASSERT_FALSE(got);
  // The failure shows the end of what uv wrote.
  const std::string captured = "Prepared 2 packages in 3ms\nbad \uFFFD byte\n" + tail;
  const std::string expected =
      "Package installation failed.\n\nDetail: " + captured.substr(captured.size() - kUvOutputKept);
  EXPECT_TRUE(got.error() == expected) << got.error().substr(0, 400);
  const std::vector<Step> all = steps();
  ASSERT_GE(all.size(), 2u);
  // The line before the bad one gave its event; nothing after it did.
  EXPECT_EQ(all[all.size() - 2], (Step{"installing_packages", kPackagesStep, 0.50f}));
  EXPECT_EQ(all.back(), (Step{"installing_packages", "Unpacking packages\u2026", 0.80f}));
}

// ---- install_engine -------------------------------------------------------------------------

class EngineInstall : public Provisioning {
 protected:
  EngineInstall() { tree.file("data/venv/bin/python", ""); }
  std::vector<json> runs() {
    std::vector<json> out;
    std::istringstream lines(file_bytes(log));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }
  fs::path log = tree.root() / "uv-runs.jsonl";
};

TEST_F(EngineInstall, RefusalsComeBeforeAnythingIsWrittenAndReleaseTheLock) {
  // Written as raw text, so that the byte comparison at the end shows the file was not even
  // rewritten in another layout.
  const std::string state_text = R"({"status":"ready","version":"0.1","optional":{}})";
  tree.file("data/.provision-state.json", state_text);
  const fs::path audio_lock = resources / "resources" / "sidecar" / "requirements-audio.lock";
  // Each call waits for its reply, so a refusal that kept the installation lock would make the
  // next call hang. The three checks are met in turn: the engine's name, which is case-sensitive,
  // then uv, then the lock file.
  EXPECT_EQ(call("install_engine", R"({"engine":"OCR"})"),
            std::unexpected(std::string("Unknown engine: OCR")));
  EXPECT_EQ(
      call("install_engine", R"({"engine":"ocr"})"),
      std::unexpected(std::string("Setup tools not found. Restart the app to re-provision.")));
  place_uv("");
  EXPECT_EQ(call("install_engine", R"({"engine":"audio"})"),
            std::unexpected("requirements-audio.lock not found at " + audio_lock.string() +
                            ".\n\nRe-install the app to fix this."));
  EXPECT_EQ(file_bytes(data / ".provision-state.json"), state_text);
  EXPECT_TRUE(taken().empty());
}

TEST_F(EngineInstall, SuccessRecordsTheEngineAndStopsTheSidecar) {
  place_uv("export FAKE_UV_LOG='" + log.string() + "'");
  start_sidecar();
  EXPECT_EQ(call("install_engine", R"({"engine":"ocr"})"), CommandResult("null"));

  std::vector<std::pair<std::string, json>> got;
  for (const Event& e : taken()) got.emplace_back(e.name, e.payload);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, json>>{
                     {"engine:install-progress",
                      {{"engine", "ocr"},
                       {"step", "installing"},
                       {"message", "Installing OCR engine (RapidOCR + pypdfium2)\u2026"},
                       {"pct", 0.1}}},
                     {"engine:install-progress",
                      {{"engine", "ocr"},
                       {"step", "installed"},
                       {"message", "OCR engine (RapidOCR + pypdfium2) installed."},
                       {"pct", 1}}},
                 }));
  EXPECT_EQ(state().optional.ocr, (OptionalEngineState{"installed", std::nullopt}));
  EXPECT_EQ(state().status, "not_provisioned");  // only the engine's entry is changed
  EXPECT_FALSE(sidecar_pid());
  const std::vector<json> ran = runs();
  ASSERT_EQ(ran.size(), 1u);
  // The install goes into the venv by naming its interpreter, with no activation, and
  // --require-hashes makes uv refuse a package whose hash is not in the lock file.
  EXPECT_EQ(ran[0].at("args"),
            json({"pip", "install", "--python", (data / "venv" / "bin" / "python").string(),
                  "--require-hashes", "-r",
                  (resources / "resources" / "sidecar" / "requirements-ocr.lock").string()}));
}

TEST_F(EngineInstall, FailuresAreRecordedWithTheirText) {
  tree.file("app/resources/sidecar/requirements-audio.lock", kLockText);
  const struct Case {
    std::string name;
    std::string script;
    std::string error_output;
    std::string reply;
    std::string status;  // of the entry afterwards
  } cases[] = {
      {"network word in any case", "", "  error: NETWORK is unreachable\n",
       "Could not download packages \u2014 check your internet connection.\n\nDetail:   error: "
       "NETWORK is unreachable\n",
       "failed"},
      {"other failure, not UTF-8", "", "boom \xFF\n",
       "Installation failed.\n\nDetail: boom \uFFFD\n", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tree.file("stderr.bin", c.error_output);
    place_uv("export FAKE_UV_STDERR_FILE='" + file.string() + "' FAKE_UV_EXIT=2");
    forget_events();
    // The output is quoted as it came, leading spaces included, while the search for network words
    // ignores case: "NETWORK" picks the download sentence.
    EXPECT_EQ(call("install_engine", R"({"engine":"audio"})"), std::unexpected(c.reply));
    EXPECT_EQ(state().optional.audio, (OptionalEngineState{c.status, c.reply}));
    ASSERT_EQ(steps().size(), 1u);
    EXPECT_EQ(steps()[0].step, "installing");
  }

  // uv that cannot be started leaves the entry "installing".
  place_uv("", "#!/nowhere/sh");
  // The wrapper file exists, but its #! line names a missing interpreter, for which Linux reports
  // the same error as for a missing program.
  EXPECT_EQ(
      call("install_engine", R"({"engine":"audio"})"),
      std::unexpected(std::string("Could not run package installer: No such file or directory")));
  // The empty error also shows that starting an attempt clears the text left by the failed case
  // before it.
  EXPECT_EQ(state().optional.audio, (OptionalEngineState{"installing", std::nullopt}));
}

// uv that writes megabytes before it fails: the reply and the stored entry keep the sentence
// and the end of the output, and the ready environment stays ready (the state file still reads).
TEST_F(EngineInstall, AFailureWithMegabytesOfOutputKeepsItsEndAndTheEnvironmentReady) {
  ASSERT_TRUE(set_provision_status(data, "ready"));
  std::string output;
  while (output.size() < 1'300'000) {
    output += "  Building wheel for package-" + std::to_string(output.size()) + "\n";
  }
  // This last line is what picks the network sentence; the wheel lines before it hold no network
  // word.
  output += "error: could not resolve host: files.example.test\n";
  const fs::path file = tree.file("stderr.bin", output);
  place_uv("export FAKE_UV_STDERR_FILE='" + file.string() + "' FAKE_UV_EXIT=2");

  const std::string message =
      "Could not download packages \u2014 check your internet connection.\n\nDetail: " +
      output.substr(output.size() - kUvOutputKept);
  EXPECT_EQ(call("install_engine", R"({"engine":"ocr"})"), std::unexpected(message));
  EXPECT_EQ(state().optional.ocr, (OptionalEngineState{"failed", message}));
  EXPECT_EQ(state().status, "ready");
  EXPECT_EQ(call("get_provision_status", "{}"), CommandResult(R"({"state":"ready"})"));
  // The engine's error text is the one large part of the file; the factor of two leaves room for
  // line breaks, each written as two characters in JSON.
  EXPECT_LT(fs::file_size(data / ".provision-state.json"), 2 * kUvOutputKept);
}

TEST_F(EngineInstall, TwoInstallationsRunOneAfterTheOther) {
  tree.file("app/resources/sidecar/requirements-audio.lock", kLockText);
  place_uv("export FAKE_UV_SLEEP=0.4 FAKE_UV_LOG='" + log.string() + "'");
  std::promise<CommandResult> first, second;
  // Both commands are sent before either is waited for. The callbacks refer to local promises, so
  // the two get() calls must come before the test returns.
  dispatch_command(app, "install_engine", R"({"engine":"ocr"})",
                   [&](CommandResult r) { first.set_value(r); });
  dispatch_command(app, "install_engine", R"({"engine":"audio"})",
                   [&](CommandResult r) { second.set_value(r); });
  EXPECT_EQ(first.get_future().get(), CommandResult("null"));
  EXPECT_EQ(second.get_future().get(), CommandResult("null"));

  const std::vector<json> ran = runs();
  ASSERT_EQ(ran.size(), 2u);
  // Each run sleeps 0.4 s, so overlapping runs would show the second starting before the first had
  // ended.
  EXPECT_GE(ran[1].at("start").get<double>(), ran[0].at("end").get<double>());
  // Whichever took the lock first, its events both come before the other's.
  std::vector<std::string> order;
  for (const Event& e : taken())
    order.push_back(e.payload.at("engine").get<std::string>() + " " +
                    e.payload.at("step").get<std::string>());
  ASSERT_EQ(order.size(), 4u);
  // From "ocr installing" this takes "ocr". Either engine may get the lock first, so the expected
  // order is built from the event that came first.
  const std::string one = order[0].substr(0, order[0].find(' '));
  const std::string other = one == "ocr" ? "audio" : "ocr";
  EXPECT_EQ(order, (std::vector<std::string>{one + " installing", one + " installed",
                                             other + " installing", other + " installed"}));
  EXPECT_EQ(state().optional.ocr.status, "installed");
  EXPECT_EQ(state().optional.audio.status, "installed");
}

TEST_F(EngineInstall, StateChangesMadeWhileUvRunsAreKept) {
  place_uv("export FAKE_UV_SLEEP=0.2");
  // While the installation runs, a provisioning run and another writer change the file.
  on_event = [&](const Event& e) {
    // Acting on the opening event only matters: repeating the changes at "installed" could put
    // back what a stale save had lost and hide it.
    if (e.payload.at("step") != "installing") return;
    ASSERT_TRUE(set_provision_status(data, "ready"));
    ASSERT_TRUE(update_provision_state(data, [](ProvisionState& s) {
      s.optional.audio = {"failed", "earlier"};
    }));
  };
  EXPECT_EQ(call("install_engine", R"({"engine":"ocr"})"), CommandResult("null"));
  // These hold only if the engine's result is merged into the file as it is then; saving a copy
  // read before uv started would bring back the old status and audio entry.
  EXPECT_EQ(state().status, "ready");
  EXPECT_EQ(state().optional.audio, (OptionalEngineState{"failed", "earlier"}));
  EXPECT_EQ(state().optional.ocr, (OptionalEngineState{"installed", std::nullopt}));
}

}  // namespace
}  // namespace quibex
