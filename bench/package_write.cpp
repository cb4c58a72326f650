// Knowledge-package writing against the disk's own write time.
//
//   bench_package_write [--runs N] FILE DIR
//
// Builds the package of the Markdown in FILE once, then N times (default 5): writes the package
// folder into DIR (and removes it again), and writes the same number of bytes as one file, the
// way the package writes each of its own (what the disk takes for that much data in any case).
// Prints the median of each in milliseconds and their ratio; a ratio near 1 means the writer adds
// nothing of its own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/knowledge_package.hpp"
#include "outputs/package_writer.hpp"
#include "platform/file_write.hpp"

using namespace quibex;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int usage() {
  std::fprintf(stderr, "usage: bench_package_write [--runs N] FILE DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      if (runs < 1) return usage();
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) return usage();
  const fs::path source = positional[0];
  const fs::path dir = positional[1];

  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", source.c_str());
    return 1;
  }
  const std::string md{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const outputs::KnowledgePackage package =
      outputs::make_knowledge_package(md, source, {1200, 120, "balanced", true}, {});

  std::error_code ec;
  fs::create_directories(dir, ec);
  std::vector<double> package_times, plain_times;
  std::uintmax_t package_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    // As a batch writes it: into the output's folder, opened for it.
    auto start = std::chrono::steady_clock::now();
    auto out = platform::Folder::open(dir);
    if (!out) return 1;
    auto written =
        outputs::write_knowledge_package(*out, "bench", std::nullopt, "bench", package, false);
    package_times.push_back(seconds_since(start));
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
    package_bytes = 0;
    for (const fs::path& file : written->paths()) {
      if (fs::is_regular_file(file)) package_bytes += fs::file_size(file);
    }
    fs::remove_all(written->folder, ec);

    const std::string same_size(package_bytes, 'x');
    const std::string_view pieces[] = {same_size};
    start = std::chrono::steady_clock::now();
    // Written as the package's files are: a pending file given its name when whole.
    auto folder = platform::Folder::open(dir);
    if (!folder) return 1;
    auto pending = folder->begin_file();
    if (!pending || pending->write(pieces) || pending->publish("bench-plain.bin")) return 1;
    plain_times.push_back(seconds_since(start));
    fs::remove(dir / "bench-plain.bin", ec);
  }
  const double package_ms = median(package_times) * 1e3;
  const double plain_ms = median(plain_times) * 1e3;
  std::printf("markdown %.1f MB, package %.1f MB in six files, median of %d runs\n",
              static_cast<double>(md.size()) / 1e6, static_cast<double>(package_bytes) / 1e6, runs);
  std::printf("  package folder:        %8.1f ms\n", package_ms);
  std::printf("  one file of that size: %8.1f ms\n", plain_ms);
  std::printf("  ratio:                 %8.2f\n", package_ms / plain_ms);
  return 0;
}
