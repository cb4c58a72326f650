#pragma once

// The sidecar-backed commands. Each returns its reply as JSON text or one error text; the
// dispatcher has read and checked the arguments already.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/command.hpp"

namespace quibex {

class SidecarManager;
class WrittenPaths;

// Reply: HealthReport.
boost::asio::awaitable<CommandResult> run_health_check(AppHandle& app,
                                                       std::shared_ptr<SidecarManager> manager);
// Reply: CapabilitiesReport.
boost::asio::awaitable<CommandResult> get_capabilities(AppHandle& app,
                                                       std::shared_ptr<SidecarManager> manager);
// Reply: ProviderCheckResult.
boost::asio::awaitable<CommandResult> check_provider(AppHandle& app, std::string provider,
                                                     std::string base_url, std::string key,
                                                     std::shared_ptr<SidecarManager> manager);
// Reply: ConvertResponse.
boost::asio::awaitable<CommandResult> convert_file(AppHandle& app, std::string path,
                                                   std::shared_ptr<SidecarManager> manager);
// Reply: null.
boost::asio::awaitable<CommandResult> cancel_conversion(std::shared_ptr<SidecarManager> manager);
// Reply: CleanupResult.
boost::asio::awaitable<CommandResult> cleanup_markdown(AppHandle& app, std::string markdown,
                                                       std::string source_format,
                                                       std::string method,
                                                       std::map<std::string, bool> rules,
                                                       std::shared_ptr<SidecarManager> manager);

struct SaveMarkdownArgs {
  std::string content;
  std::string suggested_name;
  std::optional<std::string> source_path;
  std::optional<bool> extract_images;  // absent: the setting extract_images
  std::optional<std::string> manifest;
  std::optional<std::string> output_profile;  // absent: "standard"
};
// Reply: true when saved, false when the user cancelled the dialog.
boost::asio::awaitable<CommandResult> save_markdown(AppHandle& app, SaveMarkdownArgs args,
                                                    std::shared_ptr<WrittenPaths> written);

}  // namespace quibex
