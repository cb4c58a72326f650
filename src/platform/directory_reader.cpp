/*
 * Lists a folder through a directory stream that one object owns. open() starts the stream, each
 * next() call moves it on to one entry and sorts that entry into a kind, and the destructor closes
 * it. A move leaves null behind, so the stream is closed once; a moved-from reader must not be
 * asked for entries.
 */
#include "platform/directory_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace quibex::platform {

namespace {

DIR* as_dir(void* stream) {
  return static_cast<DIR*>(stream);
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

}  // namespace

std::optional<DirectoryReader> DirectoryReader::open(const char* path, std::error_code& ec) {
  ec.clear();
  DIR* dir = ::opendir(path);
  if (dir == nullptr) {
    ec.assign(errno, std::system_category());
    return std::nullopt;
  }
  return DirectoryReader(dir);
}

DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)) {}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& other) noexcept {
  if (this != &other) {
    if (stream_ != nullptr) ::closedir(as_dir(stream_));
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

DirectoryReader::~DirectoryReader() {
  if (stream_ != nullptr) ::closedir(as_dir(stream_));
}

std::optional<DirectoryEntry> DirectoryReader::next(std::error_code& ec) {
  ec.clear();
  DIR* dir = as_dir(stream_);
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end;
    // without this reset an older errno would pass for a read error.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) ec.assign(errno, std::system_category());
      return std::nullopt;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::unknown;
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::regular;
        break;
      case DT_DIR:
        kind = EntryKind::directory;
        break;
      case DT_LNK:
        kind = EntryKind::symlink;
        break;
      case DT_UNKNOWN: {
        // Some file systems give no type: the entry's own metadata, the link itself for a link.
        struct stat st {};
        // Looked up relative to the open folder, so no path is joined. If this fails, say because
        // the entry was just deleted, the kind stays unknown and the entry is still returned.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          kind = kind_of_mode(st.st_mode);
        }
        break;
      }
      default:
        kind = EntryKind::other;
        break;
    }
    return DirectoryEntry{name, kind};
  }
}

}  // namespace quibex::platform
