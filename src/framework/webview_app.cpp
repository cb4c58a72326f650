#include "framework/webview_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <utility>

#include "context/access_control.hpp"
#include "framework/bridge_script.hpp"
#include "framework/command_bridge.hpp"
#include "framework/dialogs.hpp"
#include "framework/file_drop.hpp"
#include "framework/first_content.hpp"
#include "framework/main_thread.hpp"
#include "framework/main_window.hpp"
#include "framework/navigation_policy.hpp"
#include "framework/plugins.hpp"
#include "framework/system_opener.hpp"
#include "platform/file_write.hpp"
#include "settings/settings_store.hpp"
#include "support/runtime.hpp"

namespace quibex {

// The application once built: what the program registered, the window's parts and the calls
// between them. GTK thread, except for what WebviewApp documents as callable from any thread.
struct WebviewApp::Impl final : PluginHost {
  Impl(AppContext context, StateRegistry state, PluginRouter plugins, CommandHandler handler,
       WebviewOptions options)
      : app_context(std::move(context)),
        state(std::move(state)),
        plugins(std::move(plugins)),
        handler(std::move(handler)),
        options(std::move(options)) {}

  // The runtime's work may still use the credential store while the runtime ends: it outlives it.
  std::unique_ptr<platform::CredentialStore> credentials = make_system_credential_store();
  // The shared state holds I/O objects bound to the runtime: it is destroyed before it.
  Runtime runtime{0};
  AppContext app_context;
  StateRegistry state;
  PluginRouter plugins;
  CommandHandler handler;
  WebviewOptions options;
  WebviewApp* self = nullptr;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  CommandBridge bridge;
  FileDrops drops;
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

  // A call from the page: checked against the access-control list, then handed to the program's
  // command handler or to a plug-in.
  void on_call(BridgeCall call) {
    // Which commands the page asks for, in order: shown with G_MESSAGES_DEBUG=quibex.
    g_log("quibex", G_LOG_LEVEL_DEBUG, "call %s", call.name.c_str());
    CommandReply reply = bridge.reply_to(call.id);
    CallOrigin origin{bridge.page_local(), bridge.page_url()};
    const std::string& label = app_context.config.windows.front().label;
    auto admitted = check_command(app_context.access_list, call.name, label, label, origin);
    if (!admitted) return reply(std::unexpected(admitted.error()));
    if (admitted->plugin)
      return plugins.run(*this, admitted->plugin_name, admitted->command, call.args_json,
                         std::move(reply));
    if (!handler) return reply(std::unexpected("Command " + call.name + " not found"));
    handler(*self, std::move(call.name), std::move(call.args_json), std::move(reply));
  }

  // A link the window does not follow goes to the system's handler under the opener's rules, as
  // if the page had asked the opener itself.
  void open_link(const std::string& url) {
    nlohmann::json args{{"url", url}};
    plugins.run(*this, "opener", "open_url",
                args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                [](CommandResult result) {
                  if (!result) g_debug("link not opened: %s", result.error().c_str());
                });
  }

  std::expected<void, std::string> create_window();

  const AppContext& context() const override { return app_context; }
  std::string toolkit_version() const override {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }
  std::uint64_t listen(std::string event, std::uint64_t callback) override {
    return bridge.listen(std::move(event), callback);
  }
  void unlisten(std::uint64_t event_id) override { bridge.unlisten(event_id); }
  void deliver(const std::string& event, const std::string& payload_json) override {
    bridge.deliver(event, payload_json);
  }
  void open_dialog(OpenDialogOptions o, DialogCallback done) override {
    self->open_dialog(std::move(o), std::move(done));
  }
  void save_dialog(SaveDialogOptions o, DialogCallback done) override {
    self->save_dialog(std::move(o), std::move(done));
  }
  void show_message(MessageRequest request, CommandReply reply) override {
    run_message_dialog(window != nullptr ? GTK_WINDOW(window) : nullptr, request, std::move(reply));
  }
  std::expected<void, std::string> open_with_system(std::string_view path_or_url) override {
    return open_with_system_handler(path_or_url);
  }
};

std::expected<void, std::string> WebviewApp::Impl::create_window() {
  if (app_context.config.windows.empty())
    return std::unexpected(std::string("no window configured"));
  const WindowConfig& cfg = app_context.config.windows.front();
  auto data_dir = self->folders().app_data;
  if (!data_dir) return std::unexpected(data_dir.error());
  // The web view is usually first to write there; the folder is its owner's alone. Should it
  // fail, the web view reports what it cannot store.
  (void)platform::create_private_folder(*data_dir);

  web_context = create_web_context(app_context, *data_dir, options.automation, &view);
  // The opener's page script comes with the opener plug-in.
  std::vector<std::string_view> scripts{kBridgeScript};
  if (plugins.has("opener")) scripts.push_back(kOpenerScript);
  view = create_web_view(web_context, scripts, options.automation);
  if (!options.first_content_file.empty())
    report_first_content(webkit_web_view_get_user_content_manager(view),
                         options.first_content_file);
  bridge.connect(webkit_web_view_get_user_content_manager(view), view,
                 [this](BridgeCall call) { on_call(std::move(call)); });
  guard_navigation(view, [this](const std::string& url) { open_link(url); });
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<Impl*>(data)->bridge.page_committed();
                   }),
                   this);
  // A script or a WebDriver closing the view closes the window the way the user does.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     static_cast<Impl*>(data)->begin_exit();
                   }),
                   this);
  if (cfg.drag_drop_enabled)
    drops.connect(view, [this](const std::string& event, const std::string& payload) {
      bridge.deliver(event, payload);
    });

  window = create_main_window(cfg, app_context.default_window_icon, view);
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->begin_exit();
                     return TRUE;  // the window is destroyed after the loop ends
                   }),
                   this);
  open_main_window(window, view, cfg);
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
  options_ = std::move(options);
  return *this;
}

std::expected<std::unique_ptr<WebviewApp>, std::string> AppBuilder::build(AppContext context) {
  PluginRouter router;
  for (const auto& name : plugins_)
    if (auto added = router.add(name); !added) return std::unexpected(added.error());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open display"));
  auto impl = std::make_unique<WebviewApp::Impl>(std::move(context), std::move(state_),
                                                 std::move(router), std::move(handler_), options_);
  return std::unique_ptr<WebviewApp>(new WebviewApp(std::move(impl)));
}

WebviewApp::WebviewApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
}

WebviewApp::~WebviewApp() {
  impl_->bridge.disconnect();
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  if (impl_->web_context != nullptr) g_object_unref(impl_->web_context);
}

namespace {

// An interrupt from the terminal, a request to terminate and the terminal going away end the
// program the way closing its window does, so that the exit hook stops the sidecar: it runs in a
// process group of its own and hears none of these itself. While the window runs they are
// handled on the UI thread; before and after, they have their default effect.
class ExitSignals {
 public:
  explicit ExitSignals(WebviewApp::Impl& impl) : impl_(impl) {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
      sources_[i] = g_unix_signal_add(kSignals[i], &ExitSignals::on_signal, this);
  }
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;
  ~ExitSignals() {
    for (guint source : sources_)
      if (source != 0) g_source_remove(source);
  }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

  static gboolean on_signal(gpointer data) {
    static_cast<ExitSignals*>(data)->impl_.begin_exit();
    return G_SOURCE_CONTINUE;  // a repeated signal changes nothing once the exit has begun
  }

  WebviewApp::Impl& impl_;
  std::array<guint, kSignals.size()> sources_{};
};

}  // namespace

int WebviewApp::run(RunEventHandler on_event) {
  impl_->on_event = std::move(on_event);
  ExitSignals exit_signals(*impl_);
  if (auto created = impl_->create_window(); !created) {
    std::fprintf(stderr, "Failed to setup app: %s\n", created.error().c_str());
    return 101;
  }
  impl_->notify(RunEvent::Ready);
  gtk_main();
  impl_->notify(RunEvent::Exit);
  impl_->view = nullptr;
  impl_->bridge.disconnect();
  gtk_widget_destroy(impl_->window);
  impl_->window = nullptr;
  while (gtk_events_pending()) gtk_main_iteration();
  return 0;
}

const StateRegistry& WebviewApp::state() const {
  return impl_->state;
}
Runtime& WebviewApp::runtime() {
  return impl_->runtime;
}
platform::CredentialStore& WebviewApp::credentials() {
  return *impl_->credentials;
}

void WebviewApp::emit(std::string_view event, std::string payload_json) {
  run_on_main_thread([impl = impl_.get(), event = std::string(event),
                      payload = std::move(payload_json)] { impl->bridge.deliver(event, payload); });
}

AppFolders WebviewApp::folders() const {
  return process_folders(impl_->app_context.config.identifier);
}

void WebviewApp::open_dialog(OpenDialogOptions options, DialogCallback done) {
  run_on_main_thread([impl = impl_.get(), options = std::move(options),
                      done = std::move(done)]() mutable {
    run_open_dialog(impl->window ? GTK_WINDOW(impl->window) : nullptr, options, std::move(done));
  });
}

void WebviewApp::save_dialog(SaveDialogOptions options, DialogCallback done) {
  run_on_main_thread([impl = impl_.get(), options = std::move(options),
                      done = std::move(done)]() mutable {
    run_save_dialog(impl->window ? GTK_WINDOW(impl->window) : nullptr, options, std::move(done));
  });
}

std::expected<void, std::string> WebviewApp::open_with_system(std::string_view path_or_url) {
  return open_with_system_handler(path_or_url);
}

}  // namespace quibex
