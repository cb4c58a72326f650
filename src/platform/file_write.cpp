#include "platform/file_write.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace quibex::platform {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Writes all of `bytes`, retrying interrupted and short writes.
std::error_code write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes all of `pieces` in order, retrying interrupted and short writes; at most IOV_MAX pieces
// go into one call.
std::error_code write_all(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> io;
  io.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;   // first piece not yet handed to io
  std::size_t first = 0;  // first entry of io still to write
  while (true) {
    if (first == io.size()) {
      io.clear();
      first = 0;
      while (next < pieces.size() && io.size() < IOV_MAX) {
        const std::string_view piece = pieces[next++];
        if (!piece.empty()) io.push_back({const_cast<char*>(piece.data()), piece.size()});
      }
      if (io.empty()) return {};
    }
    const int count = static_cast<int>(std::min<std::size_t>(io.size() - first, IOV_MAX));
    const ssize_t n = ::writev(fd, io.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    auto left = static_cast<std::size_t>(n);
    while (first < io.size() && left >= io[first].iov_len) left -= io[first++].iov_len;
    if (left > 0) {
      io[first].iov_base = static_cast<char*>(io[first].iov_base) + left;
      io[first].iov_len -= left;
    }
  }
}

// Closes `fd`; the first error of the write, the sync or the close wins.
std::error_code finish(int fd, std::error_code error) {
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

// Writes `bytes` to `path` (created or truncated) and syncs it.
std::error_code write_synced(const std::filesystem::path& path, std::string_view bytes,
                             FileAccess access = FileAccess::usual) {
  const bool owner_only = access == FileAccess::owner_only;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) return last_error();
  // A file left by an earlier write keeps its mode on open; narrow it before anything is written.
  if (owner_only && ::fchmod(fd, 0600) != 0) return finish(fd, last_error());
  std::error_code error = write_all(fd, bytes);
  if (!error && ::fsync(fd) != 0) error = last_error();
  return finish(fd, error);
}

std::mutex& replace_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  if (auto error = write_synced(path, bytes)) return std::unexpected(error.message());
  return {};
}

std::expected<StreamedFile, std::string> StreamedFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error().message());
  return StreamedFile(fd);
}

StreamedFile::StreamedFile(StreamedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StreamedFile& StreamedFile::operator=(StreamedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StreamedFile::~StreamedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> StreamedFile::write(std::string_view bytes) {
  if (fd_ < 0)
    return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor).message());
  if (auto error = write_all(fd_, bytes)) return std::unexpected(error.message());
  return {};
}

std::expected<void, std::string> StreamedFile::finish() {
  if (fd_ < 0)
    return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor).message());
  std::error_code error;
  if (::fsync(fd_) != 0) error = last_error();
  if (::close(std::exchange(fd_, -1)) != 0 && !error) error = last_error();
  if (error) return std::unexpected(error.message());
  return {};
}

std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  const std::string_view pieces[] = {bytes};
  return write_file(path, pieces);
}

std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::span<const std::string_view> pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  if (auto error = finish(fd, write_all(fd, pieces))) return std::unexpected(error);
  return {};
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  return temporary;
}

std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& path,
                                                   std::string_view bytes, FileAccess access) {
  using Step = ReplaceFileError::Step;
  const std::filesystem::path temporary = temporary_path_for(path);
  std::lock_guard lock(replace_mutex());
  // The content must reach the disk before the rename can publish it.
  if (auto error = write_synced(temporary, bytes, access)) {
    return std::unexpected(ReplaceFileError{Step::Write, error});
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return std::unexpected(ReplaceFileError{Step::Rename, last_error()});
  }
  return {};
}

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  if (auto error = finish(fd, write_all(fd, bytes))) return std::unexpected(error);
  return {};
}

std::error_code create_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno == ENOENT && folder.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return ec;
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
  }
  const std::error_code error = last_error();
  if (error != std::errc::file_exists) return error;
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  return std::make_error_code(std::errc::not_a_directory);
}

}  // namespace quibex::platform
