/*
 * Answers the window's requests from Brotli-compressed files held in memory. serve_asset turns a
 * request path into candidate keys, looks each up by binary search and returns the first that
 * decompresses. For an HTML page it also fills in nonces and builds the matching policy header, so
 * body and policy from one call belong together and must not be mixed with those of another.
 * Nothing is cached: each request decompresses its file again. The tables are only viewed, never
 * owned, and must stay sorted by key.
 */
#include "context/embedded_assets.hpp"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "support/unicode.hpp"

namespace quibex {

namespace {

// Needs the table in ascending byte order of its keys; in an unsorted one, lower_bound can miss an
// entry that is there. The result points into the table's own storage, and is null when the key is
// absent. Among equal keys the first wins.
template <typename Table, typename Key>
auto* find_sorted(const Table& table, std::string_view key, Key key_of) {
  auto it =
      std::lower_bound(table.begin(), table.end(), key,
                       [&](const auto& entry, std::string_view k) { return key_of(entry) < k; });
  return (it != table.end() && key_of(*it) == key) ? &*it : nullptr;
}

// Gives -1 for a character that is no hex digit, which percent_decode takes as "leave the escape
// alone".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every occurrence of `placeholder` with a fresh nonce; returns the nonces used.
std::vector<std::uint64_t> fill_nonces(std::string& page, std::string_view placeholder,
                                       const std::function<std::uint64_t()>& next_nonce) {
  std::vector<std::uint64_t> used;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    std::uint64_t nonce = next_nonce();
    std::string text = std::to_string(nonce);
    page.replace(at, placeholder.size(), text);
    // Continues after the inserted digits, so the search never rereads its own output.
    at += text.size();
    used.push_back(nonce);
  }
  return used;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Adds to one directive the nonces, then the hashes of the given kind. With nonce 7 and one script
// hash, "script-src 'self'" becomes "script-src 'self' 'nonce-7' 'sha256-…'". If the directive
// occurs twice in the policy, the first is extended, which is also the one browsers obey.
void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::uint64_t>& nonces, std::span<const HashSource> hashes,
                 HashKind kind) {
  std::vector<std::string> extra;
  for (auto nonce : nonces) extra.push_back("'nonce-" + std::to_string(nonce) + "'");
  for (const auto& hash : hashes)
    if (hash.kind == kind) extra.emplace_back(hash.text);
  // With nothing to add, the directive is neither changed nor created, so a page without nonces or
  // hashes keeps the configured rules.
  if (extra.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end())
    it = directives.insert(directives.end(), Directive{std::string(name), {}});
  // A newly created directive replaces default-src for its kind of content. Without 'self' the
  // page's own script or style files would then be blocked.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.insert(it->sources.begin(), "'self'");
  it->sources.insert(it->sources.end(), extra.begin(), extra.end());
}

}  // namespace

const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view key) {
  return find_sorted(assets.files, key, [](const EmbeddedAsset& a) { return a.path; });
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(std::max<std::size_t>(stored.size(), 64));
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::array<std::uint8_t, 16384> chunk{};
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round empties the decoder into a fresh chunk. next_out marks the end of what was written,
  // so only those bytes are appended. A truncated or empty stream asks for more input, which ends
  // the loop without success.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  }
  // A stream must end exactly where the stored bytes end.
  bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> asset_bytes(const EmbeddedAssets& assets,
                                                     std::string_view key) {
  const EmbeddedAsset* asset = find_asset(assets, key);
  if (asset == nullptr) return std::nullopt;
  // A damaged stream gives the same empty result as an absent key, so serve_asset moves on to its
  // next candidate in both cases.
  return brotli_decompress(asset->contents);
}

std::vector<HashSource> hash_sources_for(const EmbeddedAssets& assets, std::string_view page) {
  std::vector<HashSource> out(assets.global_hashes.begin(), assets.global_hashes.end());
  if (const auto* own =
          find_sorted(assets.page_hashes, page, [](const PageHashSources& p) { return p.page; }))
    out.insert(out.end(), own->sources.begin(), own->sources.end());
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a closing "%4" is copied as it stands. Decoded
    // output is not read again: "%2520" becomes "%20", not a blank.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// "/docs/" yields "/docs", "/docs.html", "/docs/index.html" and "/index.html", while "/" starts
// with "/index.html". The last entry lets an address that names no file open the start page. Only
// one trailing slash is dropped, and before decoding, so a final "%2F" still counts as part of the
// path.
std::vector<std::string> asset_candidates(std::string_view request_path) {
  std::string_view raw = request_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  return {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain"},
      {".md", "text/markdown"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  };
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // No suffix in the table is the ending of another, so the order of the rows does not affect the
  // result.
  for (const auto& [suffix, type] : kTypes)
    if (unicode::ends_with_ascii_ci(name, suffix)) return type;
  return "application/octet-stream";
}

std::string page_policy(std::string_view policy, std::string& page,
                        std::span<const HashSource> hashes,
                        const std::function<std::uint64_t()>& next_nonce) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  // A start equal to the size is still allowed; it gives one empty part, which is skipped, and
  // then moves past the end.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = unicode::trim_blanks(policy.substr(start, end - start));
    if (!part.empty()) {
      Directive d;
      std::size_t at = 0;
      while (at < part.size()) {
        auto space = part.find_first_of(" \t", at);
        if (space == std::string_view::npos) space = part.size();
        // Two blanks in a row give an empty token here, which must not be taken for a name or a
        // source.
        if (space > at) {
          std::string token(part.substr(at, space - at));
          if (d.name.empty())
            d.name = std::move(token);
          else
            d.sources.push_back(std::move(token));
        }
        at = space + 1;
      }
      directives.push_back(std::move(d));
    }
    start = end + 1;
  }

  // The placeholders are replaced in the caller's page, so that changed text must be what is sent
  // with the returned policy; the original would carry no valid nonces.
  auto script_nonces = fill_nonces(page, kScriptNoncePlaceholder, next_nonce);
  auto style_nonces = fill_nonces(page, kStyleNoncePlaceholder, next_nonce);
  add_sources(directives, "script-src", script_nonces, hashes, HashKind::Script);
  add_sources(directives, "style-src", style_nonces, hashes, HashKind::Style);

  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

std::optional<AssetResponse> serve_asset(const EmbeddedAssets& assets, std::string_view policy,
                                         std::string_view request_path,
                                         const std::function<std::uint64_t()>& next_nonce) {
  for (const auto& key : asset_candidates(request_path)) {
    auto bytes = asset_bytes(assets, key);
    if (!bytes) continue;
    AssetResponse response{
        .key = key, .mime_type = std::string(mime_type_for(key)), .body = std::move(*bytes)};
    if (key.ends_with(".html") && !policy.empty()) {
      std::string page(response.body.begin(), response.body.end());
      // The hashes are looked up by the key being served, not by the requested path: a request
      // that falls back to "/index.html" gets that page's hashes.
      response.policy = page_policy(policy, page, hash_sources_for(assets, key), next_nonce);
      response.body.assign(page.begin(), page.end());
    }
    return response;
  }
  return std::nullopt;
}

std::uint64_t random_nonce() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  std::random_device device;
  // Two draws form the upper and lower halves. The cast comes first because shifting a 32-bit
  // value by 32 is undefined.
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

}  // namespace quibex
