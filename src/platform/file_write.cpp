#include "platform/file_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

std::mutex& replace_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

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

namespace {

// A hidden name no other pending file is likely to have: ".quibex-" and 16 random hex digits.
std::string hidden_name() {
  std::array<unsigned char, 8> random{};
  std::size_t got = 0;
  while (got < random.size()) {
    const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the exclusive create still keeps files apart
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".quibex-";
  for (unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0xF];
  }
  return name + ".part";
}

// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
ssize_t read_at(int fd, char* out, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

std::expected<Folder, std::error_code> Folder::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return Folder(fd, path);
}

std::expected<Folder, std::error_code> Folder::duplicate() const {
  const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return Folder(fd, path_);
}

namespace {

// Opens the folder `name` in `dir` without following a link there; a link is refused as such.
std::expected<int, std::error_code> open_folder_at(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const std::error_code error = last_error();
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  return std::unexpected(error);
}

void remove_all_at(int dir, const std::string& name);

// The names in the folder `dir` ("." and ".." aside), all read before any is acted on: removing
// entries while reading may skip some. Empty when the folder cannot be listed.
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  // A listing of its own: reading through `dir` itself would move that handle's position.
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  ::closedir(listing);
  return names;
}

// Removes everything in the folder `dir`, through handles only.
void remove_contents_at(int dir) {
  for (const std::string& inner : names_in(dir)) remove_all_at(dir, inner);
}

// Removes `name` in `dir`, a folder with everything in it, through handles only.
void remove_all_at(int dir, const std::string& name) {
  // Files and links go at once; Linux says "is a directory" for a folder.
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR) return;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  remove_contents_at(fd);
  ::close(fd);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

std::expected<Folder, std::error_code> Folder::open_or_create_folder(std::string_view name,
                                                                     bool* created) const {
  const std::string entry(name);
  // mkdirat never follows a link either: a dangling one makes it fail with "exists".
  const bool made = ::mkdirat(fd_.get(), entry.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) return std::unexpected(last_error());
  if (created != nullptr) *created = made;
  auto fd = open_folder_at(fd_.get(), entry);
  if (!fd) return std::unexpected(fd.error());
  return Folder(*fd, path_ / entry);
}

std::expected<Folder, std::error_code> Folder::create_new_folder(std::string_view name) const {
  const std::string entry(name);
  if (::mkdirat(fd_.get(), entry.c_str(), 0777) != 0) return std::unexpected(last_error());
  // Swapped for something else since it was made: refused like a link.
  auto fd = open_folder_at(fd_.get(), entry);
  if (!fd) return std::unexpected(fd.error());
  return Folder(*fd, path_ / entry);
}

std::error_code Folder::write_existing_file(std::string_view name, std::string_view bytes) const {
  const std::string entry(name);
  // Opening never follows a link, never creates, and never waits (a FIFO without a reader fails
  // at once); the file is truncated only once it is known to be a regular file.
  const int fd =
      ::openat(fd_.get(), entry.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR)
      return std::make_error_code(std::errc::invalid_argument);
    return last_error();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return finish(fd, last_error());
  if (!S_ISREG(st.st_mode)) return finish(fd, std::make_error_code(std::errc::invalid_argument));
  std::error_code error;
  if (::ftruncate(fd, 0) != 0) error = last_error();
  if (!error) error = write_all(fd, bytes);
  if (!error && ::fsync(fd) != 0) error = last_error();
  return finish(fd, error);
}

void Folder::remove_folder(std::string_view name, const Folder& folder) const {
  remove_contents_at(folder.fd_.get());
  remove_empty_folder(name, folder);
}

namespace {

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

void Folder::remove_file(std::string_view name, const FileIdentity& identity) const {
  const std::string entry(name);
  struct stat named {};
  if (::fstatat(fd_.get(), entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(named.st_mode) || identity_of(named) != identity) return;
  ::unlinkat(fd_.get(), entry.c_str(), 0);
}

void Folder::remove_empty_folder(std::string_view name, const Folder& folder) const {
  const std::string entry(name);
  struct stat held {};
  struct stat named {};
  if (::fstat(folder.fd_.get(), &held) != 0 ||
      ::fstatat(fd_.get(), entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return;
  // The folder held open keeps its inode: the name stands for it exactly when both agree.
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return;
  // The system removes only an empty folder: should the name be swapped between the check and
  // here, whatever took its place keeps what it holds.
  ::unlinkat(fd_.get(), entry.c_str(), AT_REMOVEDIR);
}

std::expected<PendingFile, std::error_code> Folder::begin_fixed_file(
    std::string_view name, std::filesystem::perms mode) const {
  std::string entry(name);
  const auto bits = static_cast<mode_t>(mode);
  const int fd = ::openat(fd_.get(), entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, bits);
  if (fd < 0) return std::unexpected(last_error());
  PendingFile file(fd_.get(), fd, std::move(entry), true);
  // A file left by an earlier write keeps its mode on open; narrow it before anything is written.
  if (::fchmod(fd, bits) != 0) return std::unexpected(last_error());
  return file;
}

namespace {

// Whether a failed O_TMPFILE open says that the folder cannot hold a file without a name (its
// file system, or a kernel that reads the flag as a plain O_DIRECTORY), rather than refusing it.
bool unnamed_files_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// The path under which the link of a file without a name finds it.
std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Opens a new file without a name in `dir`, readable and writable: the descriptor, or -1 with
// errno set. A file that could not be given a name later (no /proc to link it through) is
// closed again, as if the file system had refused it.
int open_unnamed(int dir) {
  const int fd = ::openat(dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat held {};
  struct stat reached {};
  if (::fstat(fd, &held) == 0 && ::stat(descriptor_path(fd).c_str(), &reached) == 0 &&
      held.st_dev == reached.st_dev && held.st_ino == reached.st_ino)
    return fd;
  ::close(fd);
  errno = EOPNOTSUPP;
  return -1;
}

// Whether `name` has the form of hidden_name's names: ".quibex-", 16 lower-case hex digits,
// ".part".
bool is_hidden_name(std::string_view name) {
  constexpr std::string_view kStart = ".quibex-";
  constexpr std::string_view kEnd = ".part";
  if (name.size() != kStart.size() + 16 + kEnd.size() || !name.starts_with(kStart) ||
      !name.ends_with(kEnd))
    return false;
  const std::string_view digits = name.substr(kStart.size(), 16);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::expected<PendingFile, std::error_code> Folder::begin_file(
    std::optional<std::filesystem::perms> mode) const {
  if (const int fd = open_unnamed(fd_.get()); fd >= 0) {
    PendingFile file(fd_.get(), fd, std::string());
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) return std::unexpected(last_error());
    return file;
  }
  if (!unnamed_files_unsupported(errno)) return std::unexpected(last_error());
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = hidden_name();
    const int fd =
        ::openat(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      PendingFile file(fd_.get(), fd, std::move(name));
      if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0)
        return std::unexpected(last_error());
      return file;
    }
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

void Folder::remove_leftover_pending_files() const {
  for (const std::string& name : names_in(fd_.get())) {
    if (!is_hidden_name(name)) continue;
    struct stat st {};
    // Should a link take the name between the check and the removal, the link is what goes.
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(fd_.get(), name.c_str(), 0);
  }
}

PendingFile::~PendingFile() {
  // The descriptor closes after the hidden name is gone; a moved-from file has neither, and a
  // file without a name goes with its descriptor.
  if (fd_ && !published_ && !kept_ && !name_.empty()) ::unlinkat(folder_fd_, name_.c_str(), 0);
}

std::error_code PendingFile::link_as(const std::string& name) const {
  // The link through /proc follows to the file itself; linkat never follows a link at `name`.
  if (::linkat(AT_FDCWD, descriptor_path(fd_.get()).c_str(), folder_fd_, name.c_str(),
               AT_SYMLINK_FOLLOW) != 0)
    return last_error();
  return {};
}

std::error_code PendingFile::write(std::string_view bytes) {
  if (auto error = write_all(fd_.get(), bytes)) return error;
  size_ += bytes.size();
  return {};
}

std::error_code PendingFile::write(std::span<const std::string_view> pieces) {
  if (auto error = write_all(fd_.get(), pieces)) return error;
  for (const std::string_view piece : pieces) size_ += piece.size();
  return {};
}

std::error_code PendingFile::sync() {
  if (::fsync(fd_.get()) != 0) return last_error();
  return {};
}

std::optional<FileIdentity> PendingFile::identity() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

bool PendingFile::same_content_as(std::string_view name) const {
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(folder_fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size_) return false;
  const int other = ::openat(folder_fd_, entry.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (other < 0) return false;
  struct stat opened {};
  bool same = ::fstat(other, &opened) == 0 && S_ISREG(opened.st_mode) &&
              static_cast<std::uint64_t>(opened.st_size) == size_;
  std::vector<char> ours(1 << 16);
  std::vector<char> theirs(ours.size());
  for (std::uint64_t at = 0; same && at < size_; at += ours.size()) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(ours.size(), size_ - at));
    const ssize_t a = read_at(fd_.get(), ours.data(), want, at);
    const ssize_t b = read_at(other, theirs.data(), want, at);
    same = a == static_cast<ssize_t>(want) && b == a &&
           std::memcmp(ours.data(), theirs.data(), want) == 0;
  }
  ::close(other);
  return same;
}

std::error_code PendingFile::publish(std::string_view name) {
  const std::string entry(name);
  if (name_.empty()) {
    // A link fails on a name that is taken, whatever is there.
    if (auto error = link_as(entry)) return error;
    published_ = true;
    return {};
  }
  // Renaming without replacing fails on a name that is taken, whatever is there, and never
  // follows a link; a file system that cannot do that gets a hard link, which is as exclusive.
  if (::renameat2(folder_fd_, name_.c_str(), folder_fd_, entry.c_str(), RENAME_NOREPLACE) == 0) {
    published_ = true;
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  if (::linkat(folder_fd_, name_.c_str(), folder_fd_, entry.c_str(), 0) != 0) return last_error();
  ::unlinkat(folder_fd_, name_.c_str(), 0);
  published_ = true;
  return {};
}

std::error_code PendingFile::publish_replacing(std::string_view name) {
  const std::string entry(name);
  // Only a rename replaces a name in one step; it needs a name to move, a hidden one made just
  // now.
  for (int attempt = 0; name_.empty(); ++attempt) {
    std::string hidden = hidden_name();
    const std::error_code error = link_as(hidden);
    if (!error) {
      name_ = std::move(hidden);
    } else if (error != std::errc::file_exists || attempt == 7) {
      return error;
    }
  }
  if (::renameat(folder_fd_, name_.c_str(), folder_fd_, entry.c_str()) != 0) return last_error();
  published_ = true;
  return {};
}

std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  using Step = ReplaceFileError::Step;
  auto failed = [](Step step, std::error_code error) {
    return std::unexpected(ReplaceFileError{step, error});
  };
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  const std::string name = path.filename().native();
  std::lock_guard lock(replace_mutex());
  auto folder = Folder::open(parent);
  if (!folder) return failed(Step::Write, folder.error());
  auto file = folder->begin_fixed_file(
      name + ".tmp", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!file) return failed(Step::Write, file.error());
  // The content must reach the disk before the rename can publish it.
  std::error_code error = file->write(bytes);
  if (!error) error = file->sync();
  if (error) return failed(Step::Write, error);
  if (auto renamed = file->publish_replacing(name)) return failed(Step::Rename, renamed);
  return {};
}

namespace {

// Whether a folder refused a new name for want of permission, rather than failing to hold it.
bool refused(std::error_code error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

}  // namespace

std::expected<void, std::error_code> write_file_whole(const std::filesystem::path& path,
                                                      std::string_view bytes) {
  std::filesystem::path target = path;
  std::optional<std::filesystem::perms> mode;
  struct stat st {};
  // stat follows a link to what it leads to; a link that leads nowhere fails here and is then
  // replaced like any other name, never followed to create a file where it points.
  if (::stat(path.c_str(), &st) == 0) {
    // A plain write would go through a link and keep the file's mode; so does the replacement.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    if (S_ISREG(st.st_mode)) mode = static_cast<std::filesystem::perms>(st.st_mode & 07777);
  }
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  const std::string name = target.filename().native();
  auto folder = Folder::open(parent);
  if (!folder) return std::unexpected(folder.error());
  // Where the folder refuses the new name but the file itself may be written, a plain write
  // would succeed: so does this one, in place.
  auto in_place = [&](std::error_code refusal) -> std::expected<void, std::error_code> {
    if (!mode || !refused(refusal)) return std::unexpected(refusal);
    const std::error_code error = folder->write_existing_file(name, bytes);
    if (error == std::errc::invalid_argument) return std::unexpected(refusal);
    if (error) return std::unexpected(error);
    return {};
  };
  std::optional<PendingFile> file;
  if (auto begun = folder->begin_file(mode)) {
    file.emplace(std::move(*begun));
  } else {
    return in_place(begun.error());
  }
  if (auto error = file->write(bytes)) return std::unexpected(error);
  if (auto error = file->sync()) return std::unexpected(error);
  if (auto error = file->publish_replacing(name)) {
    file.reset();  // its hidden name goes before the file is written in place
    return in_place(error);
  }
  return {};
}

}  // namespace quibex::platform
