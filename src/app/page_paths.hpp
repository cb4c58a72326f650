#pragma once

// Native paths on their way to the page. The page holds text as UTF-8 and hands a path back to
// the commands exactly as it received it, so only a path whose bytes are UTF-8 comes back naming
// the same file. Every place that gives the page paths it did not send itself (folder listings,
// drops, dialogs) keeps to this one rule.

#include <string_view>

namespace quibex {

// Whether the native path `path` reaches the page unchanged: its bytes are UTF-8. Any other
// path would arrive with U+FFFD in place of the bytes it cannot hold and, handed back, would name
// another file or none; such a path is left out of what the page is given.
bool reaches_page_unchanged(std::string_view path);

}  // namespace quibex
