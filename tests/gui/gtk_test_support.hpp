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

// The program's window: the top-level window that is not a dialog (null before it exists).
inline GtkWindow* program_window() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    auto* window = GTK_WINDOW(w->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && !GTK_IS_DIALOG(window) &&
        gtk_window_get_transient_for(window) == nullptr)
      found = window;
  }
  g_list_free(windows);
  return found;
}

}  // namespace quibex::testing
