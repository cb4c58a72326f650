#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace quibex {

enum class NavigationVerdict {
  Allow,         // the program's own page (or an empty document, which loads nothing)
  Refuse,        // stays where it is
  HandToSystem,  // refused here; a clicked link goes to the system's handler instead
};

// How the main window answers a navigation to `url`. It stays on the program's own origin: any
// other page, and every new window, is refused; a clicked link to elsewhere is handed on.
NavigationVerdict judge_navigation(std::string_view url, bool link_click, bool new_window);

// Applies judge_navigation() in the view's navigation policy. `open_link` receives the links
// handed on, on the GTK thread; it decides whether they may be opened.
void guard_navigation(WebKitWebView* view, std::function<void(const std::string& url)> open_link);

}  // namespace quibex
