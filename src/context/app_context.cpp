/*
 * Builds the context the program starts from: product constants, one main window, the
 * content-security policy, the parsed version, the default icon, the command access list and the
 * embedded assets. build_app_context drives the work and passes the development address and the
 * version through parse_url and parse_semver. Those parsers report failure as a text, and the
 * first failure ends assembly, so a caller gets either a finished context or a message. Nothing
 * here keeps state between calls.
 */
#include "context/app_context.hpp"

#include <charconv>

#include "context/window_icon.hpp"

#ifndef QUIBEX_METRICS_ORIGIN
// A build may define its own value. The text goes unchanged into the connect-src list, so a space
// or semicolon in it would alter the policy.
#define QUIBEX_METRICS_ORIGIN "https://quibex.example.com"
#endif

namespace quibex {

namespace {

// Origin under which the window's asset scheme serves the front end and its local files.
constexpr std::string_view kAssetOrigin = "quibex://localhost";

// Accepts decimal digits only, and all of the text must be consumed: "12a" fails although
// from_chars reads the 12. An empty text, a value beyond 64 bits and a leading zero as in "01"
// fail too, while "0" alone passes.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text,
                                                       std::string_view what) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      (text.size() > 1 && text[0] == '0')) {
    return std::unexpected("invalid " + std::string(what) + " '" + std::string(text) + "'");
  }
  return value;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 960;
  w.height = 680;
  w.min_width = 680;
  w.min_height = 520;
  w.center = true;
  return w;
}

}  // namespace

std::string_view metrics_origin() {
  return QUIBEX_METRICS_ORIGIN;
}

// script-src has no 'unsafe-inline', so an inline script needs a nonce or hash source, which
// page_policy adds to this text when a page is served.
std::string content_security_policy() {
  std::string csp;
  csp += "default-src 'self'; ";
  csp += "script-src 'self'; ";
  csp += "style-src 'self' 'unsafe-inline'; ";
  csp += "img-src 'self' data: blob: asset: ";
  csp += kAssetOrigin;
  csp += "; connect-src 'self' ipc: ";
  csp += kAssetOrigin;
  csp += ' ';
  csp += metrics_origin();
  // No form of the page may send its data anywhere, and no other page may frame the program.
  csp += "; form-action 'none'; frame-ancestors 'none'";
  return csp;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // Build metadata is cut off before the pre-release because it may hold a dash itself:
  // "1.2.3+a-b" has build "a-b" and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (v.build.empty())
      return std::unexpected("empty build metadata in '" + std::string(text) + "'");
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (v.pre_release.empty())
      return std::unexpected("empty pre-release in '" + std::string(text) + "'");
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::unexpected("invalid version '" + std::string(text) + "'");
    auto n = parse_number(rest.substr(0, dot), "version number");
    if (!n) return std::unexpected(n.error());
    *parts[i] = *n;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

std::string format_semver(const SemVer& v) {
  std::string text =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  Url url;
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return std::unexpected("relative URL without a base");
  url.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  // Without a slash, substr(0, npos) takes all the remaining text as the authority, and the path
  // becomes "/".
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // "localhost:1420" splits into host "localhost" and port 1420. Without a colon the port keeps
  // its default of 0.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    auto port = parse_number(authority.substr(colon + 1), "port");
    // parse_number admits 64-bit values, so the range is checked before the cast to 16 bits could
    // drop the upper ones.
    if (!port || *port > 65535) return std::unexpected("invalid port number");
    url.port = static_cast<std::uint16_t>(*port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::unexpected("empty host");
  url.host = std::string(authority);
  return url;
}

std::expected<AppContext, std::string> build_app_context(EmbeddedAssets assets) {
  AppContext ctx;
  ctx.config.product_name = std::string(kProductName);
  ctx.config.version = std::string(kProductVersion);
  ctx.config.identifier = std::string(kIdentifier);
  ctx.config.windows.push_back(main_window());
  ctx.config.content_security_policy = content_security_policy();
  auto dev_url = parse_url("http://localhost:1420/");
  if (!dev_url) return std::unexpected("invalid development server address: " + dev_url.error());
  ctx.config.dev_url = *dev_url;
  ctx.config.frontend_dist = "../build";
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                             "icons/icon.icns", "icons/icon.ico"};
  ctx.config.bundle_licence_file = "../../LICENSE";
  // EmbeddedAssets holds only spans, so this copies the views and not the file data; the tables
  // behind them must outlive the context.
  ctx.assets = std::make_unique<EmbeddedAssets>(assets);

  auto version = parse_semver(kProductVersion);
  if (!version) return std::unexpected("invalid package version: " + version.error());
  ctx.package = PackageInfo{.name = std::string(kProductName),
                            .version = *version,
                            .authors = "Tolvendirk",
                            .description = std::string(kProductName),
                            .crate_name = "quibex"};
  ctx.default_window_icon = default_window_icon();
  ctx.access_list = build_access_list();
  return ctx;
}

}  // namespace quibex
