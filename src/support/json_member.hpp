#pragma once

// Looking into a JSON value read leniently, where a missing member and a value of another kind
// mean the same: nothing there.

#include <string_view>

#include <nlohmann/json.hpp>

namespace quibex {

// The member `key` of `value` when `value` is an object holding it; null otherwise, also for a
// null `value`, so that lookups chain.
inline const nlohmann::json* json_member(const nlohmann::json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

}  // namespace quibex
