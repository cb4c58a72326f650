/*
 * Both JSON forms take their keys from the one field description and differ only in the JSON type
 * that put_fields fills. Library exceptions become error texts, so none of them reaches the
 * caller.
 */
#include "settings/app_config.hpp"

#include <tuple>
#include <type_traits>

namespace quibex {
namespace {

const auto& config_description() {
  static const auto desc = describe_record(strict_json::type_tag<AppConfig>{});
  return desc;
}

// Sets every key of `config` into the JSON object `out`, in declaration order.
template <typename Json>
void put_fields(const AppConfig& config, Json& out) {
  // The fold assigns fields left to right; ordered_json keeps that order, while plain json sorts
  // its members by key.
  std::apply(
      [&](const auto&... field) { ((out[std::string(field.key)] = config.*field.member), ...); },
      config_description().fields);
}

// Stops the build when a key is added to the description but not to the stated count.
static_assert(std::remove_cvref_t<decltype(config_description())>::kFieldCount ==
              kAppConfigFieldCount);

}  // namespace

AppConfig default_config() {
  return AppConfig{};
}

std::expected<AppConfig, std::string> parse_config_file(std::string_view text) {
  return strict_json::read_text<AppConfig>(text);
}

std::expected<nlohmann::json, std::string> config_to_value(const AppConfig& config) {
  try {
    nlohmann::json value = nlohmann::json::object();
    put_fields(config, value);
    return value;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> config_to_json(AppConfig config) {
  try {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    put_fields(config, value);
    // dump throws on a string that is not valid UTF-8, so it stays inside the try.
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quibex
