#pragma once

// What the tasks of one running batch share: the values fixed when it started, its rows behind
// an asynchronous mutex, and its clean-up change counter.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "batch/batch_records.hpp"
#include "batch/batch_settings.hpp"
#include "converter/sidecar_manager.hpp"
#include "outputs/naming.hpp"
#include "settings/batch_options.hpp"
#include "support/async_mutex.hpp"

namespace quibex {

// The rows that the events and `batch:done` report.
struct BatchItemList {
  AsyncMutex lock;
  std::vector<BatchItem> items;
};

struct BatchJob {
  BatchJob(AppHandle& app, std::shared_ptr<SidecarManager> manager,
           std::shared_ptr<BatchManager> flags)
      : app(app), manager(std::move(manager)), flags(std::move(flags)) {}

  AppHandle& app;  // sends the events; lives for the whole process
  std::shared_ptr<SidecarManager> manager;
  std::shared_ptr<BatchManager> flags;
  SidecarPaths sidecar;
  BatchOutputOptions output;
  // The output folder of "fixed_folder" and "mirror_tree", opened once when the batch starts so
  // that no output follows its path elsewhere; none for outputs beside their sources; or why it
  // could not be created, which every row that writes reports.
  outputs::OutputFolder output_folder;
  BatchConversionSettings conversion;
  std::optional<CleanupOptions> cleanup;
  nlohmann::json cleanup_llm;  // the clean-up's language-model options, always an object

  BatchItemList rows;
  std::atomic<std::uint32_t> cleanup_changes{0};  // wraps at 32 bits

  // Whether files get a clean-up step: a choice whose method is not exactly "none".
  bool cleans_up() const { return cleanup && cleanup->method != "none"; }
};

// Replaces the status, output path, error and warnings of the first row with `id`; a list
// without that id is left unchanged.
boost::asio::awaitable<void> update_batch_item(BatchItemList& rows, std::string_view id,
                                               std::string status,
                                               std::optional<std::string> output_path,
                                               std::optional<IpcError> error,
                                               std::vector<std::string> warnings);

// Sends `batch:file-status`; a payload that cannot be written is dropped.
void send_file_status(EventEmitter& events, const BatchFileStatus& status);

}  // namespace quibex
