#pragma once

// The conversion of one batch file, from "running" to its final status, and its optional
// clean-up step.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "batch/batch_job.hpp"
#include "batch/batch_requests.hpp"

namespace quibex {

// Makes sure the sidecar runs, converts the row's file with progress events, then copies its
// images, cleans it up, applies the profile, writes the output and records it. Every outcome
// ends as the row's final status, set in the list before its event is sent; nothing escapes but
// an unexpected fault.
boost::asio::awaitable<void> convert_batch_file(std::shared_ptr<BatchJob> job, BatchItem item);

// Sends the text through the sidecar's clean-up: the cleaned text and its change count, or none
// whatever went wrong (the caller then keeps its text). Does not start the sidecar.
boost::asio::awaitable<std::optional<CleanedText>> cleanup_batch_file(
    SidecarManager& manager, const CleanupOptions& cleanup, const nlohmann::json& llm,
    const std::string& markdown, const std::string& source_path);

}  // namespace quibex
