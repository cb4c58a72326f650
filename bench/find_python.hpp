#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace quibex::bench {

// The first python3 on PATH: the benchmarks run their sidecars with the system's interpreter.
inline std::filesystem::path find_python() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && std::filesystem::exists(std::filesystem::path(d) / "python3"))
      return std::filesystem::path(d) / "python3";
  return "/usr/bin/python3";
}

}  // namespace quibex::bench
