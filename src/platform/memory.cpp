/*
 * Narrows a buffer to the whole 2 MiB pages inside it and advises the kernel on those.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quibex::platform {

void prefer_large_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Ruling out wraparound here also covers the rounding up below, because size is at least
  // kLargePage.
  if (size < kLargePage || begin > UINTPTR_MAX - size) return;
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
  if (first >= last) return;
  // Nothing to do when it fails: the pages stay small.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quibex::platform
