#pragma once

// An application handle without a window, for the command driver and tests: its folders are
// given, its dialogs are answered from a script, and its events, dialogs and system-opener calls
// are handed to callbacks. Its four shared state objects are registered, and the write signals
// ignored, as at start-up.

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/shared_state.hpp"
#include "platform/credential_store.hpp"
#include "platform/process_signals.hpp"
#include "platform/processors.hpp"
#include "shell/dispatch.hpp"
#include "shell/startup.hpp"
#include "support/runtime.hpp"

namespace quibex::testing {

// One scripted dialog answer: chosen paths, a cancel (nullopt), or an error text.
struct DialogAnswer {
  std::optional<std::vector<std::filesystem::path>> paths;
  std::optional<std::string> error;
};

// A credential store in memory, empty at first. Thread-safe.
class MemoryCredentials : public platform::CredentialStore {
 public:
  std::expected<std::unique_ptr<platform::CredentialEntry>, std::string> open(
      std::string_view, std::string_view, Clock::time_point) override {
    return std::make_unique<Entry>(*this);
  }

 private:
  class Entry : public platform::CredentialEntry {
   public:
    explicit Entry(MemoryCredentials& store) : store_(store) {}
    std::expected<std::string, platform::CredentialError> get_secret() override {
      std::lock_guard lock(store_.mutex_);
      if (!store_.secret_) return std::unexpected(platform::CredentialError{true, {}});
      return *store_.secret_;
    }
    std::expected<void, std::string> set_secret(std::string_view value) override {
      std::lock_guard lock(store_.mutex_);
      store_.secret_ = std::string(value);
      return {};
    }
    std::expected<void, platform::CredentialError> delete_secret() override {
      std::lock_guard lock(store_.mutex_);
      if (!store_.secret_) return std::unexpected(platform::CredentialError{true, {}});
      store_.secret_.reset();
      return {};
    }

   private:
    MemoryCredentials& store_;
  };

  std::mutex mutex_;
  std::optional<std::string> secret_;
};

class HeadlessApp : public AppHandle {
 public:
  struct Options {
    AppFolders folders;
    std::deque<DialogAnswer> dialog_answers;
    unsigned worker_threads = 2;
    // The sidecar's silence limit; none keeps the program's own.
    std::optional<std::chrono::steady_clock::duration> sidecar_silence_limit;
    // The processors and free memory batches are sized by; none reads the machine's.
    std::optional<platform::MachineResources> machine;
    // The credential store the settings commands use; none gives an empty one in memory, so
    // that no test reaches the system's store unless it hands that in (the command driver does).
    std::shared_ptr<platform::CredentialStore> credentials;
  };

  // Callbacks; each may be called from any thread.
  std::function<void(std::string_view event, const std::string& payload)> on_emit;
  // kind: "open" or "save"; description: what was asked, for the record.
  std::function<void(std::string_view kind, const OpenDialogOptions* open,
                     const SaveDialogOptions* save)>
      on_dialog;
  // Gives the opener's outcome; without it every open succeeds.
  std::function<std::expected<void, std::string>(std::string_view target)> on_open_with_system;

  explicit HeadlessApp(Options options)
      : options_(std::move(options)), runtime_(options_.worker_threads) {
    if (!options_.credentials) options_.credentials = std::make_shared<MemoryCredentials>();
    // As at start-up: a refused write fails with an error instead of ending the process.
    platform::ignore_write_signals();
    auto registered = register_shared_state(state_, options_.sidecar_silence_limit);
    if (!registered) throw std::runtime_error(registered.error());
    if (options_.machine) {
      state_.try_get<BatchManager>()->read_machine = [machine = *options_.machine] {
        return machine;
      };
    }
  }
  explicit HeadlessApp(AppFolders folders = {})
      : HeadlessApp(Options{.folders = std::move(folders)}) {}
  ~HeadlessApp() override { runtime_.shutdown(); }

  const StateRegistry& state() const override { return state_; }
  Runtime& runtime() override { return runtime_; }
  AppFolders folders() const override { return options_.folders; }
  platform::CredentialStore& credentials() override { return *options_.credentials; }

  void emit(std::string_view event, std::string payload_json) override {
    if (on_emit) on_emit(event, payload_json);
  }

  void open_dialog(OpenDialogOptions options, DialogCallback done) override {
    if (on_dialog) on_dialog("open", &options, nullptr);
    done(next_answer());
  }
  void save_dialog(SaveDialogOptions options, DialogCallback done) override {
    if (on_dialog) on_dialog("save", nullptr, &options);
    done(next_answer());
  }

  std::expected<void, std::string> open_with_system(std::string_view path_or_url) override {
    if (on_open_with_system) return on_open_with_system(path_or_url);
    return {};
  }

 private:
  DialogResult next_answer() {
    std::lock_guard lock(mutex_);
    if (options_.dialog_answers.empty()) {
      return std::unexpected(std::string("no scripted dialog answer left"));
    }
    DialogAnswer answer = std::move(options_.dialog_answers.front());
    options_.dialog_answers.pop_front();
    if (answer.error) return std::unexpected(*answer.error);
    return answer.paths;
  }

  Options options_;
  // The shared state holds I/O objects bound to the runtime: it goes first.
  Runtime runtime_;
  StateRegistry state_;
  std::mutex mutex_;
};

// Calls a command by name as the page does; the future holds its one reply.
inline std::future<CommandResult> send_command(AppHandle& app, std::string name, std::string args) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto reply = promise->get_future();
  dispatch_command(app, std::move(name), std::move(args),
                   [promise](CommandResult r) { promise->set_value(std::move(r)); });
  return reply;
}

}  // namespace quibex::testing
