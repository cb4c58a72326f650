#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace quibex::platform {

// A regular file opened for reading at any offset (positional reads, no shared file position),
// so a large file can be read piece by piece without holding it in memory. Closed on destruction.
class ReadOnlyFile {
 public:
  // Links are followed. Only a regular file is opened: a folder is refused with "Is a directory"
  // and anything else with "not a regular file", judged before the file is opened, so that a
  // FIFO or a device is never waited on. Other errors are the operating system's text.
  static std::expected<ReadOnlyFile, std::string> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept = default;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept = default;

  // The size when the file was opened.
  std::uint64_t size() const { return size_; }

  // Reads up to `count` bytes at `offset` into `out`; fewer only at the end of the file.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* out,
                                                  std::size_t count) const;

 private:
  ReadOnlyFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// A file found by its path and held by a handle that reads nothing yet: finding it opens no
// device and never waits on a FIFO. Whatever happens to the path afterwards (a link swapped, a
// folder renamed), the handle still names the same file, so the file judged by its real path is
// the file that is read. Closed on destruction.
class FileHandle {
 public:
  // Links are followed. A text holding a NUL names no file ("No such file or directory"); other
  // errors are the operating system's text.
  static std::expected<FileHandle, std::string> open(std::string_view path_text);

  FileHandle(FileHandle&& other) noexcept = default;
  FileHandle& operator=(FileHandle&& other) noexcept = default;

  // The file's own absolute path, links resolved, as the system reports it for this handle.
  std::expected<std::filesystem::path, std::string> real_path() const;

  // The whole content, read through this handle without blocking, when the file is a regular
  // file of at most `cap` bytes. Otherwise "Is a directory", "not a regular file", "File too
  // large" (also when it grows past the cap while being read), or the system's text.
  std::expected<std::string, std::string> read_all(std::uint64_t cap) const;

 private:
  explicit FileHandle(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

inline constexpr std::uint64_t kNoSizeCap = std::numeric_limits<std::uint64_t>::max();

// The whole content of the regular file at `path` (links followed), with FileHandle::read_all's
// refusals and errors.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t cap = kNoSizeCap);

// The size the metadata of `path` reports (links followed), whatever kind of file it names (a
// folder has one too); none when the metadata cannot be read.
std::optional<std::uint64_t> metadata_size(const std::filesystem::path& path);

}  // namespace quibex::platform
