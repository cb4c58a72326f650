#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quibex::platform {

// An exclusive advisory lock on a lock file, held until the object is destroyed. The lock
// belongs to the open file, not to the process, so it serialises threads of one process as well
// as running copies of the program. The lock file itself is created when missing (mode 0600)
// and never removed: removing it would let a second holder lock a new file while the first
// still holds the old one.
class FileLock {
 public:
  // Blocks until the lock on `path` is held. The error is "<path>: <system error text>".
  static std::expected<FileLock, std::string> acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quibex::platform
