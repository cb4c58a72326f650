/*
 * Opens a ZIP archive from a file or a memory buffer, indexes its central directory, and then
 * decompresses single entries on request. Indexing works backwards from the end record to the
 * directory and fills `entries_`, which later reads look up by position. A read checks the caps
 * and the local header, then builds a pipeline: CompressedInput pulls pieces from the ByteSource,
 * one decoder per method turns them into plain bytes, and CheckedOutput counts and checksums them
 * before they reach the caller's sink. The running total shared by all reads of one Archive is
 * updated through a reference while decoding. Final size and CRC checks come after the last piece.
 */
#include "support/zip_reader.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/file_read.hpp"
#include "support/deflate64.hpp"
#include "support/unicode.hpp"

namespace quibex::zip {

// Where the archive's bytes come from: a file read at offsets, or a buffer.
class ByteSource {
 public:
  // Archive destroys its source through a `unique_ptr<ByteSource>`, so the destructor has to be
  // virtual for the file or string in the derived class to be released.
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly `count` bytes at `offset`, which the caller has checked lie inside the source.
  virtual std::expected<void, std::string> read_exact(std::uint64_t offset, char* out,
                                                      std::size_t count) const = 0;
};

namespace {

// Serves both as the largest compressed piece fetched at once and as the size of the decoders'
// output buffers. Those buffers are local arrays, so a larger value costs stack space in each
// decoder.
constexpr std::size_t kChunk = 64 * 1024;
// Decoder memory for XZ entries (mostly the dictionary): xz's strongest preset needs 65 MiB.
constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{256} << 20;

// Signatures are compared with le32() results: the bytes 50 4B 03 04 in the archive read as
// 0x04034b50.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// The sizes cover only the fixed part of a record. Names, extra fields and comments follow it and
// are measured from lengths stored inside it.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

class FileSource final : public ByteSource {
 public:
  explicit FileSource(platform::ReadOnlyFile file) : file_(std::move(file)) {}
  std::uint64_t size() const override { return file_.size(); }
  std::expected<void, std::string> read_exact(std::uint64_t offset, char* out,
                                              std::size_t count) const override {
    auto got = file_.read_at(offset, out, count);
    if (!got) return std::unexpected(got.error());
    // A short read counts as an error because callers treat success as a completely filled buffer.
    if (*got != count)
      return std::unexpected(std::string("the file ended early (changed while read?)"));
    return {};
  }

 private:
  platform::ReadOnlyFile file_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, std::string> read_exact(std::uint64_t offset, char* out,
                                              std::size_t count) const override {
    // Comparing `count` with the remaining bytes avoids computing `offset + count`, which could
    // wrap. The first test keeps the subtraction from underflowing.
    if (offset > bytes_.size() || count > bytes_.size() - offset)
      return std::unexpected(std::string("read past the end of the archive"));
    if (count != 0) std::memcpy(out, bytes_.data() + offset, count);
    return {};
  }

 private:
  std::string bytes_;
};

std::uint16_t le16(const char* p) {
  // Reading through unsigned char stops bytes of 0x80 and above from being sign-extended. The
  // pointer needs no alignment, but the caller must make sure that two bytes are there.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t le32(const char* p) {
  // The upper half is widened before the shift; as a promoted int, a value of 0x8000 or more would
  // not fit after moving 16 bits up.
  return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
std::uint64_t le64(const char* p) {
  return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// "256 MiB" for whole mebibytes, otherwise "<n> bytes".
std::string describe_size(std::uint64_t n) {
  // Zero is a multiple of everything, so it is excluded here and ends up as "0 bytes". GiB is
  // tried before MiB because whole gibibytes pass both tests: 1 << 30 gives "1 GiB", while 1536 <<
  // 20 gives "1536 MiB".
  if (n != 0 && n % (std::uint64_t{1} << 30) == 0) return std::to_string(n >> 30) + " GiB";
  if (n != 0 && n % (std::uint64_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Returning a bare std::unexpected lets functions with different value types share this helper,
// since it converts to an expected of any value type with a string error.
std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// Does [offset, offset + length) lie inside a source of `size` bytes?
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Written without adding offset and length, so huge values read from an archive cannot wrap
  // round and pass. With size 100, offset 90 and length 20, the test is 20 <= 10 and fails.
  return offset <= size && length <= size - offset;
}

// The compressed bytes of one entry, handed out in pieces.
class CompressedInput {
 public:
  // The caller must already have checked the range against the source. `left_` then confines the
  // decoder to this entry's bytes, whatever follows them in the archive.
  CompressedInput(const ByteSource& source, std::uint64_t offset, std::uint64_t length)
      : source_(source), offset_(offset), left_(length) {}

  // The next piece; empty when the entry's compressed data is used up.
  std::expected<std::string_view, std::string> next() {
    // Bytes left over by take() go out first. They still lie in `buffer_`, so they must be handed
    // out before the buffer is refilled.
    if (!rest_.empty()) return std::exchange(rest_, {});
    if (left_ == 0) return std::string_view();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kChunk));
    // Refilling overwrites the piece returned earlier, so a decoder may call next() only after it
    // has consumed the previous piece completely.
    buffer_.resize(n);
    if (auto read = source_.read_exact(offset_, buffer_.data(), n); !read)
      return fail(std::move(read.error()));
    offset_ += n;
    left_ -= n;
    return std::string_view(buffer_.data(), n);
  }

  // Exactly `n` bytes from the front (for small headers); fails when fewer are left.
  std::expected<std::string, std::string> take(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      auto piece = next();
      if (!piece) return fail(std::move(piece.error()));
      if (piece->empty()) return fail("compressed data ends early");
      // A piece is usually far larger than the header wanted. If take(4) gets a 65536-byte piece,
      // it copies 4 bytes and leaves 65532 in `rest_` for the next call.
      const std::size_t used = std::min(piece->size(), n - out.size());
      out.append(piece->substr(0, used));
      rest_ = piece->substr(used);
    }
    return out;
  }

 private:
  const ByteSource& source_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::string buffer_;
  // A view into `buffer_`, valid until the next refill.
  std::string_view rest_;
};

// Takes an entry's decompressed bytes: keeps them within the declared size (which the caps have
// already been checked against), computes the CRC-32 and passes them on.
class CheckedOutput {
 public:
  // `total` refers to the archive's running count, so output from reads that fail later is still
  // charged against the whole-archive cap.
  CheckedOutput(const Entry& entry, const ContentSink& sink, std::uint64_t& total)
      : entry_(entry), sink_(sink), total_(total) {}

  std::expected<void, std::string> write(std::string_view piece) {
    if (piece.empty()) return {};
    // The subtraction cannot underflow because this test keeps `produced_` at or below the
    // declared size. With 100 declared and 90 produced, a 20-byte piece is refused before any of
    // it reaches the sink.
    if (piece.size() > entry_.uncompressed_size - produced_)
      return fail("decompresses to more than its declared size of " +
                  describe_size(entry_.uncompressed_size));
    // crc32_z continues from the previous value, and 0 is the starting value for zlib's CRC-32.
    // The result is therefore the same however the output is split into pieces.
    crc_ = static_cast<std::uint32_t>(
        crc32_z(crc_, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
    produced_ += piece.size();
    total_ += piece.size();
    auto taken = sink_(piece);
    // Remembers that the error came from the caller's sink, so that Archive::read can pass its
    // text on unchanged instead of blaming the entry.
    if (!taken) sink_failed_ = true;
    return taken;
  }
  std::expected<void, std::string> write(const char* data, std::size_t size) {
    return write(std::string_view(data, size));
  }

  std::uint64_t produced() const { return produced_; }
  std::uint32_t crc() const { return crc_; }
  bool sink_failed() const { return sink_failed_; }

 private:
  const Entry& entry_;
  const ContentSink& sink_;
  std::uint64_t& total_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool sink_failed_ = false;
};

using Result = std::expected<void, std::string>;

Result copy_stored(CompressedInput& in, CheckedOutput& out) {
  for (;;) {
    auto piece = in.next();
    if (!piece) return fail(std::move(piece.error()));
    // The end of the input is the only end a stored entry has. If it holds fewer bytes than
    // declared, the size comparison in Archive::read reports that.
    if (piece->empty()) return {};
    if (auto wrote = out.write(*piece); !wrote) return wrote;
  }
}

Result inflate_deflate(CompressedInput& in, CheckedOutput& out) {
  z_stream zs{};
  // Negative window bits select raw deflate, the form ZIP uses, with no zlib header or trailer
  // around the data.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return fail("cannot start the deflate decoder");
  // Created only after initialisation succeeded, so the decoder state is released on each return
  // below, including sink and read errors.
  struct End {
    z_stream& zs;
    ~End() { inflateEnd(&zs); }
  } end{zs};
  std::array<char, kChunk> buffer;
  bool input_done = false;
  for (;;) {
    // Input is refilled only once zlib has used it up, because `next_in` points into the buffer
    // that next() overwrites. An empty piece marks the end, after which inflate() may still have
    // output to flush.
    if (zs.avail_in == 0 && !input_done) {
      auto piece = in.next();
      if (!piece) return fail(std::move(piece.error()));
      input_done = piece->empty();
      // The cast is needed because zlib's `next_in` is a non-const pointer by default; inflate()
      // does not write to its input.
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece->data()));
      zs.avail_in = static_cast<uInt>(piece->size());
    }
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // Output is passed on before `rc` is examined, since the call that reports the end of the
    // stream can also deliver the last bytes.
    if (auto wrote = out.write(buffer.data(), buffer.size() - zs.avail_out); !wrote) return wrote;
    if (rc == Z_STREAM_END) return {};
    // Z_BUF_ERROR only says that this call could make no progress. It means truncation once the
    // input is exhausted; before that, the loop goes round and supplies more.
    if (rc == Z_BUF_ERROR && input_done) return fail("compressed data ends early");
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return fail(std::string("damaged deflate data (") + (zs.msg ? zs.msg : "error") + ")");
  }
}

Result inflate_deflate64_entry(CompressedInput& in, CheckedOutput& out) {
  // zlib's inflate does not handle Deflate64, so a separate decoder is used. The two lambdas
  // connect it to the same input and output objects, which keeps the size limit and the checksum
  // in force.
  return inflate_deflate64([&in] { return in.next(); },
                           [&out](std::string_view piece) { return out.write(piece); });
}

Result decompress_bzip2(CompressedInput& in, CheckedOutput& out) {
  bz_stream bs{};
  // The zeros select no diagnostic output and the normal algorithm rather than the slower one that
  // uses less memory.
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return fail("cannot start the bzip2 decoder");
  struct End {
    bz_stream& bs;
    ~End() { BZ2_bzDecompressEnd(&bs); }
  } end{bs};
  std::array<char, kChunk> buffer;
  bool input_done = false;
  for (;;) {
    if (bs.avail_in == 0 && !input_done) {
      auto piece = in.next();
      if (!piece) return fail(std::move(piece.error()));
      input_done = piece->empty();
      bs.next_in = const_cast<char*>(piece->data());
      bs.avail_in = static_cast<unsigned>(piece->size());
    }
    bs.next_out = buffer.data();
    bs.avail_out = static_cast<unsigned>(buffer.size());
    const int rc = BZ2_bzDecompress(&bs);
    const std::size_t made = buffer.size() - bs.avail_out;
    if (auto wrote = out.write(buffer.data(), made); !wrote) return wrote;
    if (rc == BZ_STREAM_END) return {};
    if (rc != BZ_OK) return fail("damaged bzip2 data (error " + std::to_string(rc) + ")");
    // bzip2 reports BZ_OK even when it has merely run out of input, so a truncated stream would
    // loop forever without this test. Requiring `made == 0` lets output still held in the decoder
    // drain first.
    if (input_done && bs.avail_in == 0 && made == 0) return fail("compressed data ends early");
  }
}

const char* lzma_error_text(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "needs more decoder memory than allowed";
    case LZMA_FORMAT_ERROR:
      return "not in the expected format";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "corrupt data";
    case LZMA_BUF_ERROR:
      return "data ends early";
    default:
      return "error";
  }
}

// How a raw LZMA1 stream ends: with an end marker, or (when the entry does not promise one) as
// soon as the declared size has been produced.
enum class LzmaEnd { stream_end, marker_promised, declared_size };

// Runs a liblzma decoder over the entry.
Result run_lzma(lzma_stream& strm, CompressedInput& in, CheckedOutput& out, const char* kind,
                LzmaEnd how, std::uint64_t declared) {
  // Raw LZMA1 has no container around it and may lack an end marker, so its end is judged by the
  // produced size as well. An XZ stream announces its own end.
  const bool raw_lzma1 = how != LzmaEnd::stream_end;
  // From here on this function owns the cleanup of the stream. Callers call lzma_end themselves
  // only when setting up the decoder failed.
  struct End {
    lzma_stream& strm;
    ~End() { lzma_end(&strm); }
  } end{strm};
  std::array<std::uint8_t, kChunk> buffer;
  bool input_done = false;
  for (;;) {
    // Without a marker the decoder has no way to report the end, so the declared size decides. The
    // test precedes decoding, which lets an entry of declared size 0 finish at once.
    if (how == LzmaEnd::declared_size && out.produced() == declared) return {};
    if (strm.avail_in == 0 && !input_done) {
      auto piece = in.next();
      if (!piece) return fail(std::move(piece.error()));
      input_done = piece->empty();
      strm.next_in = reinterpret_cast<const std::uint8_t*>(piece->data());
      strm.avail_in = piece->size();
    }
    strm.next_out = buffer.data();
    strm.avail_out = buffer.size();
    // LZMA_FINISH tells the XZ decoder that no more input will come, so a cut-off stream turns
    // into an error. Raw LZMA1 stays on LZMA_RUN, and running dry is recognised by `stalled`
    // instead.
    const lzma_ret rc = lzma_code(&strm, input_done && !raw_lzma1 ? LZMA_FINISH : LZMA_RUN);
    const std::size_t made = buffer.size() - strm.avail_out;
    if (auto wrote = out.write(reinterpret_cast<const char*>(buffer.data()), made); !wrote)
      return wrote;
    if (rc == LZMA_STREAM_END) return {};
    const bool stalled = input_done && strm.avail_in == 0 && made == 0;
    // A promised end marker that is missing is tolerated once the declared size is complete.
    if (raw_lzma1 && stalled && out.produced() == declared) return {};
    // The first call without progress may still return LZMA_OK, and LZMA_BUF_ERROR comes only when
    // that repeats. Both are treated as truncation, after the exception above has had its chance.
    if (rc == LZMA_BUF_ERROR || (rc == LZMA_OK && stalled))
      return fail("compressed data ends early");
    if (rc != LZMA_OK)
      return fail(std::string("damaged ") + kind + " data (" + lzma_error_text(rc) + ")");
  }
}

// Reads the small ZIP-specific header with take(), sets up a raw decoder from it and leaves the
// rest to run_lzma(). The dictionary is the smaller of the header's request and the entry's
// declared size, but at least LZMA_DICT_SIZE_MIN: a 100-byte entry asking for 1 GiB gets that
// minimum.
Result decompress_lzma(CompressedInput& in, CheckedOutput& out, const Entry& entry) {
  // ZIP's LZMA entries start with the encoder version (2 bytes), the size of the properties
  // (2 bytes, 5 for LZMA1) and the properties: lc/lp/pb in one byte and the dictionary size.
  auto head = in.take(4);
  if (!head) return fail(std::move(head.error()));
  // The two version bytes in front are skipped; only the properties size at offset 2 matters for
  // decoding.
  const std::uint16_t props_size = le16(head->data() + 2);
  if (props_size != 5) return fail("damaged LZMA data (unexpected properties size)");
  auto props = in.take(props_size);
  if (!props) return fail(std::move(props.error()));
  unsigned d = static_cast<unsigned char>((*props)[0]);
  // The byte packs the values as (pb * 5 + lp) * 9 + lc, with lc up to 8 and lp and pb up to 4, so
  // 224 is the maximum. For example 93 gives lc = 93 % 9 = 3, then 10 remains, giving lp = 0 and
  // pb = 2.
  if (d >= 9 * 5 * 5) return fail("damaged LZMA data (bad properties)");
  lzma_options_lzma options{};
  options.lc = d % 9;
  d /= 9;
  options.lp = d % 5;
  options.pb = d / 5;
  // Nothing can refer further back than the entry's size, so the dictionary never needs to be
  // larger: a header asking for gigabytes allocates no more than the entry needs.
  options.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(
      LZMA_DICT_SIZE_MIN,
      std::min<std::uint64_t>(le32(props->data() + 1), entry.uncompressed_size)));
  // liblzma expects the filter list to end with an LZMA_VLI_UNKNOWN item.
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (const lzma_ret rc = lzma_raw_decoder(&strm, filters); rc != LZMA_OK) {
    lzma_end(&strm);
    return fail(std::string("damaged LZMA data (") + lzma_error_text(rc) + ")");
  }
  // General-purpose bit 1 says the stream carries an end marker.
  const LzmaEnd how =
      (entry.flags & 0x0002) != 0 ? LzmaEnd::marker_promised : LzmaEnd::declared_size;
  return run_lzma(strm, in, out, "LZMA", how, entry.uncompressed_size);
}

Result decompress_xz(CompressedInput& in, CheckedOutput& out, const Entry& entry) {
  lzma_stream strm = LZMA_STREAM_INIT;
  // The memory limit makes liblzma refuse a stream whose dictionary would need more, and that
  // error can also appear later, when run_lzma() decodes the headers. With flags 0, decoding stops
  // after one XZ stream.
  if (const lzma_ret rc = lzma_stream_decoder(&strm, kXzMemoryLimit, 0); rc != LZMA_OK) {
    lzma_end(&strm);
    return fail(std::string("cannot start the XZ decoder (") + lzma_error_text(rc) + ")");
  }
  return run_lzma(strm, in, out, "XZ", LzmaEnd::stream_end, entry.uncompressed_size);
}

Result decompress_zstd(CompressedInput& in, CheckedOutput& out) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx) return fail("cannot start the Zstandard decoder");
  std::array<char, kChunk> buffer;
  ZSTD_inBuffer input{nullptr, 0, 0};
  bool input_done = false;
  // Starting at 1 keeps an entry with no data at all from looking like a finished frame.
  std::size_t frame_left = 1;  // 0 once a frame has been decoded and flushed completely
  bool any_frame = false;
  for (;;) {
    if (input.pos == input.size && !input_done) {
      auto piece = in.next();
      if (!piece) return fail(std::move(piece.error()));
      input_done = piece->empty();
      input = {piece->data(), piece->size(), 0};
    }
    // This has to come before the next decoder call, which would start looking for a new frame and
    // return a non-zero value. If input remains after a frame, the loop carries on, so several
    // frames in a row are decoded as one content.
    if (input_done && input.pos == input.size && frame_left == 0 && any_frame) return {};
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    frame_left = ZSTD_decompressStream(dctx.get(), &output, &input);
    if (ZSTD_isError(frame_left))
      return fail(std::string("damaged Zstandard data (") + ZSTD_getErrorName(frame_left) + ")");
    if (auto wrote = out.write(buffer.data(), output.pos); !wrote) return wrote;
    if (frame_left == 0) any_frame = true;
    // The frame is still open, but there is neither input to feed nor output to drain, so another
    // round could not change anything.
    if (input_done && input.pos == input.size && output.pos == 0 && frame_left != 0)
      return fail("compressed data ends early");
  }
}

std::string entry_error(const Entry& entry, std::string_view text) {
  // Entry names are raw bytes in an unknown encoding, so they are converted to valid UTF-8 before
  // going into an error text.
  return "ZIP entry \"" + unicode::lossy_utf8(entry.name) + "\": " + std::string(text);
}

}  // namespace

Archive::Archive(std::unique_ptr<ByteSource> source, Limits limits)
    : source_(std::move(source)), limits_(limits) {}
// The special members are defaulted here because the header only forward-declares ByteSource, and
// destroying a `unique_ptr` to it needs the complete type.
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

std::expected<Archive, std::string> Archive::open(const std::filesystem::path& path,
                                                  Limits limits) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return fail(std::move(file.error()));
  return open(std::move(*file), limits);
}

std::expected<Archive, std::string> Archive::open(platform::ReadOnlyFile file, Limits limits) {
  return load(std::make_unique<FileSource>(std::move(file)), limits);
}

std::expected<Archive, std::string> Archive::from_bytes(std::string bytes, Limits limits) {
  return load(std::make_unique<MemorySource>(std::move(bytes)), limits);
}

std::expected<Archive, std::string> Archive::load(std::unique_ptr<ByteSource> source,
                                                  Limits limits) {
  // The constructor only stores its arguments. Pairing it with read_index() here means the
  // factories hand out an Archive only when its whole index was read.
  Archive archive(std::move(source), limits);
  if (auto index = archive.read_index(); !index) return fail(std::move(index.error()));
  return archive;
}

// Finds the end record, lets ZIP64 values replace its fields if present, checks the directory's
// position and count, and then parses the entries. Sizes are checked against the source before
// memory is allocated from them.
std::expected<void, std::string> Archive::read_index() {
  const ByteSource& src = *source_;
  const std::uint64_t size = src.size();

  // The end-of-central-directory record sits in the last 22 bytes plus up to 64 KiB of comment.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + 0xFFFF));
  std::string tail(tail_size, '\0');
  if (auto read = src.read_exact(size - tail_size, tail.data(), tail_size); !read)
    return fail("cannot read the archive: " + read.error());
  std::size_t end_at = std::string::npos;  // position in `tail`
  // A source shorter than the record would make the subtraction in the loop wrap.
  if (tail_size >= kEndSize) {
    std::size_t fallback = std::string::npos;
    // Scans backwards from the last position where a full record fits down to 0. For a 100-byte
    // file the first position tried is 78.
    for (std::size_t p = tail_size - kEndSize + 1; p-- > 0;) {
      if (le32(tail.data() + p) != kEndSignature) continue;
      const std::size_t comment_size = le16(tail.data() + p + 20);
      // The signature bytes can also occur by chance in a comment or in entry data. A record whose
      // comment ends exactly at the end of the file is the best match and stops the search.
      if (p + kEndSize + comment_size == tail_size) {
        end_at = p;
        break;
      }
      // Bytes after the comment (appended by some tools) are tolerated.
      if (p + kEndSize + comment_size < tail_size && fallback == std::string::npos) fallback = p;
    }
    // The fallback is the candidate nearest the end of the file, and it is used only if no exact
    // match exists anywhere in the tail.
    if (end_at == std::string::npos) end_at = fallback;
  }
  if (end_at == std::string::npos) {
    char head[4] = {};
    if (size >= 4 && src.read_exact(0, head, 4) && le32(head) == kLocalHeaderSignature)
      return fail("truncated ZIP archive (its end-of-central-directory record is missing)");
    return fail("not a ZIP archive");
  }
  const char* end = tail.data() + end_at;
  // Converts the position in `tail` to one in the source. With 100000 bytes the tail is 65557 long
  // and starts at 34443, so a record at 65535 in it lies at 99978.
  const std::uint64_t end_offset = size - tail_size + end_at;
  // Disk numbers, count, size and offset are kept in wider types than the record's fields because
  // the ZIP64 record may replace them below.
  std::uint32_t disk = le16(end + 4);
  std::uint32_t directory_disk = le16(end + 6);
  std::uint64_t count = le16(end + 10);
  std::uint64_t directory_size = le32(end + 12);
  std::uint64_t directory_offset = le32(end + 16);

  // ZIP64: a locator right before the record points at the 64-bit end record.
  if (end_offset >= kZip64LocatorSize) {
    char locator[kZip64LocatorSize];
    if (auto read = src.read_exact(end_offset - kZip64LocatorSize, locator, sizeof locator); !read)
      return fail("cannot read the archive: " + read.error());
    if (le32(locator) == kZip64LocatorSignature) {
      const std::uint64_t record_offset = le64(locator + 8);
      // The ZIP64 record must lie completely before the ordinary end record, which also guarantees
      // that reading it stays within the source.
      if (!inside(record_offset, kZip64EndSize, end_offset))
        return fail("damaged ZIP archive (bad ZIP64 end-of-central-directory offset)");
      char record[kZip64EndSize];
      if (auto read = src.read_exact(record_offset, record, sizeof record); !read)
        return fail("cannot read the archive: " + read.error());
      if (le32(record) != kZip64EndSignature)
        return fail("damaged ZIP archive (no ZIP64 end-of-central-directory record)");
      disk = le32(record + 16);
      directory_disk = le32(record + 20);
      count = le64(record + 32);
      directory_size = le64(record + 40);
      directory_offset = le64(record + 48);
    }
  }
  if (disk != 0 || directory_disk != 0)
    return fail("split (multi-volume) ZIP archives are not supported");
  // Besides detecting truncation, this bounds the allocation below: the directory buffer cannot be
  // larger than the archive itself.
  if (!inside(directory_offset, directory_size, size))
    return fail("truncated ZIP archive (its central directory lies past the end of the file)");
  // An entry takes at least 46 bytes, so a 100-byte directory can hold two at most and a count of
  // 3 is refused. This also keeps the reserve() below in proportion to the archive's real size.
  if (count > directory_size / kCentralHeaderSize)
    return fail("damaged ZIP archive (the central directory is too small for " +
                std::to_string(count) + " entries)");

  std::string directory(static_cast<std::size_t>(directory_size), '\0');
  if (auto read = src.read_exact(directory_offset, directory.data(), directory.size()); !read)
    return fail("cannot read the archive: " + read.error());

  entries_.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // `at` stays within the directory, because the checks on each entry precede the advance at the
    // end of the loop. The subtraction therefore cannot underflow.
    if (directory.size() - at < kCentralHeaderSize ||
        le32(directory.data() + at) != kCentralHeaderSignature)
      return fail("damaged ZIP archive (bad central directory entry " + std::to_string(i + 1) +
                  ")");
    const char* h = directory.data() + at;
    Entry entry;
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    entry.crc32 = le32(h + 16);
    entry.compressed_size = le32(h + 20);
    entry.uncompressed_size = le32(h + 24);
    const std::size_t name_size = le16(h + 28);
    const std::size_t extra_size = le16(h + 30);
    const std::size_t comment_size = le16(h + 32);
    std::uint32_t start_disk = le16(h + 34);
    entry.local_header_offset = le32(h + 42);
    // The three lengths are 16-bit values, so their sum cannot overflow. Passing this test makes
    // the name and extra field readable and the next `at` valid.
    if (directory.size() - at - kCentralHeaderSize < name_size + extra_size + comment_size)
      return fail("damaged ZIP archive (central directory entry " + std::to_string(i + 1) +
                  " runs past the directory's end)");
    entry.name.assign(h + kCentralHeaderSize, name_size);

    // The ZIP64 extra field holds, in this order, exactly those values whose 32-bit (16-bit for
    // the disk) field above is all ones.
    std::string_view extra(h + kCentralHeaderSize + name_size, extra_size);
    // All four flags are taken before any value is replaced, as they determine both the expected
    // length of the field and which values it contains.
    const bool need_usize = entry.uncompressed_size == 0xFFFFFFFF;
    const bool need_csize = entry.compressed_size == 0xFFFFFFFF;
    const bool need_offset = entry.local_header_offset == 0xFFFFFFFF;
    const bool need_disk = start_disk == 0xFFFF;
    if (need_usize || need_csize || need_offset || need_disk) {
      bool found = false;
      while (extra.size() >= 4) {
        const std::uint16_t id = le16(extra.data());
        // A length that overruns the extra data is cut to what is left, so the prefix removed
        // below fits. A ZIP64 field shortened this way is still caught by the `wanted` test.
        const std::size_t len = std::min<std::size_t>(le16(extra.data() + 2), extra.size() - 4);
        std::string_view field = extra.substr(4, len);
        extra.remove_prefix(4 + len);
        if (id != kZip64ExtraId) continue;
        // If only the uncompressed size and the offset are needed, this is 8 * 2 + 4 * 0 = 16
        // bytes.
        const std::size_t wanted = 8 * (need_usize + need_csize + need_offset) + 4 * need_disk;
        if (field.size() < wanted) break;
        const char* v = field.data();
        // `v` moves on only for values that are present, so the order of these lines must match
        // the order in the field.
        if (need_usize) entry.uncompressed_size = le64(v), v += 8;
        if (need_csize) entry.compressed_size = le64(v), v += 8;
        if (need_offset) entry.local_header_offset = le64(v), v += 8;
        if (need_disk) start_disk = le32(v);
        found = true;
        break;
      }
      if (!found) return fail(entry_error(entry, "its ZIP64 extra field is missing or too short"));
    }
    // Tested only now because the ZIP64 field may have supplied the real disk number.
    if (start_disk != 0) return fail("split (multi-volume) ZIP archives are not supported");
    at += kCentralHeaderSize + name_size + extra_size + comment_size;
    entries_.push_back(std::move(entry));
  }
  return {};
}

std::expected<std::string, std::string> Archive::read(std::size_t index) {
  std::string content;
  // The string grows with the bytes actually produced, and on failure the partial content is
  // dropped with it.
  auto done = read(index, [&content](std::string_view piece) -> std::expected<void, std::string> {
    content.append(piece);
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return content;
}

std::expected<void, std::string> Archive::read(std::size_t index, const ContentSink& sink) {
  if (index >= entries_.size()) return fail("no ZIP entry number " + std::to_string(index));
  const Entry& entry = entries_[index];
  if (entry.encrypted()) return fail(entry_error(entry, "encrypted entries are not supported"));
  // Unsupported methods are rejected before anything is read from the source. The second switch
  // relies on this list: its default branch stands for XZ, so a method added here needs its own
  // case there.
  switch (entry.method) {
    case method::kStored:
    case method::kDeflate:
    case method::kDeflate64:
    case method::kBzip2:
    case method::kLzma:
    case method::kZstandard:
    case method::kXz:
      break;
    default:
      return fail(entry_error(
          entry, "compression method " + std::to_string(entry.method) + " is not supported"));
  }
  if (entry.uncompressed_size > limits_.max_entry_size)
    return fail(entry_error(entry, "its size of " + describe_size(entry.uncompressed_size) +
                                       " exceeds the limit of " +
                                       describe_size(limits_.max_entry_size) + " for one entry"));
  // Taking the minimum keeps the subtraction from underflowing. With a 1 GiB cap and 900 MiB
  // already produced, 124 MiB remain and an entry declaring 200 MiB is refused. CheckedOutput then
  // holds the entry to its declared size, so the total stays within the cap.
  if (entry.uncompressed_size >
      limits_.max_total_size - std::min(extracted_total_, limits_.max_total_size))
    return fail(entry_error(entry, "reading it would exceed the limit of " +
                                       describe_size(limits_.max_total_size) +
                                       " for the whole archive"));

  const std::uint64_t size = source_->size();
  if (!inside(entry.local_header_offset, kLocalHeaderSize, size))
    return fail(entry_error(entry, "bad local header offset"));
  char local[kLocalHeaderSize];
  if (auto got = source_->read_exact(entry.local_header_offset, local, sizeof local); !got)
    return fail(entry_error(entry, got.error()));
  // The offset comes from the central directory, and the signature confirms that an entry really
  // starts there before its lengths are used.
  if (le32(local) != kLocalHeaderSignature)
    return fail(entry_error(entry, "bad local header offset"));
  // The local header's own name and extra lengths may differ from the central directory's.
  const std::uint64_t data_offset =
      entry.local_header_offset + kLocalHeaderSize + le16(local + 26) + le16(local + 28);
  if (!inside(data_offset, entry.compressed_size, size))
    return fail(entry_error(
        entry, "truncated ZIP archive (the entry's data ends past the end of the file)"));

  CompressedInput in(*source_, data_offset, entry.compressed_size);
  CheckedOutput out(entry, sink, extracted_total_);
  Result decoded;
  switch (entry.method) {
    case method::kStored:
      decoded = copy_stored(in, out);
      break;
    case method::kDeflate:
      decoded = inflate_deflate(in, out);
      break;
    case method::kDeflate64:
      decoded = inflate_deflate64_entry(in, out);
      break;
    case method::kBzip2:
      decoded = decompress_bzip2(in, out);
      break;
    case method::kLzma:
      decoded = decompress_lzma(in, out, entry);
      break;
    case method::kZstandard:
      decoded = decompress_zstd(in, out);
      break;
    default:
      decoded = decompress_xz(in, out, entry);
      break;
  }
  if (!decoded) {
    // The sink's error goes back exactly as the caller produced it; decoder and read errors get
    // the entry's name in front.
    if (out.sink_failed()) return decoded;
    return fail(entry_error(entry, decoded.error()));
  }
  // Only a shortfall can get this far, since CheckedOutput has already refused any excess.
  if (out.produced() != entry.uncompressed_size)
    return fail(entry_error(entry, "decompresses to " + describe_size(out.produced()) +
                                       ", not its declared size of " +
                                       describe_size(entry.uncompressed_size)));
  // The checksum can be compared only after the last piece, so by then a streaming sink has
  // already received the whole content.
  if (out.crc() != entry.crc32)
    return fail(entry_error(entry, "CRC-32 mismatch (damaged archive)"));
  return {};
}

}  // namespace quibex::zip
