/*
 * Lets a test decide what the application reports back, including failures, without a window or a
 * desktop. The test fills the public members first, runs a command against the handle, then reads
 * the recorded lists. Dialog callbacks run before the dialog call returns.
 */
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "support/runtime.hpp"

namespace quibex::test {

// An application handle whose folders, dialog outcome and opener outcome the test sets, and
// which records the dialogs shown and the paths opened.
class FakeApp : public AppHandle {
 public:
  // Starts as an error, so a command that needs a folder the test did not set fails with "unset".
  std::expected<std::filesystem::path, std::string> data = std::unexpected(std::string("unset"));
  std::expected<std::filesystem::path, std::string> resources =
      std::unexpected(std::string("unset"));
  // The default is a success without paths, which is how a cancelled dialog looks.
  DialogResult dialog_result = std::optional<std::vector<std::filesystem::path>>();
  std::expected<void, std::string> open_result;

  std::vector<OpenDialogOptions> dialogs;
  std::vector<std::string> opened;
  StateRegistry registry;

  const StateRegistry& state() const override { return registry; }
  Runtime& runtime() override {
    // Created at first use, so tests that don't need a runtime start none.
    if (!runtime_) runtime_ = std::make_unique<Runtime>(1);
    return *runtime_;
  }
  void emit(std::string_view, std::string) override {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data; }
  std::expected<std::filesystem::path, std::string> resource_dir() const override {
    return resources;
  }
  void open_dialog(OpenDialogOptions options, DialogCallback done) override {
    dialogs.push_back(std::move(options));
    done(dialog_result);
  }
  // Shares dialog_result with the open dialog but leaves no record in dialogs.
  void save_dialog(SaveDialogOptions, DialogCallback done) override { done(dialog_result); }
  std::expected<void, std::string> open_with_system(std::string_view path) override {
    opened.emplace_back(path);
    return open_result;
  }

 private:
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace quibex::test
