/*
 * Assembles a complete ZIP archive as one byte string from a list of items and a layout, so that
 * tests can control nearly every field. Callers usually make each item with `item()`, adjust its
 * public fields and hand the list to `build()`. That takes the compressed bytes from the item or
 * from `compress()`, writes the local headers with their data, then the central directory, then
 * the end records. Values pass from the first pass to the second through a list of offsets, CRCs
 * and sizes, so both headers describe the same entry. Overrides are written as given and never
 * checked against the content.
 */
#pragma once

// Builds ZIP archives in memory for tests, with control over what real writers vary: methods
// (compressed here through the same libraries), data descriptors, ZIP64 fields, local extra
// fields, the central directory's order, the archive comment, and deliberately wrong CRCs and
// sizes.

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quibex::test::zipfile {

// Low byte first, as ZIP stores its numbers: 0x031E becomes the bytes 1E 03. Bits above the
// sixteenth are dropped without an error.
inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" that starts a local header.
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// `crc32_z` takes a size_t length, so the size needs no narrowing. Empty input gives 0.
inline std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

inline std::string deflate_raw(std::string_view in) {
  z_stream zs{};
  // Negative window bits ask for raw deflate, without zlib's header and checksum, which is the
  // form a ZIP entry holds.
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // `deflateBound` leaves room for the worst case, so the single `Z_FINISH` call below can
  // complete the stream.
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  // Read `total_out` before the stream is ended. The result is checked only after `deflateEnd`, so
  // a failure does not leak the stream's memory.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline std::string bzip2(std::string_view in) {
  // bzip2's worst case is one percent more than the input plus 600 bytes, so even empty input has
  // room for its header and trailer.
  std::string out(in.size() + in.size() / 100 + 600, '\0');
  // Goes in as the capacity and comes back as the compressed length.
  auto size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()),
                               static_cast<unsigned>(in.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(size);
  return out;
}

// ZIP's LZMA layout: encoder version, properties size, properties, raw LZMA1 data. With
// `end_marker` the stream ends with a marker (general-purpose bit 1 must then be set); without
// it the stream stops when the content is complete.
inline std::string lzma_zip(std::string_view in, bool end_marker) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  if (!end_marker) {
    // The extended LZMA1 encoder reads these fields: zero flags forbid the end marker, and the
    // content size is passed in two 32-bit halves.
    options.ext_flags = 0;
    options.ext_size_low = static_cast<std::uint32_t>(in.size());
    options.ext_size_high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(in.size()) >> 32);
  }
  lzma_filter filters[] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                           {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t props[5];
  // The five property bytes come from the same options through plain LZMA1, whichever encoder
  // writes the body.
  lzma_filter plain[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_encode(plain, props) != LZMA_OK) throw std::runtime_error("lzma props");
  // The last two bytes are the properties size, 5, low byte first.
  std::string out = {'\x10', '\x02', '\x05', '\x00'};
  out.append(reinterpret_cast<const char*>(props), sizeof props);
  std::string body(in.size() + in.size() / 2 + 1024, '\0');
  std::size_t pos = 0;
  // The encoder writes from `pos` onward and moves it forward, so it must start at 0 and ends as
  // the body's length.
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()),
                             in.size(), reinterpret_cast<std::uint8_t*>(body.data()), &pos,
                             body.size()) != LZMA_OK)
    throw std::runtime_error("lzma");
  body.resize(pos);
  return out + body;
}

inline std::string xz(std::string_view in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(
          6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
          reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("xz");
  out.resize(pos);
  return out;
}

inline std::string zstd(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 19);
  // `ZSTD_compress` returns either a length or an error code in the same value, so test it before
  // using it as a size.
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

// Where the CRC and sizes go: into the local header, or after the data with or without the leading
// signature.
enum class Descriptor { none, with_signature, without_signature };

struct Item {
  std::string name;
  std::string content;  // decompressed
  std::uint16_t method = 0;
  // With this set, `content` is not compressed but still supplies the CRC and the decompressed
  // size, unless those are overridden too.
  std::optional<std::string> data;  // compressed bytes; made from `content` when absent
  // `build()` adds bit 3 for a descriptor by itself, but bit 1 for LZMA must already be here.
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;       // stored CRC, when it must not match
  std::optional<std::uint64_t> declared;  // stored decompressed size, when it must lie
  Descriptor descriptor = Descriptor::none;
  bool zip64 = false;       // sizes and offset in a ZIP64 extra field (central directory)
  std::string local_extra;  // extra field in the local header only
  std::uint32_t external_attributes = 0;
};

struct Layout {
  std::string comment;
  bool zip64_end = false;                    // ZIP64 end record and locator
  // Indices into the item list, not checked against its size. The end record counts these, not the
  // items.
  std::vector<std::size_t> directory_order;  // central directory order (default: file order)
};

// The compressed form of `content` for `method` (stored, deflate, bzip2, LZMA with end marker,
// Zstandard, XZ). The LZMA form needs general-purpose bit 1 set.
inline std::string compress(std::uint16_t method, std::string_view content) {
  switch (method) {
    case 0:
      return std::string(content);
    case 8:
      return deflate_raw(content);
    case 12:
      return bzip2(content);
    case 14:
      return lzma_zip(content, true);
    case 93:
      return zstd(content);
    case 95:
      return xz(content);
    default:
      throw std::runtime_error("no compressor for method " + std::to_string(method));
  }
}

inline Item item(std::string name, std::string content, std::uint16_t method = 0) {
  Item it;
  it.name = std::move(name);
  it.content = std::move(content);
  it.method = method;
  // `compress()` ends method 14 with a marker, and this bit announces it. Changing `method` later
  // does not update the flag.
  if (method == 14) it.flags |= 0x0002;
  return it;
}

inline std::string build(const std::vector<Item>& items, const Layout& layout = {}) {
  std::string out;
  struct Placed {
    std::uint64_t offset;
    std::uint32_t crc;
    std::uint64_t csize, usize;
    std::uint16_t flags;
  };
  std::vector<Placed> placed;
  for (const Item& it : items) {
    const std::string data = it.data ? *it.data : compress(it.method, it.content);
    const std::uint32_t crc = it.crc ? *it.crc : crc_of(it.content);
    const std::uint64_t usize = it.declared ? *it.declared : it.content.size();
    std::uint16_t flags = it.flags;
    if (it.descriptor != Descriptor::none) flags |= 0x0008;
    // `out.size()` is still the start of this entry's local header here, so record it before
    // writing anything.
    placed.push_back({out.size(), crc, data.size(), usize, flags});

    const bool in_descriptor = it.descriptor != Descriptor::none;
    put32(out, 0x04034b50);
    put16(out, it.zip64 ? 45 : 20);
    put16(out, flags);
    put16(out, it.method);
    put32(out, 0);  // time, date
    // With a descriptor these three fields are zero, and the real values follow the data.
    put32(out, in_descriptor ? 0 : crc);
    put32(out, in_descriptor ? 0 : static_cast<std::uint32_t>(data.size()));
    put32(out, in_descriptor ? 0 : static_cast<std::uint32_t>(usize));
    put16(out, static_cast<std::uint32_t>(it.name.size()));
    put16(out, static_cast<std::uint32_t>(it.local_extra.size()));
    out += it.name;
    out += it.local_extra;
    out += data;
    if (in_descriptor) {
      if (it.descriptor == Descriptor::with_signature) put32(out, 0x08074b50);
      put32(out, crc);
      put32(out, static_cast<std::uint32_t>(data.size()));
      put32(out, static_cast<std::uint32_t>(usize));
    }
  }

  std::vector<std::size_t> order = layout.directory_order;
  if (order.empty()) {
    order.resize(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
  }
  const std::uint64_t directory_offset = out.size();
  for (std::size_t i : order) {
    const Item& it = items[i];
    const Placed& p = placed[i];
    std::string extra;
    if (it.zip64) {
      // ZIP64 extra field: its id, then a length of 24 for three 64-bit values. The decompressed
      // size comes first here, while the fixed header below has the compressed size first.
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, p.usize);
      put64(extra, p.csize);
      put64(extra, p.offset);
    }
    put32(out, 0x02014b50);
    put16(out, 0x031E);  // made by: Unix, 3.0
    put16(out, it.zip64 ? 45 : 20);
    put16(out, p.flags);
    put16(out, it.method);
    put32(out, 0);
    put32(out, p.crc);
    put32(out, it.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(p.csize));
    put32(out, it.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(p.usize));
    put16(out, static_cast<std::uint32_t>(it.name.size()));
    put16(out, static_cast<std::uint32_t>(extra.size()));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, it.external_attributes);
    put32(out, it.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(p.offset));
    out += it.name;
    out += extra;
  }
  const std::uint64_t directory_size = out.size() - directory_offset;
  if (layout.zip64_end) {
    // The locator has to point back at this record, so keep its position before the signature is
    // written.
    const std::uint64_t record_offset = out.size();
    put32(out, 0x06064b50);
    // Bytes that follow this field: 4 for two versions, 8 for two disk numbers and 32 for four
    // 64-bit values.
    put64(out, 44);
    put16(out, 0x031E);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, order.size());
    put64(out, order.size());
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  // Without a comment this record is 22 bytes, and tests subtract that number to find fields from
  // the end of the archive.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // All ones send the reader to the ZIP64 record for the real count, and the size and offset below
  // work the same way.
  put16(out, layout.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(order.size()));
  put16(out, layout.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(order.size()));
  put32(out, layout.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_size));
  put32(out, layout.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_offset));
  put16(out, static_cast<std::uint32_t>(layout.comment.size()));
  out += layout.comment;
  return out;
}

}  // namespace quibex::test::zipfile
