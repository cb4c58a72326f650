#include "app/supported_extensions.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace quibex {

std::vector<std::string> supported_extensions() {
  return {kSupportedExtensions.begin(), kSupportedExtensions.end()};
}

std::optional<std::string_view> final_component(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty()) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    const auto slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == ".") {
      // "dir/." names "dir"; a lone "." names nothing.
      if (slash == std::string_view::npos) return std::nullopt;
      rest = rest.substr(0, slash);
      continue;
    }
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

std::optional<std::string_view> path_extension(std::string_view path) {
  const auto name = final_component(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

bool has_supported_extension(std::string_view path, const std::vector<std::string>& extensions) {
  const auto ext = path_extension(path);
  if (!ext) return false;
  const std::string lowered = unicode::to_lower(unicode::lossy_utf8(*ext));
  return std::find(extensions.begin(), extensions.end(), lowered) != extensions.end();
}

}  // namespace quibex
