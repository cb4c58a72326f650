/*
 * Decides from the path's bytes alone; the file need not exist.
 */
#include "app/page_paths.hpp"

#include "support/unicode.hpp"

namespace quibex {

bool reaches_page_unchanged(std::string_view path) {
  return unicode::is_valid_utf8(path);
}

}  // namespace quibex
