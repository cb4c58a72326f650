#pragma once

// The batch runner: one task per batch that sizes the worker pool, walks the rows in order,
// starts one conversion task per pending row while a permit is free (or cancels the row once a
// cancel was requested), collects the tasks and ends the batch with exactly one `batch:done`.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "batch/batch_job.hpp"

namespace quibex {

// Converts one pending row to its final status (the production one is convert_batch_file).
using FileConversion =
    std::function<boost::asio::awaitable<void>(std::shared_ptr<BatchJob>, BatchItem)>;

// The error of a row whose task, or the runner itself, ended by an unexpected fault.
IpcError internal_fault_error(std::string_view description);

// Fails the row `id` with `error` unless it already has a final status (done, failed,
// cancelled); true when it changed.
boost::asio::awaitable<bool> fail_unfinished_item(BatchItemList& rows, std::string_view id,
                                                  const IpcError& error);

// Runs the batch whose rows `job->rows` holds (`walk` is the same rows, as the start built
// them). Never throws: whatever happens, `batch_running` is cleared and `batch:done` sent.
boost::asio::awaitable<void> run_batch(std::shared_ptr<BatchJob> job, std::vector<BatchItem> walk,
                                       FileConversion convert);

}  // namespace quibex
