#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

namespace quibex {

class Runtime;

// Shared state objects registered once at start-up and looked up by type for the rest of the run.
class StateRegistry {
 public:
  // Registers `value`; false when an object of the same type is registered already.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <typename T>
  std::shared_ptr<T> try_get() const {
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

struct DialogFilter {
  std::string name;                     // "Supported files"
  std::vector<std::string> extensions;  // without dots; matched case-insensitively
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  bool directory = false;  // pick a folder instead of files
  bool multiple = false;
  std::vector<DialogFilter> filters;
  std::optional<std::filesystem::path> default_path;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  std::optional<std::filesystem::path> default_folder;
  std::optional<std::string> default_name;
};

// The chosen paths; an empty optional when the user cancelled. The error is the system's text.
using DialogResult = std::expected<std::optional<std::vector<std::filesystem::path>>, std::string>;
using DialogCallback = std::function<void(DialogResult)>;

// What a command sees of the application: its runtime, its folders and the event emitter.
// The window implements it; the headless command driver has its own.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const StateRegistry& state() const = 0;
  virtual Runtime& runtime() = 0;

  // Sends an event with a JSON payload to the front end. Safe from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // The per-user application-data folder named by the identifier.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  // The folder of the resources installed beside the executable.
  virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;

  // Native dialogs. They run on the UI thread; `done` is called once, from any thread.
  virtual void open_dialog(OpenDialogOptions options, DialogCallback done) = 0;
  virtual void save_dialog(SaveDialogOptions options, DialogCallback done) = 0;

  // Opens a folder, file or URL with the system's handler (never through a shell).
  virtual std::expected<void, std::string> open_with_system(std::string_view path_or_url) = 0;
};

// Run events the framework reports to the exit hook.
enum class RunEvent { Ready, WindowEvent, WebviewEvent, ExitRequested, Exit, Other };

}  // namespace quibex
