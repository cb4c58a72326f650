#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace quibex::platform {

namespace {

std::expected<std::filesystem::path, std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return std::filesystem::path(pw->pw_dir);
  return std::unexpected(std::string("could not determine the home folder"));
}

}  // namespace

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

}  // namespace quibex::platform
