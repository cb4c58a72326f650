#pragma once

// Reading ZIP archives: DOCX/PPTX/EPUB sources (their pictures) and the package manager's release
// archive. Entries come in central-directory order with their names exactly as stored (raw bytes:
// no decoding, no separator or case normalisation). Methods: stored, deflate, Deflate64, bzip2,
// LZMA, Zstandard and XZ; ZIP64; data descriptors (sizes are always taken from the central
// directory). Every read checks the entry's CRC-32 and stays within the caller's size caps, which
// are enforced on the bytes actually produced, so a lying declared size or a ZIP bomb stops
// without exhausting memory. Errors are English texts meant to follow "Detail: " or ": ".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_read.hpp"

namespace quibex::zip {

namespace method {
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;
inline constexpr std::uint16_t kDeflate64 = 9;
inline constexpr std::uint16_t kBzip2 = 12;
inline constexpr std::uint16_t kLzma = 14;
inline constexpr std::uint16_t kZstandard = 93;
inline constexpr std::uint16_t kXz = 95;
}  // namespace method

// Size caps, chosen by the caller. Both count decompressed bytes.
struct Limits {
  std::uint64_t max_entry_size = std::uint64_t{256} << 20;  // one entry
  std::uint64_t max_total_size = std::uint64_t{1} << 30;    // all reads from one archive together
};

struct Entry {
  std::string name;  // as stored
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // general-purpose bit flags
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;

  bool encrypted() const { return (flags & 0x0001) != 0 || method == 99; }
};

// Receives an entry's content piece by piece. The content is verified only when the whole entry
// has been read: a caller that streams into a file must discard it when the read fails.
using ContentSink = std::function<std::expected<void, std::string>(std::string_view)>;

class ByteSource;

class Archive {
 public:
  // Reads the archive's index from a file, which stays open (and is read piece by piece) for the
  // life of the Archive. Only a regular file is read (see ReadOnlyFile::open): a FIFO named like
  // an archive is refused, never waited on. A file that cannot be opened gives its error text.
  static std::expected<Archive, std::string> open(const std::filesystem::path& path,
                                                  Limits limits = {});
  // The same from a file the caller has opened (and may have sized its caps by).
  static std::expected<Archive, std::string> open(platform::ReadOnlyFile file, Limits limits = {});
  // The same from bytes in memory.
  static std::expected<Archive, std::string> from_bytes(std::string bytes, Limits limits = {});

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  const std::vector<Entry>& entries() const { return entries_; }

  // Reads entry `index` whole.
  std::expected<std::string, std::string> read(std::size_t index);
  // Streams entry `index` into `sink`; a sink error ends the read with that text.
  std::expected<void, std::string> read(std::size_t index, const ContentSink& sink);

  // Decompressed bytes produced so far by all reads (counted against `max_total_size`).
  std::uint64_t extracted_total() const { return extracted_total_; }

 private:
  Archive(std::unique_ptr<ByteSource> source, Limits limits);
  static std::expected<Archive, std::string> load(std::unique_ptr<ByteSource> source,
                                                  Limits limits);
  std::expected<void, std::string> read_index();

  std::unique_ptr<ByteSource> source_;
  Limits limits_;
  std::vector<Entry> entries_;
  std::uint64_t extracted_total_ = 0;
};

}  // namespace quibex::zip
