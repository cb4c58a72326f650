// Chunker throughput.
//
//   bench_chunker [--warm]
//     Over a generated Markdown document of at least 20 MB holding every feature the chunker
//     reads: MB/s (input bytes / median seconds) for chunking alone (the scan, the locators and
//     the chunk layout that a package is built on, as make_knowledge_package does them) and for
//     the whole package in memory (document, chunk lines, quality report and manifest text, as
//     the package writer gets them).
//   bench_chunker [--package] [--runs N] [--size N] [--overlap N] [--strategy S] FILE
//     Over the Markdown in FILE, for running beside other chunkers: chunking alone, or with
//     --package the whole package in memory, timed N times (default 1, so that a fresh process
//     measures its first run) in wall-clock time. The last line printed is
//     {"chunks": N, "seconds": S, ...} with the median time of the in-memory work, without reading
//     the file.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "outputs/knowledge_chunks.hpp"
#include "outputs/knowledge_package.hpp"
#include "outputs/markdown_scan.hpp"

using namespace quibex::outputs;

namespace {

std::string generate_document(std::size_t target_bytes) {
  std::mt19937 rng(42);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  static const char* kWords[] = {"the",     "quarterly", "report",  "shows", "revenue",
                                 "growth",  "across",    "regions", "with",  "strong",
                                 "demand,", "although",  "costs",   "rose.", "Analysts",
                                 "expect",  "further",   "gains",   "in",    "2027."};
  static const char* kCjk[] = {"季度", "报告", "显示", "收入", "增长",  "各个",
                               "地区", "需求", "强劲", "成本", "上升。"};
  std::string md;
  md.reserve(target_bytes + 65536);
  auto sentence_words = [&](std::size_t words) {
    for (std::size_t w = 0; w < words; ++w) {
      md += kWords[pick(std::size(kWords))];
      md += ' ';
    }
  };
  std::size_t section = 0;
  while (md.size() < target_bytes) {
    ++section;
    md += "# Chapter " + std::to_string(section) + "\n\n";
    md += "## Page " + std::to_string(section * 3) + "\n\n";
    md += "<!-- page number: " + std::to_string(section * 3 + 1) + " -->\n\n";
    for (int p = 0; p < 6; ++p) {
      sentence_words(40 + pick(120));
      md += "\n\n";
    }
    md += "### Slide " + std::to_string(section) + "\n\n<!-- slide: " + std::to_string(section) +
          " -->\n\n";
    for (int t = 0; t < 4; ++t) {
      md += "**[00:0" + std::to_string(t) + ":00 → 00:0" + std::to_string(t) + ":30]** ";
      sentence_words(30);
      md += "\n\n";
    }
    md += "| Region | Revenue | Growth |\n| --- | ---: | :-: |\n";
    for (int r = 0; r < 12; ++r) md += "| North " + std::to_string(r) + " | 1,234 | 5% |\n";
    md +=
        "\n```python\ndef total(rows):\n\n    return sum(rows)\n\n\nprint(total([1, 2]))\n```\n\n";
    // A paragraph longer than 4,000 characters.
    sentence_words(800);
    md += "\n\n";
    for (int c = 0; c < 3; ++c) {
      for (int w = 0; w < 150; ++w) md += kCjk[pick(std::size(kCjk))];
      md += "\n\n";
    }
    if (section % 5 == 0) {
      md += "## CRLF section\r\n\r\n";
      for (int l = 0; l < 8; ++l) {
        sentence_words(20);
        md += "\r\n";
      }
      md += "\r\n";
    }
    md += "See ![chart](chart.png) and [the appendix](appendix.md).\n\n";
  }
  return md;
}

// Median of the runs' processor time (the benchmark is single-threaded, so this is the time on
// one core, unaffected by other programs competing for the machine).
template <typename F>
double median_seconds(int runs, F&& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const std::clock_t start = std::clock();
    body();
    times.push_back(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The chunking a knowledge package does before it writes any chunk: the Markdown scanned, its
// locators collected and its chunks laid out. Returns the number of chunks.
std::size_t chunk_alone(std::string_view md, const std::filesystem::path& source,
                        const ChunkRecipe& recipe) {
  ScannedDocument scanned = scan_markdown(md);
  collect_block_locators(scanned.split, describe_source(source).format);
  return lay_out_chunks(scanned.split, recipe, [](const ChunkLayout&) {});
}

}  // namespace

struct Figures {
  std::size_t chunks = 0, manifest_bytes = 0;
  double chunk_s = 0, headings_s = 0, package_s = 0;
};

Figures measure(const std::string& md) {
  const ChunkRecipe recipe = normalize_chunk_recipe({1200, 120, "balanced", true});
  const ChunkRecipe headings = normalize_chunk_recipe({1200, 120, "headings", true});
  const Clock clock = [] { return std::chrono::system_clock::time_point{}; };
  constexpr int kRuns = 9;
  Figures f;
  f.chunk_s =
      median_seconds(kRuns, [&] { f.chunks = chunk_alone(md, "/bench/report.pdf", recipe); });
  f.headings_s = median_seconds(kRuns, [&] { chunk_alone(md, "/bench/report.pdf", headings); });
  f.package_s = median_seconds(kRuns, [&] {
    f.manifest_bytes =
        make_knowledge_package(md, "/bench/report.pdf", recipe, {}, clock).manifest.size();
  });
  return f;
}

void print(const char* title, double mb, const Figures& f) {
  std::printf("%s\n", title);
  std::printf("  chunking (balanced):      %7.1f MB/s  (%.1f ms)\n", mb / f.chunk_s,
              f.chunk_s * 1e3);
  std::printf("  chunking (headings):      %7.1f MB/s  (%.1f ms)\n", mb / f.headings_s,
              f.headings_s * 1e3);
  std::printf("  whole package in memory:  %7.1f MB/s  (%.1f ms)\n", mb / f.package_s,
              f.package_s * 1e3);
}

struct FileRun {
  const char* path = nullptr;
  bool package = false;
  int runs = 1;
  ChunkRecipe recipe{1200, 120, "balanced", true};
};

int usage() {
  std::fprintf(stderr,
               "usage: bench_chunker [--warm]\n"
               "       bench_chunker [--package] [--runs N] [--size N] [--overlap N] "
               "[--strategy balanced|headings] FILE\n");
  return 2;
}

int run_file(const FileRun& options) {
  std::ifstream in(options.path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", options.path);
    return 1;
  }
  in.seekg(0, std::ios::end);
  std::string md(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(md.data(), static_cast<std::streamsize>(md.size()));
  const ChunkRecipe recipe = normalize_chunk_recipe(options.recipe);
  const Clock clock = [] { return std::chrono::system_clock::time_point{}; };
  std::size_t chunks = 0;
  std::vector<double> times, processor_times;
  for (int i = 0; i < options.runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t processor_start = std::clock();
    if (options.package) {
      const KnowledgePackage package = make_knowledge_package(md, options.path, recipe, {}, clock);
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      processor_times.push_back(static_cast<double>(std::clock() - processor_start) /
                                CLOCKS_PER_SEC);
      chunks = package.summary.chunks;
    } else {
      chunks = chunk_alone(md, options.path, recipe);
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      processor_times.push_back(static_cast<double>(std::clock() - processor_start) /
                                CLOCKS_PER_SEC);
    }
  }
  std::sort(times.begin(), times.end());
  std::sort(processor_times.begin(), processor_times.end());
  // Processor time beside the wall-clock figure: on a busy machine it shows the work itself.
  std::printf("{\"chunks\": %zu, \"seconds\": %.6f, \"processor_seconds\": %.6f}\n", chunks,
              times[times.size() / 2], processor_times[processor_times.size() / 2]);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--warm") != 0) {
    FileRun options;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
      auto number = [&](auto& out) {
        const char* v = value();
        if (!v) return false;
        out = static_cast<std::remove_reference_t<decltype(out)>>(std::strtoul(v, nullptr, 10));
        return true;
      };
      if (arg == "--package") {
        options.package = true;
      } else if (arg == "--runs") {
        if (!number(options.runs) || options.runs < 1) return usage();
      } else if (arg == "--size") {
        if (!number(options.recipe.chunk_size)) return usage();
      } else if (arg == "--overlap") {
        if (!number(options.recipe.chunk_overlap)) return usage();
      } else if (arg == "--strategy") {
        const char* v = value();
        if (!v) return usage();
        options.recipe.chunk_strategy = v;
      } else if (!arg.starts_with("--") && !options.path) {
        options.path = argv[i];
      } else {
        return usage();
      }
    }
    if (!options.path) return usage();
    return run_file(options);
  }
  const bool warm_only = argc > 1;
  const std::string md = generate_document(24u << 20);
  const double mb = static_cast<double>(md.size()) / 1e6;

  // First with the allocator's defaults: every run gets fresh pages from the kernel, so the
  // figure includes first-touch page faults of the output (expensive on virtual machines).
  if (warm_only) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    print("allocator keeps freed memory (steady state):", mb, measure(md));
    return 0;
  }
  const Figures cold = measure(md);
  std::printf("document: %.1f MB, %zu chunks, manifest %.1f MB, median processor time of 9 runs\n",
              mb, cold.chunks, static_cast<double>(cold.manifest_bytes) / 1e6);
  print("allocator defaults (fresh pages every run):", mb, cold);

  // Then with freed memory kept by the allocator, as in a long batch: the work itself.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const Figures warm = measure(md);
  print("allocator keeps freed memory (steady state):", mb, warm);
  return 0;
}
