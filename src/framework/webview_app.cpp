#include "framework/webview_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "context/access_control.hpp"
#include "context/plugin_calls.hpp"
#include "framework/asset_scheme.hpp"
#include "framework/bridge_script.hpp"
#include "platform/file_write.hpp"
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
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// One drag of files over the view, from the first motion to the drop or the leave.
struct FileDrag {
  bool active = false;
  bool dropping = false;
  bool enter_sent = false;
  guint pending_leave = 0;  // idle source that reports the leave unless a drop follows
  int x = 0;
  int y = 0;
};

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

  // The committed page: its number (replies go only to the page that asked) and whether it is
  // the program's own. Touched on the GTK thread only.
  std::uint64_t page_generation = 0;
  bool page_local = false;
  struct Listener {
    std::string event;
    std::uint64_t handler = 0;
  };
  std::map<std::uint64_t, Listener> listeners;  // by event id
  std::uint64_t next_event_id = 1;
  FileDrag drag;

  void notify(RunEvent event) {
    if (on_event) on_event(*self, event);
  }

  void begin_exit() {
    if (exiting) return;
    exiting = true;
    notify(RunEvent::ExitRequested);
    gtk_main_quit();
  }

  // Runs `script` in the page, on the GTK thread, when the page numbered `generation` is still
  // the one shown.
  void evaluate_in(std::uint64_t generation, std::string script) {
    run_on_main_thread([this, generation, script = std::move(script)] {
      if (view == nullptr || generation != page_generation) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void page_committed() {
    ++page_generation;
    const char* uri = webkit_web_view_get_uri(view);
    page_local = uri != nullptr && is_local_origin(uri);
    listeners.clear();  // their callbacks died with the page
  }

  // Delivers an event to the listeners of the program's own page. GTK thread.
  void deliver(const std::string& event, const std::string& payload_json) {
    if (view == nullptr || !page_local) return;
    std::string targets;
    for (const auto& [id, listener] : listeners) {
      if (listener.event != event) continue;
      if (!targets.empty()) targets += ",";
      targets += "[" + std::to_string(listener.handler) + "," + std::to_string(id) + "]";
    }
    if (targets.empty()) return;
    std::string script =
        "(() => { const i = window.__QUIBEX_INTERNALS__; if (!i) return; const p = " +
        (payload_json.empty() ? std::string("null") : payload_json) + "; for (const [h, id] of [" +
        targets + "]) i.runCallback(h, {event: " + js_string(event) + ", id, payload: p}); })()";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  CommandReply make_reply(std::int64_t id) {
    return [this, id, generation = page_generation](CommandResult result) {
      std::string script = "window.__QUIBEX_INTERNALS__.reply(" + std::to_string(id) + ",";
      if (result) {
        script += "true," + (result->empty() ? std::string("null") : *result) + ")";
      } else {
        script += "false," + js_string(result.error()) + ")";
      }
      evaluate_in(generation, std::move(script));
    };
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
    CommandReply reply = make_reply(id);

    const char* uri = webkit_web_view_get_uri(view);
    CallOrigin origin{page_local, uri != nullptr ? uri : ""};
    const std::string& label = context.config.windows.front().label;
    auto admitted = check_command(context.access_list, name, label, label, origin);
    if (!admitted) {
      reply(std::unexpected(admitted.error()));
      return;
    }
    if (!admitted->plugin) {
      if (!handler) {
        reply(std::unexpected("Command " + name + " not found"));
        return;
      }
      handler(*self, std::move(name), std::move(args), std::move(reply));
      return;
    }
    run_plugin(*admitted, args, std::move(reply));
  }

  void run_plugin(const AdmittedCall& call, const std::string& args, CommandReply reply);
  // A modal message over the window with one button; `reply` gets null once it is closed.
  void show_message(const MessageRequest& request, CommandReply reply);

  std::expected<void, std::string> create_window();
  void connect_file_drops();
};

void WebviewApp::Impl::run_plugin(const AdmittedCall& call, const std::string& args,
                                  CommandReply reply) {
  const std::string& plugin = call.plugin_name;
  const std::string& command = call.command;
  if (plugin == "event" && command == "listen") {
    auto request = parse_listen(args);
    if (!request) return reply(std::unexpected(request.error()));
    std::uint64_t event_id = next_event_id++;
    listeners[event_id] = Listener{request->event, request->handler};
    return reply(std::to_string(event_id));
  }
  if (plugin == "event" && command == "unlisten") {
    auto request = parse_unlisten(args);
    if (!request) return reply(std::unexpected(request.error()));
    listeners.erase(request->event_id);
    return reply(std::string("null"));
  }
  if (plugin == "event" && (command == "emit" || command == "emit_to")) {
    const std::string& label = context.config.windows.front().label;
    auto request = command == "emit" ? parse_emit(args) : parse_emit_to(args, label);
    if (!request) return reply(std::unexpected(request.error()));
    if (request->deliver) deliver(request->event, request->payload_json);
    return reply(std::string("null"));
  }
  if (plugin == "dialog" && command == "save") {
    auto options = parse_save_dialog(args);
    if (!options) return reply(std::unexpected(options.error()));
    self->save_dialog(std::move(*options), [reply](DialogResult result) {
      if (!result) return reply(std::unexpected(result.error()));
      reply(open_dialog_reply(*result, false));
    });
    return;
  }
  if (plugin == "dialog" && command == "message") {
    auto request = parse_message_dialog(args);
    if (!request) return reply(std::unexpected(request.error()));
    return show_message(*request, std::move(reply));
  }
  if (plugin == "dialog" && command == "open") {
    auto options = parse_open_dialog(args);
    if (!options) return reply(std::unexpected(options.error()));
    bool multiple = options->multiple;
    self->open_dialog(std::move(*options), [reply, multiple](DialogResult result) {
      if (!result) return reply(std::unexpected(result.error()));
      reply(open_dialog_reply(*result, multiple));
    });
    return;
  }
  if (plugin == "opener" && command == "open_url") {
    static const AccessScope kNone;
    auto scope = context.access_list.global_scopes.find("opener");
    auto url = check_open_url(
        scope != context.access_list.global_scopes.end() ? scope->second : kNone, args);
    if (!url) return reply(std::unexpected(url.error()));
    auto opened = self->open_with_system(*url);
    if (!opened) return reply(std::unexpected(opened.error()));
    return reply(std::string("null"));
  }
  if (plugin == "opener" && command == "reveal_item_in_dir") {
    auto folder = reveal_item_folder(args);
    if (!folder) return reply(std::unexpected(folder.error()));
    auto opened = self->open_with_system(folder->string());
    if (!opened) return reply(std::unexpected(opened.error()));
    return reply(std::string("null"));
  }
  if (plugin == "app") {
    std::string toolkit = std::to_string(webkit_get_major_version()) + "." +
                          std::to_string(webkit_get_minor_version()) + "." +
                          std::to_string(webkit_get_micro_version());
    if (auto info = app_info_reply(context, command, toolkit)) return reply(std::move(*info));
  }
  if (plugin == "fs") return reply(std::unexpected(fs_refusal(command, args)));
  reply(std::unexpected(command_not_found(command)));
}

void WebviewApp::Impl::show_message(const MessageRequest& request, CommandReply reply) {
  GtkMessageType type = request.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                        : request.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                             : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(
      window != nullptr ? GTK_WINDOW(window) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", request.message.c_str());
  if (request.title) gtk_window_set_title(GTK_WINDOW(dialog), request.title->c_str());
  // The label is shown as given: no mnemonic underscores.
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "", GTK_RESPONSE_OK);
  gtk_button_set_use_underline(GTK_BUTTON(ok), FALSE);
  gtk_button_set_label(GTK_BUTTON(ok), request.ok_label.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_grab_focus(ok);
  // Any way of closing it (the button, Enter, Escape, the window's close) is the one answer.
  auto* pending = new CommandReply(std::move(reply));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
        (*static_cast<CommandReply*>(data))(std::string("null"));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<CommandReply*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

bool offers_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget);
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

std::string drag_payload(const std::vector<std::string>& paths, int x, int y) {
  nlohmann::ordered_json payload;
  payload["paths"] = paths;
  payload["position"] = {{"x", x}, {"y", y}};
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path == nullptr) continue;  // not a local file
    paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

// Files dragged over the window are reported to the page as drag events with their real paths;
// the web view itself never sees them, so it never navigates to a dropped file. Other drags (text
// within the page) stay the web view's.
void WebviewApp::Impl::connect_file_drops() {
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                  guint time, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     if (!offers_files(context)) return FALSE;
                     FileDrag& drag = impl->drag;
                     if (drag.pending_leave != 0) {  // left and came back within one turn
                       g_source_remove(drag.pending_leave);
                       drag.pending_leave = 0;
                     }
                     drag.x = x;
                     drag.y = y;
                     if (!drag.active) {
                       drag = FileDrag{};
                       drag.active = true;
                       drag.x = x;
                       drag.y = y;
                       gtk_drag_get_data(widget, context,
                                         gdk_atom_intern_static_string(kUriListTarget), time);
                     }
                     gdk_drag_status(context, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "drag-leave",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (!impl->drag.active || impl->drag.dropping) return;
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     // A drop is announced by a leave first; report the leave only when no drop
                     // follows in the same turn.
                     if (impl->drag.pending_leave != 0) return;
                     impl->drag.pending_leave = g_idle_add(
                         +[](gpointer d) -> gboolean {
                           auto* self = static_cast<Impl*>(d);
                           self->drag = FileDrag{};
                           self->deliver("quibex://drag-leave", "null");
                           return G_SOURCE_REMOVE;
                         },
                         impl);
                   }),
                   this);
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                  guint time, gpointer data) -> gboolean {
                     auto* impl = static_cast<Impl*>(data);
                     if (!impl->drag.active && !offers_files(context)) return FALSE;
                     if (impl->drag.pending_leave != 0) {
                       g_source_remove(impl->drag.pending_leave);
                       impl->drag.pending_leave = 0;
                     }
                     impl->drag.active = true;
                     impl->drag.dropping = true;
                     impl->drag.x = x;
                     impl->drag.y = y;
                     gtk_drag_get_data(widget, context,
                                       gdk_atom_intern_static_string(kUriListTarget), time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint,
                                  GtkSelectionData* selection, guint, guint time, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     FileDrag& drag = impl->drag;
                     if (!drag.active) return;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     auto paths = dropped_paths(selection);
                     if (drag.dropping) {
                       int x = drag.x;
                       int y = drag.y;
                       drag = FileDrag{};
                       gtk_drag_finish(context, TRUE, FALSE, time);
                       impl->deliver("quibex://drag-drop", drag_payload(paths, x, y));
                     } else if (!drag.enter_sent) {
                       drag.enter_sent = true;
                       impl->deliver("quibex://drag-enter", drag_payload(paths, drag.x, drag.y));
                     }
                   }),
                   this);
}

std::expected<void, std::string> WebviewApp::Impl::create_window() {
  if (context.config.windows.empty()) return std::unexpected(std::string("no window configured"));
  const WindowConfig& cfg = context.config.windows.front();

  // Local storage must survive restarts: keep the web view's data under the app-data folder.
  auto data_dir = self->folders().app_data;
  if (!data_dir) return std::unexpected(data_dir.error());
  // The web view is usually first to write there; the folder is its owner's alone. Should it
  // fail, the web view reports what it cannot store.
  (void)platform::create_private_folder(*data_dir);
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

  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(
        web_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, impl->context.config.product_name.c_str());
          webkit_application_info_set_version(
              info, static_cast<guint64>(impl->context.package.version.major),
              static_cast<guint64>(impl->context.package.version.minor),
              static_cast<guint64>(impl->context.package.version.patch));
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             return static_cast<Impl*>(d)->view;
                           }),
                           impl);
        }),
        this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(
      content, "script-message-received::quibex",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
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
  for (std::string_view source : {kBridgeScript, kOpenerScript}) {
    WebKitUserScript* script =
        webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
      "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->page_committed();
                   }),
                   this);
  // A script or a WebDriver closing the view closes the window the way the user does.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     static_cast<Impl*>(data)->begin_exit();
                   }),
                   this);
  if (cfg.drag_drop_enabled) connect_file_drops();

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
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }

  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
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

WebviewApp::WebviewApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
}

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

const StateRegistry& WebviewApp::state() const {
  return impl_->state;
}
Runtime& WebviewApp::runtime() {
  return impl_->runtime;
}

void WebviewApp::emit(std::string_view event, std::string payload_json) {
  run_on_main_thread([impl = impl_.get(), event = std::string(event),
                      payload = std::move(payload_json)] { impl->deliver(event, payload); });
}

AppFolders WebviewApp::folders() const {
  return process_folders(impl_->context.config.identifier);
}

namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, dialog_filter_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

struct DialogJob {
  GtkFileChooserNative* dialog = nullptr;
  DialogCallback done;
};

void show_dialog(GtkFileChooserNative* dialog, DialogCallback done) {
  auto* job = new DialogJob{dialog, std::move(done)};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
                     std::optional<std::vector<std::filesystem::path>> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       chosen.emplace();
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* n = names; n != nullptr; n = n->next) {
                         chosen->emplace_back(static_cast<const char*>(n->data));
                         g_free(n->data);
                       }
                       g_slist_free(names);
                     }
                     g_object_unref(native);
                     job->done(std::move(chosen));
                   }),
                   job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void WebviewApp::open_dialog(OpenDialogOptions options, DialogCallback done) {
  run_on_main_thread(
      [impl = impl_.get(), options = std::move(options), done = std::move(done)]() mutable {
        GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            options.title ? options.title->c_str() : nullptr,
            impl->window ? GTK_WINDOW(impl->window) : nullptr, action, nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, options.multiple);
        if (!options.directory) add_filters(chooser, options.filters);
        if (options.default_path) {
          std::error_code ec;
          if (std::filesystem::is_directory(*options.default_path, ec))
            gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
          else
            gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
        }
        show_dialog(dialog, std::move(done));
      });
}

void WebviewApp::save_dialog(SaveDialogOptions options, DialogCallback done) {
  run_on_main_thread(
      [impl = impl_.get(), options = std::move(options), done = std::move(done)]() mutable {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr,
                                        impl->window ? GTK_WINDOW(impl->window) : nullptr,
                                        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        add_filters(chooser, options.filters);
        if (options.default_folder)
          gtk_file_chooser_set_current_folder(chooser, options.default_folder->c_str());
        if (options.default_name)
          gtk_file_chooser_set_current_name(chooser, options.default_name->c_str());
        show_dialog(dialog, std::move(done));
      });
}

std::expected<void, std::string> WebviewApp::open_with_system(std::string_view path_or_url) {
  // A URL goes to the handler of its scheme; anything else is a local path. GIO starts the
  // handler directly, never through a shell.
  std::string target(path_or_url);
  std::string uri;
  if (g_uri_peek_scheme(target.c_str()) != nullptr) {
    uri = target;
  } else {
    GFile* file = g_file_new_for_path(target.c_str());
    char* file_uri = g_file_get_uri(file);
    uri = file_uri;
    g_free(file_uri);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

const AppContext& WebviewApp::context() const {
  return impl_->context;
}
void* WebviewApp::native_window() const {
  return impl_->window;
}

}  // namespace quibex
