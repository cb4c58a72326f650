#include "platform/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "platform/paths.hpp"

namespace quibex::platform {

namespace {

std::string system_text(int error) {
  return std::string(std::strerror(error));
}

std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Why a file of this kind and size is not read, or nothing.
std::optional<std::string> refusal(const struct stat& st, std::uint64_t cap) {
  if (S_ISDIR(st.st_mode)) return system_text(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > cap) return system_text(EFBIG);
  return std::nullopt;
}

// A regular file opened for reading, and its size when it was opened.
struct OpenedRegular {
  UniqueFd file;
  std::uint64_t size = 0;
};

// Opens for reading the file that `located` (an O_PATH descriptor) names, when it is a regular
// file of at most `cap` bytes. Reopening the handle's own entry reads this very file, whatever its
// path now leads to; without blocking, so that should it no longer be a regular file, nothing
// waits for a FIFO's writer.
std::expected<OpenedRegular, std::string> open_regular(int located, std::uint64_t cap) {
  struct stat st {};
  if (::fstat(located, &st) != 0) return std::unexpected(system_text(errno));
  if (auto refused = refusal(st, cap)) return std::unexpected(std::move(*refused));
  OpenedRegular out;
  out.file = UniqueFd(
      ::open(descriptor_path(located).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!out.file) return std::unexpected(system_text(errno));
  struct stat opened {};
  if (::fstat(out.file.get(), &opened) != 0) return std::unexpected(system_text(errno));
  if (auto refused = refusal(opened, cap)) return std::unexpected(std::move(*refused));
  out.size = static_cast<std::uint64_t>(opened.st_size);
  return out;
}

}  // namespace

std::expected<ReadOnlyFile, std::string> ReadOnlyFile::open(const std::filesystem::path& path) {
  // O_PATH looks the file up without opening it: a FIFO or a device is judged before anything
  // could wait on it or set it going.
  UniqueFd located(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!located) return std::unexpected(system_text(errno));
  auto opened = open_regular(located.get(), kNoSizeCap);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return ReadOnlyFile(std::move(opened->file), opened->size);
}

std::expected<std::size_t, std::string> ReadOnlyFile::read_at(std::uint64_t offset, char* out,
                                                              std::size_t count) const {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::pread(fd_.get(), out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<FileHandle, std::string> FileHandle::open(std::string_view path_text) {
  const auto path = path_from_text(path_text);
  if (!path) return std::unexpected(system_text(ENOENT));
  // O_PATH looks the file up without opening it for reading.
  const int fd = ::open(path->c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  return FileHandle(UniqueFd(fd));
}

std::expected<std::filesystem::path, std::string> FileHandle::real_path() const {
  std::error_code ec;
  auto path = std::filesystem::read_symlink(descriptor_path(fd_.get()), ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

std::expected<std::string, std::string> FileHandle::read_all(std::uint64_t cap) const {
  auto opened = open_regular(fd_.get(), cap);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const UniqueFd& in = opened->file;

  std::string content;
  content.reserve(static_cast<std::size_t>(opened->size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > cap - content.size()) {
      return std::unexpected(system_text(EFBIG));
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t cap) {
  auto file = FileHandle::open(path.native());
  if (!file) return std::unexpected(std::move(file.error()));
  return file->read_all(cap);
}

std::optional<std::uint64_t> metadata_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace quibex::platform
