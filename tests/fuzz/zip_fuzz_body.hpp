#pragma once

// One fuzz input through the ZIP reader: open it from memory and read every entry, with the
// properties that must hold for any input. Shared by the libFuzzer target and the bounded
// random-input unit test. Returns an empty text when every property held, else what broke.

#include <zlib.h>

#include <string>
#include <string_view>

#include "support/zip_reader.hpp"

namespace quibex::fuzz {

// Small caps keep every input cheap; they are part of what is checked.
inline constexpr zip::Limits kZipFuzzLimits{.max_entry_size = std::uint64_t{1} << 20,
                                            .max_total_size = std::uint64_t{4} << 20};

inline std::string check_zip(std::string_view input) {
  auto archive = zip::Archive::from_bytes(std::string(input), kZipFuzzLimits);
  if (!archive) return archive.error().empty() ? "an archive refused without a reason" : "";
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    const zip::Entry& entry = archive->entries()[i];
    std::uint64_t received = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto read = archive->read(i, [&](std::string_view piece) -> std::expected<void, std::string> {
      received += piece.size();
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
      return {};
    });
    if (received > entry.uncompressed_size) return "more than the declared size was handed on";
    if (received > kZipFuzzLimits.max_entry_size) return "an entry passed the entry cap";
    if (archive->extracted_total() > kZipFuzzLimits.max_total_size)
      return "the archive passed the total cap";
    if (read) {
      if (received != entry.uncompressed_size) return "a read succeeded short of the declared size";
      if (crc != entry.crc32) return "a read succeeded with content that fails the CRC";
    } else if (read.error().empty()) {
      return "a read failed without a reason";
    }
  }
  return {};
}

}  // namespace quibex::fuzz
