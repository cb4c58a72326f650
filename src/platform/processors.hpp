#pragma once

namespace quibex::platform {

// Number of logical processors this process may run on (its CPU affinity set), or 0 when the
// count cannot be read.
unsigned logical_processor_count();

// Free physical memory in bytes as the kernel estimates it for new allocations (MemAvailable),
// or 0 when it cannot be read.
unsigned long long available_memory_bytes();

}  // namespace quibex::platform
