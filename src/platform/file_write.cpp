#include "platform/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quibex::platform {

std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto fail = [fd](int error) {
    ::close(fd);
    return std::unexpected(std::string(std::strerror(error)));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace quibex::platform
