// The provisioning commands that only read the state file.

#include "bootstrap/provision_commands.hpp"

#include <stdexcept>

#include "app/app_handle.hpp"
#include "bootstrap/provision_state.hpp"
#include "support/json_writer.hpp"

namespace quibex {

namespace asio = boost::asio;

namespace {

// Provisioning takes the application-data folder to be always there; without it the command
// ends as an internal fault (the dispatcher's "Internal error: …"), never as a reply of its own.
std::filesystem::path app_data_or_fault(const AppHandle& app) {
  auto folders = app.folders();
  if (!folders.app_data) throw std::runtime_error("app data dir unavailable");
  return std::move(*folders.app_data);
}

}  // namespace

asio::awaitable<CommandResult> get_provision_status(AppHandle& app) {
  // ProvisionStatusResult: {"state": "ready" | "not_provisioned"}.
  std::string reply;
  json_out::Writer w(reply);
  w.begin_object();
  w.key("state").string(is_provisioned(app_data_or_fault(app)) ? "ready" : "not_provisioned");
  w.end_object();
  co_return reply;
}

asio::awaitable<CommandResult> optional_engine_status(AppHandle& app, std::string engine) {
  co_return optional_engine_state_to_json(engine_state(app_data_or_fault(app), engine));
}

}  // namespace quibex
