#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/product.hpp"
#include "context/access_control.hpp"
#include "context/embedded_assets.hpp"

namespace quibex {

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
};

struct Url {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const SemVer&) const = default;
};

struct ContextConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  Url dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::string bundle_licence_file;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // rows from the top, refers to read-only program data
};

// Everything the window layer needs to start the program; assembled once, then immutable.
struct AppContext {
  ContextConfig config;
  PackageInfo package;
  std::optional<WindowIcon> app_icon;
  WindowIcon default_window_icon;
  CommandAccessList access_list;
  std::unique_ptr<EmbeddedAssets> assets;
};

// The origin of the product's own web service (usage metrics); a build setting shared with the
// front end.
std::string_view metrics_origin();

// The content-security policy text, before serving adds the page's hash sources.
std::string content_security_policy();

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
std::expected<SemVer, std::string> parse_semver(std::string_view text);
// Writes a version back in that form.
std::string format_semver(const SemVer& version);
// Parses "scheme://host[:port]/path".
std::expected<Url, std::string> parse_url(std::string_view text);

// Assembles the application context from compiled-in constants and the embedded assets.
std::expected<AppContext, std::string> build_app_context(EmbeddedAssets assets);

}  // namespace quibex
