/*
 * Tests how a request path becomes a response from the compressed asset table. A path is decoded
 * and turned into a list of candidate keys, the first usable asset is decompressed, and HTML pages
 * also get a security policy whose nonces match those written into the page. The Fixture builds a
 * small table with real Brotli streams, one of them damaged. Nonces come from a caller-supplied
 * function, which lets the tests predict them.
 */
#include "context/embedded_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace quibex {
namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
  // `size` goes in as the buffer's capacity and comes back as the number of bytes written, hence
  // the resize below.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small asset table built the way the generated one is: sorted keys, Brotli streams.
struct Fixture {
  // push_back on a deque leaves existing elements in place, so whatever refers to an earlier
  // stream stays valid while more are added.
  std::deque<std::vector<std::uint8_t>> streams;
  std::vector<EmbeddedAsset> files;
  std::vector<HashSource> globals = {{HashKind::Script, "'sha256-global1'"},
                                     {HashKind::Script, "'sha256-global2'"}};
  // Belongs to the index page alone, whereas `globals` go to every page.
  std::vector<HashSource> index_own = {{HashKind::Script, "'sha256-inline'"}};
  std::vector<PageHashSources> pages;
  std::vector<std::uint8_t> truncated;

  Fixture() {
    // Keys are added in byte order, and their positions matter: index 4 is "/broken.js", damaged
    // below, and index 6 is "/index.html", which a later test erases. A new key has to sort into
    // place, and these numbers then have to follow.
    add("/about.html", "<p>about</p>");
    add("/assets/app.js", "console.log(1)");
    add("/assets/font.WOFF2", "font");
    add("/assets/style.css", "body{}");
    add("/broken.js", "");
    add("/docs/index.html", "<p>docs</p>");
    add("/index.html", "<script nonce=\"__QUIBEX_SCRIPT_NONCE__\">a</script><b>index</b>");
    add("/name with space.txt", "spaced");
    // A stream cut short must count as absent.
    auto good = brotli(std::string(4000, 'x') + "tail-that-does-not-repeat-0123456789");
    // With half of its bytes gone the stream never reaches its end marker, so decoding fails.
    truncated.assign(good.begin(), good.begin() + good.size() / 2);
    files[4].contents = truncated;
    pages.push_back({"/index.html", index_own});
  }
  void add(std::string_view key, std::string_view text) {
    streams.push_back(brotli(text));
    files.push_back({key, streams.back()});
  }
  EmbeddedAssets assets() const { return {files, globals, pages}; }
};

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(AssetPaths, CandidatesFollowTheFallbackOrder) {
  struct Case {
    const char* request;
    std::vector<std::string> keys;
  } cases[] = {
      {"/", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
      {"", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
      {"/settings", {"/settings", "/settings.html", "/settings/index.html", "/index.html"}},
      {"/docs/", {"/docs", "/docs.html", "/docs/index.html", "/index.html"}},
      {"index.html", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
      {"/a%20b%2Fc", {"/a b/c", "/a b/c.html", "/a b/c/index.html", "/index.html"}},
  };
  // An empty path stands for the index, a missing leading "/" is added and a trailing one dropped.
  // The key is then tried as it is, with ".html", with "/index.html", and last as the index page.
  // Repeats are kept, so "/" lists "/index.html" twice.
  for (const auto& c : cases) EXPECT_EQ(asset_candidates(c.request), c.keys) << c.request;
}

TEST(AssetPaths, PercentDecoding) {
  // Hex digits may be of either case; the last three escapes are the bytes of one UTF-8 character.
  EXPECT_EQ(percent_decode("%41%62%e4%B8%AD"), "Ab\xe4\xb8\xad");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // Escapes with bad digits or cut short stay as they are, and "+" is not turned into a space.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
}

TEST(AssetServing, ResolvesDecodesAndFallsBack) {
  Fixture f;
  auto assets = f.assets();
  auto nonce = [] { return std::uint64_t{7}; };
  struct Case {
    const char* request;
    const char* key;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},    // names no asset
      {"/about", "/about.html", "text/html"},       // ".html" appended
      {"/docs/", "/docs/index.html", "text/html"},  // "/index.html" appended
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/style.css/", "/assets/style.css", "text/css"},  // trailing "/" ignored
      {"/assets/font.WOFF2", "/assets/font.WOFF2", "font/woff2"},
      {"/name%20with%20space.txt", "/name with space.txt", "text/plain"},
      {"/ASSETS/app.js", "/index.html", "text/html"},  // matched exactly, case included
      {"/broken.js", "/index.html", "text/html"},      // undecodable stream counts as absent
  };
  for (const auto& c : cases) {
    auto response = serve_asset(assets, "default-src 'self'", c.request, nonce);
    ASSERT_TRUE(response.has_value()) << c.request;
    EXPECT_EQ(response->key, c.key) << c.request;
    EXPECT_EQ(response->mime_type, c.mime) << c.request;
    // The key that was found decides, not the request: "/settings" ends up at the index page and
    // so carries a policy.
    EXPECT_EQ(response->policy.has_value(), std::string_view(c.key).ends_with(".html"))
        << c.request;
  }
  EXPECT_EQ(text_of(serve_asset(assets, "", "/assets/app.js", nonce)->body), "console.log(1)");
  EXPECT_FALSE(serve_asset(assets, "", "/index.html", nonce)->policy.has_value())
      << "no policy configured, no header";

  Fixture without_index;
  // Removes "/index.html", the last candidate of every request, so that an unknown path has
  // nothing left to fall back on.
  without_index.files.erase(without_index.files.begin() + 6);
  EXPECT_FALSE(serve_asset(without_index.assets(), "", "/nothing", nonce).has_value());
}

TEST(AssetServing, PagePolicyCarriesNoncesThenHashes) {
  Fixture f;
  // Incremented before use, so the first nonce is 42.
  std::uint64_t next = 41;
  auto response =
      serve_asset(f.assets(),
                  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                  "img-src 'self' data:",
                  "/", [&] { return ++next; });
  ASSERT_TRUE(response.has_value());
  // Added sources follow the existing ones: nonce, global hashes, then the page's own. style-src
  // stays as it was because the page has neither a style placeholder nor a style hash.
  EXPECT_EQ(*response->policy,
            "default-src 'self'; script-src 'self' 'nonce-42' 'sha256-global1' 'sha256-global2' "
            "'sha256-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  // The body must carry the same nonce as the policy, or the browser would block the script.
  EXPECT_EQ(text_of(response->body), "<script nonce=\"42\">a</script><b>index</b>");

  // A page without its own sources gets the global ones only.
  auto about = serve_asset(f.assets(), "script-src 'self'", "/about.html", [] { return 1ull; });
  // No nonce here, since this page has no placeholder.
  EXPECT_EQ(*about->policy, "script-src 'self' 'sha256-global1' 'sha256-global2'");
}

TEST(AssetServing, PolicyDirectivesGainSelfAndStyleSources) {
  std::string page =
      "<style nonce=__QUIBEX_STYLE_NONCE__></style><style nonce=__QUIBEX_STYLE_NONCE__>";
  std::vector<HashSource> hashes = {{HashKind::Style, "'sha256-s'"},
                                    {HashKind::Script, "'sha256-j'"}};
  std::uint64_t n = 0;
  // Each placeholder gets its own nonce, and hashes go to the directive of their kind. style-src
  // has no 'self' and gains it in front; script-src is missing and is added with 'self', not with
  // the 'none' of default-src.
  auto policy = page_policy("default-src 'none';style-src 'unsafe-inline'", page, hashes,
                            [&] { return ++n; });
  EXPECT_EQ(policy,
            "default-src 'none'; style-src 'self' 'unsafe-inline' 'nonce-1' 'nonce-2' 'sha256-s'; "
            "script-src 'self' 'sha256-j'");
  // page_policy rewrites the page it is given, so it has to run before the body is sent.
  EXPECT_EQ(page, "<style nonce=1></style><style nonce=2>");

  std::string plain = "<p>";
  // With no placeholders and no hashes the policy comes back unchanged.
  EXPECT_EQ(page_policy("default-src 'self'; script-src 'self'", plain, {}, [] { return 0ull; }),
            "default-src 'self'; script-src 'self'");
}

TEST(AssetServing, MimeTypes) {
  struct Case {
    const char* key;
    const char* mime;
  } cases[] = {{"/index.html", "text/html"},
               {"/a.mjs", "text/javascript"},
               {"/a.json", "application/json"},
               {"/a.svg", "image/svg+xml"},
               {"/a.png", "image/png"},
               {"/a.woff", "font/woff"},
               {"/a.ttf", "font/ttf"},
               {"/a.ico", "image/x-icon"},
               {"/LICENSE", "application/octet-stream"},
               {"/dir.js/file", "application/octet-stream"}};
  // Only the last path segment counts: "/dir.js/file" has no extension of its own and gets the
  // same general type as "/LICENSE".
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.key), c.mime) << c.key;
}

}  // namespace
}  // namespace quibex
