/*
 * Keeps canonical paths in a mutex-guarded set of native strings.
 */
#include "app/shared_state.hpp"

#include <system_error>

namespace quibex {

void WrittenPaths::record(const std::filesystem::path& path) {
  std::error_code ec;
  // The file must exist by now; the disk is consulted before the lock is taken.
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return;
  std::lock_guard lock(mutex_);
  paths_.insert(canonical.native());
}

bool WrittenPaths::contains(const std::filesystem::path& canonical_path) const {
  std::lock_guard lock(mutex_);
  return paths_.contains(canonical_path.native());
}

}  // namespace quibex
