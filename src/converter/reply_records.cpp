/*
 * Turns JSON values from the sidecar into records through the strict reader; the parse functions
 * pass its error on, while the lenient reader drops it.
 */
#include "converter/reply_records.hpp"

namespace quibex {

namespace {

// Owns the value until the read ends, so a caller can move a large reply in without copying it.
template <typename T>
ReadResult<T> read_taken(nlohmann::json value) {
  return strict_json::read<T>(value);
}

}  // namespace

ReadResult<IpcError> parse_ipc_error(nlohmann::json v) {
  return read_taken<IpcError>(std::move(v));
}
ReadResult<ConvertResult> parse_convert_result(nlohmann::json v) {
  return read_taken<ConvertResult>(std::move(v));
}
ReadResult<CleanupResult> parse_cleanup_result(nlohmann::json v) {
  return read_taken<CleanupResult>(std::move(v));
}
ReadResult<HealthReport> parse_health_report(nlohmann::json v) {
  return read_taken<HealthReport>(std::move(v));
}
ReadResult<CapabilitiesReport> parse_capabilities_report(nlohmann::json v) {
  return read_taken<CapabilitiesReport>(std::move(v));
}
ReadResult<ProviderCheckResult> parse_provider_check_result(nlohmann::json v) {
  return read_taken<ProviderCheckResult>(std::move(v));
}

std::optional<IpcError> ipc_error_from_value(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  auto read = strict_json::read<IpcError>(*value);
  // {"code":"CANCELLED"} lacks the required title, so it gives nothing, not a half-filled error.
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace quibex
