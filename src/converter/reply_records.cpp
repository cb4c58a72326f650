#include "converter/reply_records.hpp"

namespace quibex {

namespace {

template <typename T>
ReadResult<T> read_taken(nlohmann::json value) {
  return strict_json::read<T>(value);
}

template <typename T>
ReadResult<std::vector<T>> read_list(std::vector<nlohmann::json> elements) {
  std::vector<T> out;
  out.reserve(elements.size());
  for (auto& element : elements) {
    auto item = strict_json::read<T>(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

template <typename T>
std::optional<std::size_t> field_index(std::string_view key) {
  static const auto desc = describe_record(strict_json::type_tag<T>{});
  std::size_t i = desc.find(key);
  if (i == desc.kFieldCount) return std::nullopt;
  return i;
}

}  // namespace

ReadResult<IpcError> parse_ipc_error(nlohmann::json v) {
  return read_taken<IpcError>(std::move(v));
}
ReadResult<ConvertResult> parse_convert_result(nlohmann::json v) {
  return read_taken<ConvertResult>(std::move(v));
}
ReadResult<ConvertMeta> parse_convert_meta(nlohmann::json v) {
  return read_taken<ConvertMeta>(std::move(v));
}
ReadResult<CleanupResult> parse_cleanup_result(nlohmann::json v) {
  return read_taken<CleanupResult>(std::move(v));
}
ReadResult<CleanupSummary> parse_cleanup_summary(nlohmann::json v) {
  return read_taken<CleanupSummary>(std::move(v));
}
ReadResult<CleanupRuleSummary> parse_cleanup_rule_summary(nlohmann::json v) {
  return read_taken<CleanupRuleSummary>(std::move(v));
}
ReadResult<HealthReport> parse_health_report(nlohmann::json v) {
  return read_taken<HealthReport>(std::move(v));
}
ReadResult<CapabilitiesReport> parse_capabilities_report(nlohmann::json v) {
  return read_taken<CapabilitiesReport>(std::move(v));
}
ReadResult<RuntimeInfo> parse_runtime_info(nlohmann::json v) {
  return read_taken<RuntimeInfo>(std::move(v));
}
ReadResult<FormatEntry> parse_format_entry(nlohmann::json v) {
  return read_taken<FormatEntry>(std::move(v));
}
ReadResult<OptionalCapabilities> parse_optional_capabilities(nlohmann::json v) {
  return read_taken<OptionalCapabilities>(std::move(v));
}
ReadResult<OptionalCapability> parse_optional_capability(nlohmann::json v) {
  return read_taken<OptionalCapability>(std::move(v));
}
ReadResult<ProviderCheckResult> parse_provider_check_result(nlohmann::json v) {
  return read_taken<ProviderCheckResult>(std::move(v));
}

ReadResult<std::vector<FormatEntry>> parse_format_entry_list(std::vector<nlohmann::json> elements) {
  return read_list<FormatEntry>(std::move(elements));
}
ReadResult<std::vector<CleanupRuleSummary>> parse_cleanup_rule_summary_list(
    std::vector<nlohmann::json> elements) {
  return read_list<CleanupRuleSummary>(std::move(elements));
}

std::optional<std::size_t> ipc_error_field_index(std::string_view key) {
  return field_index<IpcError>(key);
}
std::optional<std::size_t> runtime_info_field_index(std::string_view key) {
  return field_index<RuntimeInfo>(key);
}
std::optional<std::size_t> provider_check_result_field_index(std::string_view key) {
  return field_index<ProviderCheckResult>(key);
}
std::optional<std::size_t> format_entry_field_index(std::string_view key) {
  return field_index<FormatEntry>(key);
}

std::optional<IpcError> ipc_error_from_value(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  auto read = strict_json::read<IpcError>(*value);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace quibex
