/*
 * Finds a path's extension and looks it up in a list. The path is cut to its final component, that
 * name to the part after its last dot, and the result is lowered before matching. When a step
 * finds nothing, the later ones report no extension. The views handed back point into the caller's
 * text and must not outlive it.
 */
#include "app/supported_extensions.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace quibex {

std::vector<std::string> supported_extensions() {
  return {kSupportedExtensions.begin(), kSupportedExtensions.end()};
}

std::optional<std::string_view> final_component(std::string_view path, NameSyntax syntax) {
  const std::string_view separators = syntax == NameSyntax::stored ? "/\\" : "/";
  auto last_of = [&](std::string_view text) {
    const auto cut = text.find_last_of(separators);
    return cut == std::string_view::npos ? text : text.substr(cut + 1);
  };
  if (syntax == NameSyntax::stored) return last_of(path);
  std::string_view rest = path;
  while (!rest.empty()) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    const std::string_view last = last_of(rest);
    if (last == ".") {
      // "dir/." names "dir"; a lone "." names nothing.
      if (last.size() == rest.size()) return std::nullopt;
      // Drops the "/." and goes round again, since more slashes may now be trailing: "a/b/./"
      // becomes "a/b/.", then "a/b", which gives "b".
      rest.remove_suffix(2);
      continue;
    }
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

std::optional<std::string_view> name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot marks no extension: ".profile" has none, while "a.tar.gz" has "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string_view> path_extension(std::string_view path) {
  const auto name = final_component(path);
  if (!name) return std::nullopt;
  return name_extension(*name);
}

std::string lowered_extension(std::string_view path) {
  const auto ext = path_extension(path);
  if (!ext) return {};
  return unicode::to_lower(unicode::lossy_utf8(*ext));
}

// Only `ext` is lowered, so the entries of `extensions` must be lower case already.
bool is_listed_extension(std::string_view ext, const std::vector<std::string>& extensions) {
  // Nearly every extension is short ASCII text, which the full case mapping maps byte by byte:
  // that one is lowered in place, without allocating.
  char lowered[16];
  // Bounds the writes to the buffer; the loop stops after the first non-ASCII byte, and the partly
  // filled buffer is then ignored.
  bool ascii = ext.size() <= sizeof lowered;
  for (std::size_t i = 0; ascii && i < ext.size(); ++i) {
    ascii = static_cast<unsigned char>(ext[i]) < 0x80;
    lowered[i] = unicode::ascii_lower(ext[i]);
  }
  if (ascii) {
    const std::string_view key(lowered, ext.size());
    return std::find(extensions.begin(), extensions.end(), key) != extensions.end();
  }
  const std::string key = unicode::to_lower(unicode::lossy_utf8(ext));
  return std::find(extensions.begin(), extensions.end(), key) != extensions.end();
}

bool has_supported_extension(std::string_view path, const std::vector<std::string>& extensions) {
  const auto ext = path_extension(path);
  return ext && is_listed_extension(*ext, extensions);
}

}  // namespace quibex
