/*
 * Holds the steps of process start and exit: exporting the thread budget, registering shared
 * state, building the context on a thread with a large stack, and starting and stopping the
 * sidecar. The sidecar functions look up the SidecarManager that register_shared_state put into
 * the registry, so registration has to come first; without it they start and stop nothing.
 */
#include "shell/startup.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/asio/co_spawn.hpp>

#include "app/shared_state.hpp"
#include "batch/thread_budget.hpp"
#include "bootstrap/provision_state.hpp"
#include "converter/sidecar_manager.hpp"
#include "platform/processors.hpp"
#include "support/runtime.hpp"

namespace quibex {

namespace {

// Serves the types that need no constructor arguments. `name` is used only for the error text.
template <typename T>
std::expected<void, std::string> register_one(StateRegistry& registry, std::string_view name) {
  if (!registry.manage(std::make_shared<T>()))
    return std::unexpected("state for type '" + std::string(name) + "' is already being managed");
  return {};
}

// Shared between the caller and the new thread. It lives on the caller's stack, which works
// because the caller joins the thread before leaving.
struct ContextThreadJob {
  std::function<std::expected<AppContext, std::string>()> build;
  std::expected<AppContext, std::string> result =
      std::unexpected(std::string("context thread did not run"));
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextThreadJob*>(arg);
  job->result = job->build();
  return nullptr;
}

// The early start: the same start the health check makes, made sooner. Its failures are not
// kept: the health check meets them again and reports them.
asio::awaitable<std::optional<int>> start_when_ready(AppHandle& app,
                                                     std::shared_ptr<SidecarManager> manager) {
  // `app` is held by reference across the waits below and must outlive this coroutine; the manager
  // is held by its own shared pointer.
  const AppFolders folders = app.folders();
  if (!folders.app_data || !is_provisioned(*folders.app_data)) co_return std::nullopt;
  if (auto paths = locate_sidecar(folders))
    (void)co_await manager->ensure_running(std::move(paths->interpreter), std::move(paths->script));
  // Also reached when the sidecar was not located or its start failed, so the id tells what the
  // manager holds now, not whether this start worked.
  co_return co_await manager->process_id();
}

}  // namespace

std::expected<unsigned, std::string> export_batch_thread_budget() {
  // The worker limit comes from a second reading, as the batch runner takes its own reading too.
  const unsigned processors = platform::logical_processor_count();
  const unsigned budget =
      thread_budget(processors, processor_worker_limit(platform::logical_processor_count()));
  std::string value = std::to_string(budget);
  // setenv copies both texts, so `value` may go away afterwards. The final 1 makes it replace an
  // existing value.
  if (::setenv(kBatchThreadsVariable, value.c_str(), 1) != 0) {
    return std::unexpected(std::string("failed to set ") + kBatchThreadsVariable + "=" + value +
                           ": " + std::strerror(errno));
  }
  return budget;
}

std::expected<void, std::string> register_shared_state(
    StateRegistry& registry,
    std::optional<std::chrono::steady_clock::duration> sidecar_silence_limit) {
  // Registered apart from the others because its constructor takes the silence limit.
  if (!registry.manage(
          std::make_shared<SidecarManager>(sidecar_silence_limit.value_or(kDefaultSilenceLimit))))
    return std::unexpected(std::string("state for type 'SidecarManager' is already being managed"));
  // The first failure ends the sequence; objects registered before it stay in the registry.
  if (auto r = register_one<BatchManager>(registry, "BatchManager"); !r) return r;
  if (auto r = register_one<WrittenPaths>(registry, "WrittenPaths"); !r) return r;
  return register_one<InstallLock>(registry, "InstallLock");
}

// The outer error means the thread could not be started; the inner result is what `build` itself
// returned.
std::expected<std::expected<AppContext, std::string>, std::string> run_on_context_thread(
    std::function<std::expected<AppContext, std::string>()> build) {
  ContextThreadJob job{std::move(build)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  // The pthread calls return their error number instead of setting errno, so `rc` carries the
  // first failure to the message below.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                           std::strerror(rc));
  // The wait makes it valid to read `job.result` next.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

void start_sidecar_at_launch(AppHandle& app,
                             std::function<void(std::optional<int> sidecar_pid)> done) {
  auto manager = app.state().try_get<SidecarManager>();
  if (!manager) {
    // With no manager, `done` runs right here on the caller's thread, before this function
    // returns.
    if (done) done(std::nullopt);
    return;
  }
  asio::co_spawn(app.runtime().executor(), start_when_ready(app, std::move(manager)),
                 [done = std::move(done)](std::exception_ptr, std::optional<int> pid) {
                   if (done) done(pid);
                 });
}

void on_run_event(AppHandle& app, RunEvent event) {
  if (event == RunEvent::Ready) return start_sidecar_at_launch(app);
  if (event != RunEvent::ExitRequested) return;
  auto manager = app.state().try_get<SidecarManager>();
  if (!manager) return;
  stop_sidecar_at_exit(*manager, app.runtime().executor());
}

void fatal_startup_error(std::string_view message) {
  // Exactly one line, whatever the lower error's text holds.
  std::string line(message);
  // Each break becomes one space, so "a\r\nb" is printed with two spaces between the letters.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "quibex: %s\n", line.c_str());
  std::fflush(stderr);
  // Ends the process without running exit handlers or static destructors.
  std::_Exit(kFatalExitCode);
}

}  // namespace quibex
