#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace quibex {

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

// A string literal as a template argument.
template <std::size_t N>
struct FixedText {
  char text[N]{};
  consteval FixedText(const char (&literal)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = literal[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A shared state object as a command takes it: by its type, under its parameter name (which
// names it when it is missing).
template <typename T, FixedText Param>
struct StateParam {
  using type = T;
  static constexpr std::string_view param = Param.view();
};

}  // namespace quibex
