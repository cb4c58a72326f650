#pragma once

// Whether the mapping that holds an address was asked to be backed by large pages: the "hg"
// flag the kernel lists for it in /proc/self/smaps.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace quibex::test {

// Whether this system can be asked for large pages at all.
inline bool large_pages_available() {
  return std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
}

inline bool marked_for_large_pages(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    // A mapping starts with its range ("7f12a000-7f12c000 rw-p ..."); its fields follow
    // ("Size: 8 kB", ..., "VmFlags: rd wr mr mw me ac hg").
    const std::string first = line.substr(0, line.find(' '));
    const auto dash = first.find('-');
    if (dash != std::string::npos && first.find(':') == std::string::npos) {
      const auto begin = std::stoull(first.substr(0, dash), nullptr, 16);
      const auto end = std::stoull(first.substr(dash + 1), nullptr, 16);
      inside = begin <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

}  // namespace quibex::test
