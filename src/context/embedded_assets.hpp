#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quibex {

// One front-end file compiled into the executable, stored as a complete Brotli stream.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/…": "/" separators, one leading "/"
  std::span<const std::uint8_t> contents;  // Brotli-compressed
};

enum class HashKind { Script, Style };

// A content-security-policy source expression such as "'sha256-…='".
struct HashSource {
  HashKind kind = HashKind::Script;
  std::string_view text;
};

// The hash sources that apply to one page only (its inline scripts).
struct PageHashSources {
  std::string_view page;  // asset key of the page
  std::span<const HashSource> sources;
};

// The front end's files and the hash sources the policy needs. Both tables are sorted by path so
// lookups are exact-match binary searches.
struct EmbeddedAssets {
  std::span<const EmbeddedAsset> files;
  std::span<const HashSource> global_hashes;  // apply to every page
  std::span<const PageHashSources> page_hashes;
};

// The assets linked into this build; defined by the generated asset table.
EmbeddedAssets embedded_assets();

// Finds the file stored under `key` (exact match).
const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view key);

// The decompressed bytes of the file under `key`; nothing when it is absent or its stream does
// not decompress.
std::optional<std::vector<std::uint8_t>> asset_bytes(const EmbeddedAssets& assets,
                                                     std::string_view key);

// Decompresses one complete Brotli stream; nothing when it is not one.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

// The global sources followed by those of `page`.
std::vector<HashSource> hash_sources_for(const EmbeddedAssets& assets, std::string_view page);

// ---- Serving ----------------------------------------------------------------------------------

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The asset keys tried for a request path, in order: the path, the path + ".html", the path +
// "/index.html", and "/index.html". A trailing "/" is ignored and the path percent-decoded first.
std::vector<std::string> asset_candidates(std::string_view request_path);

// The media type sent with a file, from its name.
std::string_view mime_type_for(std::string_view key);

// Placeholders in a page that serving replaces with a fresh nonce, one per occurrence.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUIBEX_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUIBEX_STYLE_NONCE__";

// Builds a page's Content-Security-Policy header value from the configured policy: each nonce
// placeholder in `page` is replaced by a fresh number from `next_nonce`, whose 'nonce-N' source
// goes to script-src (style-src for style placeholders); the page's hash sources follow. A
// directive that receives anything receives 'self' first when it lacks it.
std::string page_policy(std::string_view policy, std::string& page,
                        std::span<const HashSource> hashes,
                        const std::function<std::uint64_t()>& next_nonce);

struct AssetResponse {
  std::string key;  // the asset finally served
  std::string mime_type;
  std::vector<std::uint8_t> body;     // decompressed, nonces filled in
  std::optional<std::string> policy;  // Content-Security-Policy header, pages only
};

// Answers one request of the window. Fails when no candidate names an asset that decompresses.
// An empty `policy` sends pages without a header.
std::optional<AssetResponse> serve_asset(const EmbeddedAssets& assets, std::string_view policy,
                                         std::string_view request_path,
                                         const std::function<std::uint64_t()>& next_nonce);

// A random 64-bit number from the operating system.
std::uint64_t random_nonce();

}  // namespace quibex
