// The folder walk of list_files against find(1) over the same tree.
//
//   taskset -c 3 bench_list_files [--runs N] [--files N] [DIR]
//
// Makes a tree of N files (default 100,000) in a new folder under DIR (default: the system's
// temporary folder): nested folders, the supported extensions in mixed case, and files that are
// not kept (other extensions, none, a leading dot, links). Then runs the walk and
//   find ROOT -regextype posix-extended -iregex '.*\.(pdf|docx|...)$' -type f
// alternately N times each (default 9, after one unmeasured run of each), checks that both find
// the same paths, and prints min/median/max in milliseconds and the ratio of the medians.
// Pin it to one processor (taskset) so that both run where the other ran; find inherits the pin.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/plain_replies.hpp"
#include "platform/child_output.hpp"
#include "platform/child_process.hpp"
#include "platform/processors.hpp"
#include "shell/file_listing.hpp"

using namespace quibex;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double min, median, max;
};

Figures figures(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2], times.back()};
}

// Three levels of folders (fan-out 10, 10, then as many as needed), files spread over the
// deepest ones, which are named like kept files. About one file in four is not kept.
void make_tree(const fs::path& root, std::size_t files) {
  const std::vector<std::string> kept(kSupportedExtensions.begin(), kSupportedExtensions.end());
  const std::vector<std::string> other = {"bak", "o", "log", "docx.tmp", "pdfx", "tar", "zip"};
  std::mt19937 rng(7);
  constexpr std::size_t kPerFolder = 100;
  std::size_t made = 0;
  for (std::size_t folder = 0; made < files; ++folder) {
    const fs::path dir = root / ("a" + std::to_string(folder % 10)) /
                         ("Sub " + std::to_string(folder / 10 % 10)) /
                         ("leaf" + std::to_string(folder / 100) + ".pdf");
    fs::create_directories(dir);
    for (std::size_t i = 0; i < kPerFolder && made < files; ++i, ++made) {
      std::string name = "file-" + std::to_string(made);
      const auto pick = rng() % 16;
      if (pick < 12) {
        std::string ext = kept[rng() % kept.size()];
        if (pick % 3 == 0) {
          for (char& c : ext) c = static_cast<char>(c - 'a' + 'A');
        }
        name += "." + ext;
      } else if (pick < 14) {
        name += "." + other[rng() % other.size()];
      } else if (pick == 14) {
        name = ".pdf" + std::to_string(made);
      }
      std::ofstream(dir / name) << made;
    }
    if (folder % 50 == 0) {
      fs::create_symlink(
          dir, root / ("a" + std::to_string(folder % 10)) / ("link" + std::to_string(folder)));
      fs::create_symlink(dir / "file-0.pdf", dir / "link.pdf");
    }
  }
}

std::vector<std::string> walk(const std::string& root) {
  auto listed = list_supported_files({root});
  if (!listed) {
    std::fprintf(stderr, "walk failed: %s\n", listed.error().c_str());
    std::exit(1);
  }
  return std::move(*listed);
}

std::vector<std::string> find(const std::string& root) {
  std::string pattern = ".*\\.(";
  for (std::size_t i = 0; i < kSupportedExtensions.size(); ++i) {
    if (i > 0) pattern += '|';
    pattern += kSupportedExtensions[i];
  }
  pattern += ")$";
  platform::ChildCommand command{
      "/usr/bin/find",
      {root, "-regextype", "posix-extended", "-iregex", pattern, "-type", "f"},
      {},
      std::nullopt};
  auto child = platform::start_child(command);
  if (!child) {
    std::fprintf(stderr, "find: %s\n", child.error().c_str());
    std::exit(1);
  }
  child->stdin_fd.reset();
  std::string text;
  auto read = platform::read_child_output(
      std::move(child->stdout_fd), std::move(child->stderr_fd),
      [&](std::string_view bytes) { text.append(bytes); }, nullptr);
  auto status = child->process.wait();
  if (!read || !status || !status->success()) {
    std::fprintf(stderr, "find failed\n");
    std::exit(1);
  }
  std::vector<std::string> paths;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    paths.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  std::size_t files = 100000;
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--files" && i + 1 < argc) {
      files = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else {
      base = arg;
    }
  }
  if (platform::logical_processor_count() > 1) {
    std::printf("note: not pinned to one processor (run it under taskset -c N)\n");
  }

  const fs::path root =
      base / ("quibex-bench-list-files-" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directory(root);
  std::printf("making %zu files under %s\n", files, root.c_str());
  make_tree(root, files);

  std::vector<double> walk_ms, find_ms, reply_ms;
  std::vector<std::string> walked, found;
  walk(root.string());
  find(root.string());
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    walked = walk(root.string());
    walk_ms.push_back(ms_since(start));
    start = Clock::now();
    const std::string reply = texts_reply(walked);
    reply_ms.push_back(ms_since(start));
    start = Clock::now();
    found = find(root.string());
    find_ms.push_back(ms_since(start));
  }
  fs::remove_all(root);

  std::sort(walked.begin(), walked.end());
  std::sort(found.begin(), found.end());
  if (walked != found) {
    std::fprintf(stderr, "the walk kept %zu paths, find %zu: they differ\n", walked.size(),
                 found.size());
    return 1;
  }
  const Figures w = figures(walk_ms), f = figures(find_ms), r = figures(reply_ms);
  std::printf("%zu of %zu files kept by both, %d runs each\n", walked.size(), files, runs);
  std::printf("walk   min %8.2f  median %8.2f  max %8.2f ms\n", w.min, w.median, w.max);
  std::printf("find   min %8.2f  median %8.2f  max %8.2f ms\n", f.min, f.median, f.max);
  std::printf("reply  min %8.2f  median %8.2f  max %8.2f ms (the JSON text of the list)\n", r.min,
              r.median, r.max);
  std::printf("walk / find (medians): %.3f\n", w.median / f.median);
  return 0;
}
