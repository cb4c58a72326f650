/*
 * Builds the main window in stages: a web context with its storage and custom scheme, a view in
 * that context with its startup scripts, and a GTK window around the view. The last stage loads
 * the start page and applies the configured window state. The context is created before the view,
 * so automation reaches the view through a pointer to the caller's variable, read only when a
 * WebDriver session asks for it.
 */
#include "framework/main_window.hpp"

#include <string>

#include "framework/asset_scheme.hpp"

namespace quibex {

namespace {

constexpr const char* kScheme = "quibex";
constexpr const char* kStartOrigin = "quibex://localhost/";

// What the automation session needs once a WebDriver connects.
struct AutomationTarget {
  // Both are borrowed: the context and the variable holding the view must outlive the web context,
  // whose signal connection owns this struct.
  const AppContext* context = nullptr;
  WebKitWebView* const* view = nullptr;
};

// Describes the program to the session and arranges for it to get the existing view when it asks
// for a new one.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* target = static_cast<AutomationTarget*>(data);
  const AppContext& context = *target->context;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context.config.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(context.package.version.major),
                                      static_cast<guint64>(context.package.version.minor),
                                      static_cast<guint64>(context.package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // `target` is lent to the session's handler; the connection on the web context still owns it.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return *static_cast<AutomationTarget*>(d)->view;
                   }),
                   target);
}

}  // namespace

WebKitWebContext* create_web_context(const AppContext& context,
                                     const std::filesystem::path& data_dir, bool automation,
                                     WebKitWebView* const* view) {
  // The paths are kept in named strings because the property call below takes plain C pointers
  // into them.
  std::string web_data = (data_dir / "webview").string();
  std::string web_cache = (data_dir / "webview" / "cache").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  // The web context holds its own reference to the data manager.
  g_object_unref(data_manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Pages of the scheme then count as a secure origin, like https, and requests to it may be made
  // under CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  register_asset_scheme(web_context, kScheme, context);

  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    // The target is tied to the connection and is deleted when the handler is disconnected.
    g_signal_connect_data(
        web_context, "automation-started", G_CALLBACK(on_automation_started),
        new AutomationTarget{&context, view},
        +[](gpointer data, GClosure*) { delete static_cast<AutomationTarget*>(data); },
        static_cast<GConnectFlags>(0));
  }
  return web_context;
}

// Returns the view with a floating reference, which create_main_window() passes to the window when
// it adds the view.
WebKitWebView* create_web_view(WebKitWebContext* web_context,
                               std::span<const std::string_view> scripts, bool automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (std::string_view source : scripts) {
    // The source is copied into a std::string because a string_view need not end in a null
    // character, which WebKit expects.
    WebKitUserScript* script =
        webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The web context and the automation flag can be set only at construction, hence g_object_new()
  // with properties.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                   content, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  // The interface is a flat page with a few CSS transitions: accelerated compositing gains it
  // nothing and costs a GL context and its buffers in the web process (some 75 MiB of PSS).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

GtkWidget* create_main_window(const WindowConfig& cfg, const WindowIcon& icon,
                              WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(cfg.width),
                              static_cast<int>(cfg.height));
  // One configured side is enough: a minimum width of 800 alone gives hints of 800 by 0, which
  // leaves the height without a configured minimum.
  if (cfg.min_width || cfg.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(cfg.min_width.value_or(0));
    hints.min_height = static_cast<int>(cfg.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), cfg.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), cfg.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), cfg.skip_taskbar);
  if (cfg.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  // The buffer must hold exactly four bytes a pixel, 4096 for a 32 by 32 icon; otherwise the
  // window keeps its default icon. The width test rules out an empty icon, whose sizes would match
  // at zero.
  if (icon.width > 0 && icon.rgba.size() == icon.width * icon.height * 4) {
    // The pixbuf refers to the icon's pixels without copying them and has no destroy function, so
    // `icon.rgba` must stay alive and unchanged while the window uses it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  return window;
}

// Maximizing and fullscreen are requested before the window is shown, so it can appear in that
// state at once.
void open_main_window(GtkWidget* window, WebKitWebView* view, const WindowConfig& cfg) {
  std::string start = std::string(kStartOrigin) + cfg.url;
  webkit_web_view_load_uri(view, start.c_str());
  if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (cfg.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  if (cfg.visible) gtk_widget_show_all(window);
  if (cfg.focus) gtk_window_present(GTK_WINDOW(window));
}

}  // namespace quibex
