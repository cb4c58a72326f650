#pragma once

#include <memory>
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

}  // namespace quibex
