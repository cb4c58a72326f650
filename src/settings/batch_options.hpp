#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "support/strict_json.hpp"

namespace quibex {

// The clean-up a batch runs on every converted file (argument `cleanup`).
struct CleanupOptions {
  std::string method;                           // "none", "rules", "ai"; not checked here
  std::unordered_map<std::string, bool> rules;  // rule key -> on; order not kept

  bool operator==(const CleanupOptions&) const = default;
};

inline auto describe_record(strict_json::type_tag<CleanupOptions>) {
  using namespace strict_json;
  return record<CleanupOptions>("CleanupOptions", required("method", &CleanupOptions::method),
                                defaulted("rules", &CleanupOptions::rules));
}

// The knowledge-package recipe of a batch (argument `ragSettings`). No defaults of its own; the
// batch normalises the numbers at use.
struct RagSettings {
  std::uint32_t chunk_size = 0;
  std::uint32_t chunk_overlap = 0;
  std::string chunk_strategy;
  bool include_manifest = false;

  bool operator==(const RagSettings&) const = default;
};

inline auto describe_record(strict_json::type_tag<RagSettings>) {
  using namespace strict_json;
  return record<RagSettings>("RagSettings", required("chunkSize", &RagSettings::chunk_size),
                             required("chunkOverlap", &RagSettings::chunk_overlap),
                             required("chunkStrategy", &RagSettings::chunk_strategy),
                             required("includeManifest", &RagSettings::include_manifest));
}

}  // namespace quibex
