/*
 * Updates a batch's rows under their lock and sends file states as events.
 */
#include "batch/batch_job.hpp"

#include "batch/batch_records.hpp"

namespace quibex {

// `id` is only a view: its text must stay alive until the awaited update finishes.
boost::asio::awaitable<void> update_batch_item(BatchItemList& rows, std::string_view id,
                                               std::string status,
                                               std::optional<std::string> output_path,
                                               std::optional<IpcError> error,
                                               std::vector<std::string> warnings) {
  auto guard = co_await rows.lock.scoped_lock();
  for (auto& item : rows.items) {
    if (item.id != id) continue;
    item.status = std::move(status);
    // Fields are replaced, not merged, so an empty optional clears the earlier value.
    item.output_path = std::move(output_path);
    item.error = std::move(error);
    item.warnings = std::move(warnings);
    // The first match ends the search; an unknown id changes nothing.
    break;
  }
}

void send_file_status(EventEmitter& events, const BatchFileStatus& status) {
  events.emit("batch:file-status", batch_file_status_to_json(status));
}

}  // namespace quibex
