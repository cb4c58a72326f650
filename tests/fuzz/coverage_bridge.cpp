// Coverage for libFuzzer from code that g++ instrumented. The code under test needs a C++23
// library that the installed clang cannot compile, so g++ builds it with
// -fsanitize-coverage=trace-pc,trace-cmp and clang only links it with libFuzzer. libFuzzer
// refuses plain trace-pc, so the build renames that hook in the g++ objects to
// quibex_fuzz_trace_pc, which hashes each basic block's address onto a table of 8-bit counters
// that libFuzzer reads as one module. Integer comparisons reach libFuzzer's own hooks; g++ also
// reports floating-point comparisons, which libFuzzer does not track. This file is not
// instrumented.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {
constexpr std::size_t kCounters = std::size_t{1} << 16;
std::uint8_t g_counters[kCounters];

__attribute__((constructor)) void register_counters() {
  __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kCounters);
}
}  // namespace

extern "C" __attribute__((no_sanitize_address)) void quibex_fuzz_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint64_t h = static_cast<std::uint64_t>(pc) * 0x9E3779B97F4A7C15ull;
  g_counters[(h >> 48) & (kCounters - 1)]++;
}

extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
