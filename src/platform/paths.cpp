/*
 * Locates the per-user data folder and the executable's folder, and turns text into paths and
 * paths into URIs. The folder lookups return an error text on failure and do not check that the
 * data folder exists.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace quibex::platform {

namespace {

std::expected<std::filesystem::path, std::string> home_dir() {
  // A relative or empty HOME is skipped, as it would depend on the current directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // The entry lives in static storage that later calls may overwrite, so its folder is copied at
  // once.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return std::filesystem::path(pw->pw_dir);
  return std::unexpected(std::string("could not determine the home folder"));
}

}  // namespace

// `identifier` must be relative: joining an absolute one would discard the base folder.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
  // The XDG base-directory rules are the platform's own convention for where per-user data goes.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
    return std::filesystem::path(data) / identifier;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share" / identifier;
}

std::expected<std::filesystem::path, std::string> resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("could not resolve the executable path: " + ec.message());
  return exe.parent_path();
}

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  // System calls stop at the first NUL, so such text would name a different, shorter path.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::filesystem::path(text);
}

std::string file_uri(const std::filesystem::path& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : absolute_path.native()) {
    // Unsigned, so that bytes above 0x7F index kHex correctly: 0xC3 becomes %C3.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0x0F];
    }
  }
  return uri;
}

}  // namespace quibex::platform
