#include "framework/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(NavigationPolicy, TheWindowStaysOnTheProgramsOwnPages) {
  using enum NavigationVerdict;
  struct Case {
    const char* url;
    bool link;
    bool new_window;
    NavigationVerdict verdict;
  } cases[] = {
      {"quibex://localhost/index.html", false, false, Allow},
      {"quibex://localhost/settings?tab=1#top", true, false, Allow},
      {"about:blank", false, false, Allow},
      {"about:srcdoc", false, false, Allow},
      {"https://example.org/docs", true, false, HandToSystem},
      {"mailto:a@example.org", true, false, HandToSystem},
      {"https://example.org/form", false, false, Refuse},  // a form or a script
      {"http://127.0.0.1:1420/", false, false, Refuse},
      {"quibex://localhost.evil/", false, false, Refuse},
      {"quibex://evil/index.html", true, false, HandToSystem},
      {"data:text/html,<p>x", false, false, Refuse},
      {"file:///etc/passwd", false, false, Refuse},
      {"about:blankx", false, false, Refuse},
      {"about:config", false, false, Refuse},
      {"", false, false, Refuse},
      // New windows never open in the program; a link asking for one is handed on.
      {"quibex://localhost/index.html", false, true, Refuse},
      {"about:blank", false, true, Refuse},
      {"https://example.org/", false, true, Refuse},
      {"https://example.org/", true, true, HandToSystem},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_navigation(c.url, c.link, c.new_window), c.verdict)
        << c.url << " link=" << c.link << " new_window=" << c.new_window;
}

}  // namespace
}  // namespace quibex
