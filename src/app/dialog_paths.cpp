#include "app/dialog_paths.hpp"

#include "app/page_paths.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A dialog entry as a local path: a path as it is, a file URL of this machine decoded, anything
// else (another host, another scheme) none.
std::optional<std::string> local_path_of(const std::string& entry) {
  constexpr std::string_view kScheme = "file://";
  if (!entry.starts_with(kScheme)) return entry;
  std::string_view rest = std::string_view(entry).substr(kScheme.size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
        hex_value(rest[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2])));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  return path;
}

// Whether `text` starts with a URL scheme and "://".
bool has_url_scheme(std::string_view text) {
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(text[0])) return false;
  for (char c : text.substr(1, colon - 1)) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::string> dialog_location_path(const fs::path& location) {
  const std::string& text = location.native();
  if (!has_url_scheme(text)) return location;
  if (auto path = text.starts_with("file://") ? local_path_of(text) : std::nullopt) {
    return fs::path(*path);
  }
  return std::unexpected("the location " + unicode::lossy_utf8(text) +
                         " is not a file on this machine");
}

std::expected<std::optional<std::string>, std::string> picked_path(const DialogResult& result) {
  if (!result) return std::unexpected("Dialog error: " + result.error());
  if (!*result || (*result)->empty()) return std::optional<std::string>();
  auto path = local_path_of((*result)->front().native());
  // A path the page cannot hold unchanged would come back naming another file: none is picked.
  if (!path || !reaches_page_unchanged(*path)) return std::optional<std::string>();
  return path;
}

}  // namespace quibex
