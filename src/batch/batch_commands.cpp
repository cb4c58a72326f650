#include "batch/batch_commands.hpp"

#include <boost/asio/co_spawn.hpp>

#include "app/plain_replies.hpp"
#include "app/shared_state.hpp"
#include "batch/batch_file.hpp"
#include "batch/batch_job.hpp"
#include "batch/batch_records.hpp"
#include "batch/batch_runner.hpp"
#include "batch/preflight.hpp"
#include "converter/llm_options.hpp"
#include "converter/sidecar_manager.hpp"
#include "converter/sidecar_protocol.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_store.hpp"
#include "support/blocking.hpp"
#include "support/runtime.hpp"

namespace quibex {

namespace {

namespace asio = boost::asio;

// Everything after the claim. It has no error exit: a claimed batch always reaches its runner,
// which is what clears the claim.
asio::awaitable<std::vector<BatchItem>> prepare_and_start(AppHandle& app, BatchArgs args,
                                                          std::shared_ptr<BatchJob> job) {
  const std::string batch_id = std::to_string(next_request_id());
  std::vector<BatchItem> items;
  items.reserve(args.files.size());
  for (std::size_t n = 0; n < args.files.size(); ++n)
    items.push_back(preflight_file(batch_id, n, args.files[n]));

  // Read once: a settings change during the batch does not affect it.
  const AppConfig config = co_await load_settings(app);
  job->cleanup_llm = cleanup_llm_options(config);
  job->conversion = build_batch_conversion_settings(config, args.extract_images);
  job->cleanup = std::move(args.cleanup);
  job->output =
      build_batch_output_options(config, args.output_folder, args.output_rule, args.output_profile,
                                 args.rag_settings, batch_root(args.files));
  // Opened once, before any file converts: every output then lands in this very folder.
  auto open_folder = [placement = job->output.placement] {
    return outputs::open_chosen_output_folder(placement);
  };
  job->output_folder =
      co_await run_blocking(app.runtime().blocking_executor(), std::move(open_folder));
  job->rows.items = items;

  // The runner is on its own: the command neither waits for it nor keeps its handle. Should it
  // ever end by a fault all the same, the claim is released so that batches can start again.
  asio::co_spawn(app.runtime().executor(), run_batch(job, items, convert_batch_file),
                 [flags = job->flags](std::exception_ptr fault) {
                   if (fault) flags->batch_running.store(false);
                 });
  co_return items;
}

asio::awaitable<CommandResult> begin_batch(AppHandle& app, BatchArgs args,
                                           std::shared_ptr<SidecarManager> manager,
                                           std::shared_ptr<BatchManager> batch) {
  auto paths = locate_sidecar(app.folders());
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  // A sidecar runs before the batch begins; it stays running when the claim below fails.
  auto started = co_await manager->ensure_running(paths->interpreter, paths->script);
  if (!started) co_return std::unexpected(std::move(started.error()));

  bool idle = false;
  if (!batch->batch_running.compare_exchange_strong(idle, true))
    co_return std::unexpected(std::string("A batch conversion is already running."));
  batch->cancel_requested.store(false);

  auto job = std::make_shared<BatchJob>(app, manager, batch);
  job->sidecar = std::move(*paths);
  std::vector<BatchItem> items;
  std::exception_ptr fault;
  try {
    items = co_await prepare_and_start(app, std::move(args), job);
  } catch (...) {
    fault = std::current_exception();
  }
  if (fault) {
    // No runner was started: the claim must not outlive this command.
    batch->batch_running.store(false);
    std::rethrow_exception(fault);
  }
  co_return batch_start_result_to_json(BatchStartResult{std::move(items)});
}

asio::awaitable<CommandResult> cancel_batch(AppHandle&, std::shared_ptr<SidecarManager> manager,
                                            std::shared_ptr<BatchManager> batch) {
  // Set whether or not a batch runs; the next claim clears it.
  batch->cancel_requested.store(true);
  auto cancelled = co_await manager->cancel();
  if (!cancelled) co_return std::unexpected(std::move(cancelled.error()));
  co_return null_reply();
}

constexpr CommandEntry kBatchCommands[] = {
    // Reply: BatchStartResult.
    task_command<BatchArgs, begin_batch, ManagerState, BatchState>("start_batch"),
    task_command<BatchArgs, begin_batch, ManagerState, BatchState>("retry_failed"),
    // Reply: null.
    task_command<NoArgs, cancel_batch, ManagerState, BatchState>("cancel_batch"),
};

}  // namespace

std::span<const CommandEntry> batch_commands() {
  return kBatchCommands;
}

}  // namespace quibex
