#pragma once

// The provisioning commands. Each returns its reply as JSON text or one error text; the
// dispatcher has read and checked the arguments already.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/command.hpp"

namespace quibex {

class SidecarManager;
struct InstallLock;

// Reply: ProvisionStatusResult.
boost::asio::awaitable<CommandResult> get_provision_status(AppHandle& app);
// Reply: null.
boost::asio::awaitable<CommandResult> start_provision(AppHandle& app, bool force,
                                                      std::shared_ptr<SidecarManager> manager);
// Reply: OptionalEngineState.
boost::asio::awaitable<CommandResult> optional_engine_status(AppHandle& app, std::string engine);
// Reply: null.
boost::asio::awaitable<CommandResult> install_engine(AppHandle& app, std::string engine,
                                                     std::shared_ptr<SidecarManager> manager,
                                                     std::shared_ptr<InstallLock> install_lock);

}  // namespace quibex
