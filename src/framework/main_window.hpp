#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <span>
#include <string_view>

#include "context/app_context.hpp"

namespace quibex {

// The web context of the main window: its data kept under `data_dir` (local storage survives
// restarts), the embedded front end served under the program's own origin, and, with
// `automation`, control by a WebDriver, which then drives the view that `*view` holds.
WebKitWebContext* create_web_context(const AppContext& context,
                                     const std::filesystem::path& data_dir, bool automation,
                                     WebKitWebView* const* view);

// The view, with `scripts` injected into the top frame of every page before its own scripts.
WebKitWebView* create_web_view(WebKitWebContext* web_context,
                               std::span<const std::string_view> scripts, bool automation);

// The GTK window holding `view`, shaped by `config`, with the default window icon; not shown.
GtkWidget* create_main_window(const WindowConfig& config, const WindowIcon& icon,
                              WebKitWebView* view);

// Loads the configured page of the program's own origin and shows the window as configured.
void open_main_window(GtkWidget* window, WebKitWebView* view, const WindowConfig& config);

}  // namespace quibex
