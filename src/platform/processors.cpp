/*
 * Asks the system afresh on every call, the scheduler for processors and a kernel text file for
 * memory, and caches neither answer.
 */
#include "platform/processors.hpp"

#include <sched.h>

#include <fstream>
#include <string>

namespace quibex::platform {

unsigned logical_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

std::optional<std::uint64_t> available_memory_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    // Takes the rest of the line, not one word: an entry without a unit would otherwise lose the
    // next key.
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;  // the kernel reports kB
  }
  return std::nullopt;
}

MachineResources read_machine_resources() {
  return {logical_processor_count(), available_memory_bytes()};
}

}  // namespace quibex::platform
