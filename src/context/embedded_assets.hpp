#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quibex {

// One front-end file compiled into the executable.
struct EmbeddedAsset {
  std::string_view path;                   // "/index.html", "/_app/..."
  std::span<const std::uint8_t> contents;  // as stored (see `compressed`)
  bool compressed = false;                 // Brotli-compressed when true
};

// The front end's files and the hash sources the policy needs to admit its inline scripts.
struct EmbeddedAssets {
  std::span<const EmbeddedAsset> files;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'"
  std::span<const std::string_view> style_hashes;
};

// The assets linked into this build (empty in builds without a front end).
EmbeddedAssets embedded_assets();

}  // namespace quibex
