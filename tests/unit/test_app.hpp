#pragma once

#include <filesystem>
#include <utility>

#include "tools/headless_app.hpp"

namespace quibex::testing {

// The headless application handle with its folders given positionally and its shared state
// registered, for unit tests that need no scripted dialogs.
class TestApp : public HeadlessApp {
 public:
  explicit TestApp(std::filesystem::path data = {}, std::filesystem::path resources = {})
      : HeadlessApp(Options{.app_data = std::move(data), .resources = std::move(resources)}) {}
};

}  // namespace quibex::testing
