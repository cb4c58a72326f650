#pragma once

// The program's identity: compiled in, the same for every build profile.

#include <string_view>

namespace quibex {

inline constexpr std::string_view kProductName = "Quibex";
inline constexpr std::string_view kProductVersion = "0.2.1";
// Names the per-user application-data folder.
inline constexpr std::string_view kIdentifier = "com.wexo.quibex";

}  // namespace quibex
