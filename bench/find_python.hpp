#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/child_output.hpp"
#include "platform/child_process.hpp"

namespace quibex::bench {

// The interpreter the benchmarks run their sidecars with: the executable that the first python3
// on PATH really runs, as that interpreter itself names it (asked once). The first python3 on
// PATH may be a version manager's shim, a script that adds its own start-up to every process it
// starts; a benchmark that timed it would time the shim. /usr/bin/python3 when nothing answers.
inline std::filesystem::path find_python() {
  namespace fs = std::filesystem;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  fs::path first;
  for (std::string d; std::getline(dirs, d, ':');) {
    if (!d.empty() && fs::exists(fs::path(d) / "python3")) {
      first = fs::path(d) / "python3";
      break;
    }
  }
  if (first.empty()) return "/usr/bin/python3";
  platform::ChildCommand ask{.program = first,
                             .args = {"-c", "import sys; sys.stdout.write(sys.executable)"}};
  auto started = platform::start_child(ask);
  if (!started) return "/usr/bin/python3";
  started->stdin_fd.reset();
  std::string said;
  (void)platform::read_child_output(
      std::move(started->stdout_fd), std::move(started->stderr_fd),
      [&](std::string_view bytes) { said.append(bytes); }, nullptr);
  auto ended = started->process.wait();
  std::error_code ec;
  if (!ended || !ended->success() || said.empty() || !fs::is_regular_file(said, ec))
    return "/usr/bin/python3";
  return said;
}

}  // namespace quibex::bench
