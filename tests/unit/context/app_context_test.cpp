/*
 * Checks the fixed values the program is built with: identity, version, main window, icon and
 * content security policy. It also tests the two parsers for version numbers and addresses on
 * accepted and rejected input. The expected values are written out, so a deliberate change to the
 * configuration has to be repeated here.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include "context/embedded_assets.hpp"

namespace quibex {
namespace {

TEST(AppContext, CarriesTheProgramsIdentityAndWindow) {
  // An empty asset table is enough, since building the context does not require an index page.
  auto ctx = build_app_context(EmbeddedAssets{});
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  EXPECT_EQ(ctx->config.product_name, "Quibex");
  EXPECT_EQ(ctx->config.identifier, "com.wexo.quibex");
  EXPECT_EQ(ctx->config.identifier.size(), 15u);
  EXPECT_EQ(ctx->config.version, "0.2.1");
  EXPECT_EQ(ctx->package.version, (SemVer{0, 2, 1, "", ""}));
  EXPECT_EQ(ctx->package.authors, "Tolvendirk");
  EXPECT_EQ(ctx->config.dev_url.port, 1420);

  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const WindowConfig& w = ctx->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quibex");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 960);
  EXPECT_EQ(w.height, 680);
  EXPECT_EQ(w.min_width, 680);
  EXPECT_EQ(w.min_height, 520);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.incognito);

  EXPECT_EQ(ctx->default_window_icon.width, 32u);
  // 32 pixels of 4 bytes make 128 bytes a row, so 4096 bytes are 32 rows: a square icon.
  EXPECT_EQ(ctx->default_window_icon.rgba.size(), 4096u);
  ASSERT_NE(ctx->assets, nullptr);
}

TEST(AppContext, PolicyConnectsToTheMetricsOriginAndSendsNoFormsNorIsFramed) {
  std::string csp = content_security_policy();
  EXPECT_TRUE(
      csp.starts_with("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                      "img-src 'self' data: blob: asset: "));
  // The full text is compared, with the metrics origin inserted from its own function so that the
  // address is not repeated here.
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: asset: quibex://localhost; "
            "connect-src 'self' ipc: quibex://localhost " +
                std::string(metrics_origin()) + "; form-action 'none'; frame-ancestors 'none'");
  EXPECT_TRUE(metrics_origin().starts_with("https://"));
}

TEST(SemVerAndUrl, ParseAndReject) {
  EXPECT_EQ(parse_semver("1.20.3-rc.1+b5"), (SemVer{1, 20, 3, "rc.1", "b5"}));
  // Among these, "01.2.3" fails for its leading zero and "1.2.3-" for its empty pre-release part.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "-1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
  auto url = parse_url("http://localhost:1420/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->path, "/");
  // In turn: no "//" after the scheme, an empty host, a port above 65535 and a port that is not a
  // number.
  for (const char* bad : {"localhost:1420", "http://:80/", "http://h:99999/", "http://h:x/"}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quibex
