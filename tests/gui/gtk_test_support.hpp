#pragma once

// Helpers for tests that drive real GTK windows under an X server.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace quibex::testing {

// Iterates the GTK loop until `done` holds (true) or `limit` passes (false).
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10000);
  }
  return true;
}

}  // namespace quibex::testing
