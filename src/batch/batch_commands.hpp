#pragma once

// The batch commands. Each returns its reply as JSON text or one error text; the dispatcher has
// read and checked the arguments already.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/command.hpp"

namespace quibex {

class SidecarManager;
struct BatchManager;

// The arguments of start_batch and retry_failed.
struct BatchArgs {
  std::vector<std::string> files;
  std::optional<std::string> output_folder;
  std::optional<std::string> output_rule;
  std::optional<std::string> output_profile;
  // Records of the settings subsystem, as JSON objects or arrays, already accepted by
  // check_rag_settings / check_cleanup_options (settings/settings_commands.hpp) while the
  // arguments were read; read them with the settings subsystem's readers.
  std::optional<nlohmann::json> rag_settings;
  std::optional<nlohmann::json> cleanup;
  std::optional<bool> extract_images;
};

// Reply: BatchStartResult.
boost::asio::awaitable<CommandResult> start_batch(AppHandle& app, BatchArgs args,
                                                  std::shared_ptr<SidecarManager> manager,
                                                  std::shared_ptr<BatchManager> batch);
boost::asio::awaitable<CommandResult> retry_failed(AppHandle& app, BatchArgs args,
                                                   std::shared_ptr<SidecarManager> manager,
                                                   std::shared_ptr<BatchManager> batch);
// Reply: null.
boost::asio::awaitable<CommandResult> cancel_batch(std::shared_ptr<SidecarManager> manager,
                                                   std::shared_ptr<BatchManager> batch);

}  // namespace quibex
