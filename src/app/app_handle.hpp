#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/dialogs.hpp"
#include "app/events.hpp"
#include "app/folders.hpp"
#include "app/state_registry.hpp"

namespace quibex {

class Runtime;
namespace platform {
class CredentialStore;
}

// What a command sees of the application: its shared state, its runtime, its folders, the
// credential store, the event emitter, the native dialogs and the system opener. The window
// implements it; the headless command driver has its own.
class AppHandle : public EventEmitter {
 public:
  virtual const StateRegistry& state() const = 0;
  virtual Runtime& runtime() = 0;

  // The application-data and resource folders, looked up afresh.
  virtual AppFolders folders() const = 0;

  // The credential store holding the API key. Any thread; it outlives the runtime's work.
  virtual platform::CredentialStore& credentials() = 0;

  // Native dialogs. They run on the UI thread; `done` is called once, from any thread.
  virtual void open_dialog(OpenDialogOptions options, DialogCallback done) = 0;
  virtual void save_dialog(SaveDialogOptions options, DialogCallback done) = 0;

  // Opens a folder, file or URL with the system's handler (never through a shell).
  virtual std::expected<void, std::string> open_with_system(std::string_view path_or_url) = 0;
};

}  // namespace quibex
