#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quibex::platform {

// A regular file opened for reading at any offset (positional reads, no shared file position),
// so a large file can be read piece by piece without holding it in memory. Closed on destruction.
class ReadOnlyFile {
 public:
  // Fails with the operating system's text; a folder is refused ("Is a directory").
  static std::expected<ReadOnlyFile, std::string> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The size when the file was opened.
  std::uint64_t size() const { return size_; }

  // Reads up to `count` bytes at `offset` into `out`; fewer only at the end of the file.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* out,
                                                  std::size_t count) const;

 private:
  ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace quibex::platform
