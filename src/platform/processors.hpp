#pragma once

#include <cstdint>
#include <optional>

namespace quibex::platform {

// Number of logical processors this process may run on (its CPU affinity set), or 0 when the
// count cannot be read.
unsigned logical_processor_count();

// Free physical memory in bytes as the kernel estimates it for new allocations (MemAvailable),
// or none when it cannot be read.
std::optional<std::uint64_t> available_memory_bytes();

// One reading of both, as the batch takes it when it starts.
struct MachineResources {
  unsigned processors = 0;                        // 0: unknown
  std::optional<std::uint64_t> available_memory;  // bytes; none: unknown
};
MachineResources read_machine_resources();

}  // namespace quibex::platform
