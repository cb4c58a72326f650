/*
 * Reads the two batch records from parsed JSON and hands on the strict reader's record or error
 * text.
 */
#include "settings/batch_options.hpp"

namespace quibex {

std::expected<CleanupOptions, std::string> parse_cleanup_options(const nlohmann::json& value) {
  return strict_json::read<CleanupOptions>(value);
}

std::expected<RagSettings, std::string> parse_rag_settings(const nlohmann::json& value) {
  return strict_json::read<RagSettings>(value);
}

}  // namespace quibex
