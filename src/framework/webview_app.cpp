#include "framework/webview_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <utility>

#include "framework/asset_scheme.hpp"
#include "framework/bridge_script.hpp"
#include "platform/paths.hpp"
#include "support/runtime.hpp"

namespace quibex {

namespace {

constexpr const char* kScheme = "quibex";
constexpr const char* kStartOrigin = "quibex://localhost/";

// Runs `fn` on the GTK main thread (at once when already there).
void run_on_main_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A JSON string literal usable inside a script.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

struct WebviewApp::Impl {
  AppContext context;
  StateRegistry state;
  std::vector<std::string> plugins;
  CommandHandler handler;
  WebviewOptions options;
  Runtime runtime{0};
  WebviewApp* self = nullptr;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  RunEventHandler on_event;
  bool exiting = false;

  void notify(RunEvent event) {
    if (on_event) on_event(*self, event);
  }

  void begin_exit() {
    if (exiting) return;
    exiting = true;
    notify(RunEvent::ExitRequested);
    gtk_main_quit();
  }

  void evaluate(std::string script) {
    run_on_main_thread([this, script = std::move(script)] {
      if (view == nullptr) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void on_message(const std::string& text) {
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer() ||
        !message.contains("cmd") || !message["cmd"].is_string() || !message.contains("args") ||
        !message["args"].is_string()) {
      return;  // not a bridge call
    }
    auto id = message["id"].get<std::int64_t>();
    auto name = message["cmd"].get<std::string>();
    auto args = message["args"].get<std::string>();
    CommandReply reply = [this, id](CommandResult result) {
      std::string script = "window.__QUIBEX_INTERNALS__.reply(" + std::to_string(id) + ",";
      if (result) {
        script += "true," + (result->empty() ? std::string("null") : *result) + ")";
      } else {
        script += "false," + js_string(result.error()) + ")";
      }
      evaluate(std::move(script));
    };
    if (!handler) {
      reply(std::unexpected("Command " + name + " not found"));
      return;
    }
    handler(*self, std::move(name), std::move(args), std::move(reply));
  }

  std::expected<void, std::string> create_window();
};

std::expected<void, std::string> WebviewApp::Impl::create_window() {
  if (context.config.windows.empty()) return std::unexpected(std::string("no window configured"));
  const WindowConfig& cfg = context.config.windows.front();

  // Local storage must survive restarts: keep the web view's data under the app-data folder.
  auto data_dir = self->app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  std::string web_data = (*data_dir / "webview").string();
  std::string web_cache = (*data_dir / "webview" / "cache").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  register_asset_scheme(web_context, kScheme, context);

  if (options.automation) webkit_web_context_set_automation_allowed(web_context, TRUE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::quibex",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     if (!jsc_value_is_string(value)) return;
                     char* text = jsc_value_to_string(value);
                     std::string copy = text != nullptr ? text : "";
                     g_free(text);
                     impl->on_message(copy);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, "quibex");
  WebKitUserScript* bridge = webkit_user_script_new(
      std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                      "user-content-manager", content, "is-controlled-by-automation",
                                      options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(cfg.width),
                              static_cast<int>(cfg.height));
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

  const WindowIcon& icon = context.default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == icon.width * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width),
                                                 static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }

  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->begin_exit();
                     return TRUE;  // the window is destroyed after the loop ends
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  std::string start = std::string(kStartOrigin) + cfg.url;
  webkit_web_view_load_uri(view, start.c_str());
  if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (cfg.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  if (cfg.visible) gtk_widget_show_all(window);
  if (cfg.focus) gtk_window_present(GTK_WINDOW(window));
  return {};
}

AppBuilder& AppBuilder::plugin(std::string name) {
  plugins_.push_back(std::move(name));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::options(WebviewOptions options) {
  options_ = options;
  return *this;
}

std::expected<std::unique_ptr<WebviewApp>, std::string> AppBuilder::build(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open display"));
  auto impl = std::unique_ptr<WebviewApp::Impl>(new WebviewApp::Impl{
      .context = std::move(context),
      .state = std::move(state_),
      .plugins = std::move(plugins_),
      .handler = std::move(handler_),
      .options = options_,
  });
  auto app = std::unique_ptr<WebviewApp>(new WebviewApp(std::move(impl)));
  return app;
}

WebviewApp::WebviewApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

WebviewApp::~WebviewApp() {
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  if (impl_->web_context != nullptr) g_object_unref(impl_->web_context);
}

int WebviewApp::run(RunEventHandler on_event) {
  impl_->on_event = std::move(on_event);
  if (auto created = impl_->create_window(); !created) {
    std::fprintf(stderr, "Failed to setup app: %s\n", created.error().c_str());
    return 101;
  }
  impl_->notify(RunEvent::Ready);
  gtk_main();
  impl_->notify(RunEvent::Exit);
  impl_->view = nullptr;
  gtk_widget_destroy(impl_->window);
  impl_->window = nullptr;
  while (gtk_events_pending()) gtk_main_iteration();
  return 0;
}

void WebviewApp::request_exit() {
  run_on_main_thread([impl = impl_.get()] { impl->begin_exit(); });
}

const StateRegistry& WebviewApp::state() const { return impl_->state; }
Runtime& WebviewApp::runtime() { return impl_->runtime; }

void WebviewApp::emit(std::string_view event, std::string payload_json) {
  impl_->evaluate("window.__QUIBEX_INTERNALS__.emit(" + js_string(event) + "," +
                  (payload_json.empty() ? std::string("null") : payload_json) + ")");
}

std::expected<std::filesystem::path, std::string> WebviewApp::app_data_dir() const {
  return platform::app_data_dir(impl_->context.config.identifier);
}

std::expected<std::filesystem::path, std::string> WebviewApp::resource_dir() const {
  return platform::resource_dir();
}

void WebviewApp::open_dialog(OpenDialogOptions, DialogCallback done) {
  done(std::unexpected(std::string("dialogs are not available")));
}

void WebviewApp::save_dialog(SaveDialogOptions, DialogCallback done) {
  done(std::unexpected(std::string("dialogs are not available")));
}

std::expected<void, std::string> WebviewApp::open_with_system(std::string_view) {
  return std::unexpected(std::string("opening with the system handler is not available"));
}

const AppContext& WebviewApp::context() const { return impl_->context; }
void* WebviewApp::native_window() const { return impl_->window; }

}  // namespace quibex
