#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "support/runtime.hpp"

namespace quibex::testing {

// A headless AppHandle for unit tests: real runtime and state registry, events recorded.
class TestApp : public AppHandle {
 public:
  explicit TestApp(std::filesystem::path data = {}, std::filesystem::path resources = {})
      : data_(std::move(data)), resources_(std::move(resources)), runtime_(2) {}

  StateRegistry& registry() { return registry_; }
  const StateRegistry& state() const override { return registry_; }
  Runtime& runtime() override { return runtime_; }
  void emit(std::string_view event, std::string payload) override {
    events.emplace_back(std::string(event), std::move(payload));
  }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_; }
  std::expected<std::filesystem::path, std::string> resource_dir() const override {
    return resources_;
  }
  void open_dialog(OpenDialogOptions, DialogCallback done) override { done(std::optional<std::vector<std::filesystem::path>>{}); }
  void save_dialog(SaveDialogOptions, DialogCallback done) override { done(std::optional<std::vector<std::filesystem::path>>{}); }
  std::expected<void, std::string> open_with_system(std::string_view) override { return {}; }

  std::vector<std::pair<std::string, std::string>> events;

 private:
  std::filesystem::path data_;
  std::filesystem::path resources_;
  StateRegistry registry_;
  Runtime runtime_;
};

}  // namespace quibex::testing
