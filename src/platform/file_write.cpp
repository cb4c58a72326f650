#include "platform/file_write.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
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

// A temporary name that is hidden, short whatever the output is called, and random, so that
// writers in one folder rarely meet on a name (the exclusive creation settles it when they do).
std::string random_temporary_name() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // No random bytes yet (very early in a boot): a counter and the clock still differ per call.
    static std::atomic<std::uint64_t> counter{0};
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 40) ^ counter.fetch_add(1);
  }
  char name[32];
  std::snprintf(name, sizeof name, ".quibex-%016llx.tmp", static_cast<unsigned long long>(bits));
  return name;
}

// Tries this many names before giving up: each one taken means another file already holds it.
constexpr int kTemporaryNameAttempts = 100;

}  // namespace

std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  if (auto error = write_synced(path, bytes)) return std::unexpected(error.message());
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

std::expected<UnpublishedFile, std::error_code> UnpublishedFile::write(
    const std::filesystem::path& folder, std::span<const std::string_view> pieces,
    std::optional<std::filesystem::perms> mode) {
  int fd = -1;
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    temporary = folder / random_temporary_name();
    // O_EXCL: a name already held, by a file or by a link, is never opened.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::unexpected(last_error());
  }
  if (fd < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));
  // From here on the temporary file goes again on every way out but success.
  UnpublishedFile file(std::move(temporary));
  std::error_code error;
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) error = last_error();
  if (!error) error = write_all(fd, pieces);
  // The content must reach the disk before a name can publish it.
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (auto failed = finish(fd, error)) return std::unexpected(failed);
  return file;
}

UnpublishedFile::UnpublishedFile(UnpublishedFile&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})) {}

UnpublishedFile& UnpublishedFile::operator=(UnpublishedFile&& other) noexcept {
  if (this != &other) {
    remove();
    temporary_ = std::exchange(other.temporary_, {});
  }
  return *this;
}

UnpublishedFile::~UnpublishedFile() {
  remove();
}

void UnpublishedFile::remove() {
  if (temporary_.empty()) return;
  ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::error_code UnpublishedFile::publish_new(const std::filesystem::path& path) {
  if (temporary_.empty()) return std::make_error_code(std::errc::invalid_argument);
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    temporary_.clear();
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without that kind of rename: a second name for the file, which is refused
  // when the name is taken, then the temporary name goes.
  if (::link(temporary_.c_str(), path.c_str()) != 0) return last_error();
  remove();
  return {};
}

std::error_code UnpublishedFile::publish_replacing(const std::filesystem::path& path) {
  if (temporary_.empty()) return std::make_error_code(std::errc::invalid_argument);
  if (::rename(temporary_.c_str(), path.c_str()) != 0) return last_error();
  temporary_.clear();
  return {};
}

std::expected<void, std::error_code> write_file_whole(const std::filesystem::path& path,
                                                      std::string_view bytes) {
  std::filesystem::path target = path;
  std::optional<std::filesystem::perms> mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // A plain write would go through a link and keep the file's mode; so does the replacement.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    if (S_ISREG(st.st_mode)) mode = static_cast<std::filesystem::perms>(st.st_mode & 07777);
  }
  const std::string_view pieces[] = {bytes};
  auto file = UnpublishedFile::write(target.parent_path(), pieces, mode);
  if (!file) return std::unexpected(file.error());
  if (auto error = file->publish_replacing(target)) return std::unexpected(error);
  return {};
}

}  // namespace quibex::platform
