// The argument reader calls the settings subsystem's record checks. The fuzz build links only
// the reader and the argument reader, so it reads those records with the strict reader here:
// the record layouts are enough to drive every path of the argument reader.

#include <cstdint>
#include <map>
#include <string>

#include "settings/settings_commands.hpp"
#include "support/strict_json.hpp"

namespace quibex {

namespace {

struct FuzzRag {
  std::uint32_t chunk_size = 0;
  std::uint32_t chunk_overlap = 0;
  std::string chunk_strategy;
  bool include_manifest = false;
};
auto describe_record(strict_json::type_tag<FuzzRag>) {
  using namespace strict_json;
  return record<FuzzRag>("RagSettings", required("chunkSize", &FuzzRag::chunk_size),
                         required("chunkOverlap", &FuzzRag::chunk_overlap),
                         required("chunkStrategy", &FuzzRag::chunk_strategy),
                         required("includeManifest", &FuzzRag::include_manifest));
}

struct FuzzCleanup {
  std::string method;
  std::map<std::string, bool> rules;
};
auto describe_record(strict_json::type_tag<FuzzCleanup>) {
  using namespace strict_json;
  return record<FuzzCleanup>("CleanupOptions", required("method", &FuzzCleanup::method),
                             defaulted("rules", &FuzzCleanup::rules));
}

template <typename T>
std::expected<void, std::string> check(const nlohmann::json& value) {
  auto r = strict_json::read<T>(value);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

std::expected<void, std::string> check_app_config(const nlohmann::json&) {
  return {};
}
std::expected<void, std::string> check_rag_settings(const nlohmann::json& v) {
  return check<FuzzRag>(v);
}
std::expected<void, std::string> check_cleanup_options(const nlohmann::json& v) {
  return check<FuzzCleanup>(v);
}

}  // namespace quibex
