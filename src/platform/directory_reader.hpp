#pragma once

#include <optional>
#include <string_view>
#include <system_error>

namespace quibex::platform {

// What a folder's listing says an entry is, without following links. The type comes with the
// listing where the file system provides one; otherwise the entry's own metadata is read.
enum class EntryKind { regular, directory, symlink, other, unknown };

struct DirectoryEntry {
  std::string_view name;  // valid until the next call to next()
  EntryKind kind;
};

// The entries of one folder, "." and ".." left out, in the order of the listing. A thin wrapper
// over the system's directory stream: no path is built and nothing is allocated per entry.
// Closed on destruction.
class DirectoryReader {
 public:
  // Opens the folder at `path` (a NUL-terminated text; a link to a folder is followed). Fails
  // with the system's error code.
  static std::optional<DirectoryReader> open(const char* path, std::error_code& ec);

  DirectoryReader(DirectoryReader&& other) noexcept;
  DirectoryReader& operator=(DirectoryReader&& other) noexcept;
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;
  ~DirectoryReader();

  // The next entry; none at the end of the listing or when reading it fails (then `ec` is set).
  // An entry whose type cannot be read has kind unknown.
  std::optional<DirectoryEntry> next(std::error_code& ec);

 private:
  explicit DirectoryReader(void* stream) : stream_(stream) {}
  void* stream_ = nullptr;  // DIR*
};

}  // namespace quibex::platform
