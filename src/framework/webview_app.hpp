#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "context/app_context.hpp"

namespace quibex {

using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;

// Options of the window layer that are not part of the compiled-in configuration.
struct WebviewOptions {
  bool automation = false;  // allow a WebDriver to control the view
  // When set, the file that receives the time the drop zone was first drawn (start-up benchmark).
  std::string first_content_file;
};

class WebviewApp;

// Collects what the program registers before the application exists.
class AppBuilder {
 public:
  template <typename T>
  std::expected<void, std::string> manage(std::shared_ptr<T> value, std::string_view name) {
    if (!state_.manage(std::move(value)))
      return std::unexpected("state for type '" + std::string(name) + "' is already being managed");
    return {};
  }
  StateRegistry& state() { return state_; }
  AppBuilder& plugin(std::string name);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& options(WebviewOptions options);

  // Creates the application from the builder and the context. Fails when the display cannot be
  // opened.
  std::expected<std::unique_ptr<WebviewApp>, std::string> build(AppContext context);

 private:
  friend class WebviewApp;
  StateRegistry state_;
  std::vector<std::string> plugins_;
  CommandHandler handler_;
  WebviewOptions options_;
};

// One GTK window with one WebKit view hosting the front end.
class WebviewApp final : public AppHandle {
 public:
  ~WebviewApp() override;

  // Creates the main window and runs the event loop until exit. Returns the exit code.
  int run(RunEventHandler on_event);

  const StateRegistry& state() const override;
  Runtime& runtime() override;
  void emit(std::string_view event, std::string payload_json) override;
  AppFolders folders() const override;
  platform::CredentialStore& credentials() override;
  void open_dialog(OpenDialogOptions options, DialogCallback done) override;
  void save_dialog(SaveDialogOptions options, DialogCallback done) override;
  std::expected<void, std::string> open_with_system(std::string_view path_or_url) override;

  struct Impl;

 private:
  friend class AppBuilder;
  explicit WebviewApp(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quibex
