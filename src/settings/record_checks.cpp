// The settings records' readers as the dispatcher runs them while it reads a command's
// arguments. Kept apart from the commands so that they need nothing but the readers.

#include "settings/app_config.hpp"
#include "settings/batch_options.hpp"
#include "settings/settings_commands.hpp"

namespace quibex {

std::expected<void, std::string> check_app_config(const nlohmann::json& value) {
  auto record = value.is_array() ? parse_config_array(value) : parse_config_value(value);
  if (!record) return std::unexpected(record.error());
  return {};
}

std::expected<void, std::string> check_rag_settings(const nlohmann::json& value) {
  if (auto record = parse_rag_settings(value); !record) return std::unexpected(record.error());
  return {};
}

std::expected<void, std::string> check_cleanup_options(const nlohmann::json& value) {
  if (auto record = parse_cleanup_options(value); !record) return std::unexpected(record.error());
  return {};
}

}  // namespace quibex
