/*
 * Holds an exclusive flock through a descriptor that one object owns: acquire() opens and locks
 * the file, and a move leaves -1 behind, which the destructor skips.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quibex::platform {

namespace {
std::string system_error(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}
}  // namespace

std::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& path) {
  // Close-on-exec keeps a program started meanwhile from inheriting the descriptor, which would
  // hold the lock past this object's life.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error(path, errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(system_error(path, error));
  }
  return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quibex::platform
