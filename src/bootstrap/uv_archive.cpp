#include "bootstrap/uv_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/file_write.hpp"
#include "support/zip_reader.hpp"

namespace quibex {

namespace {

namespace fs = std::filesystem;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string reader_error(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string(fallback);
}

std::string too_large(std::string_view executable, std::uint64_t cap) {
  return "The unpacked " + std::string(executable) + " grew past the " + std::to_string(cap) +
         " bytes it may have";
}

// The executable on its way into `bin`: written as a pending file piece by piece as it is
// unpacked (never held whole), counted against the cap, then flushed to the disk and renamed into
// place already executable, so that an interrupted unpacking never leaves a partial executable
// under the real name. Removed again unless it was put in place.
class Unpacked {
 public:
  static std::expected<Unpacked, std::string> create(const fs::path& bin,
                                                     std::string_view executable,
                                                     std::uint64_t cap) {
    auto folder = platform::Folder::open(bin);
    if (!folder) return std::unexpected(folder.error().message());
    auto file = folder->begin_file(fs::perms(0755));
    if (!file) return std::unexpected(file.error().message());
    return Unpacked(std::move(*folder), std::move(*file), executable, cap);
  }

  std::expected<void, std::string> write(std::string_view bytes) {
    if (bytes.size() > cap_ - written_) return std::unexpected(too_large(executable_, cap_));
    written_ += bytes.size();
    if (auto error = file_.write(bytes)) return std::unexpected(error.message());
    return {};
  }

  std::expected<void, std::string> install() {
    std::error_code error = file_.sync();
    if (!error) error = file_.publish_replacing(executable_);
    if (error) return std::unexpected(error.message());
    return {};
  }

 private:
  Unpacked(platform::Folder folder, platform::PendingFile file, std::string_view executable,
           std::uint64_t cap)
      : folder_(std::move(folder)), file_(std::move(file)), executable_(executable), cap_(cap) {}

  platform::Folder folder_;
  platform::PendingFile file_;  // declared after the folder it lives in: dropped first
  std::string executable_;
  std::uint64_t cap_;
  std::uint64_t written_ = 0;
};

// Unpacks the executable from a gzip-compressed tar archive; false when no entry names it.
std::expected<bool, std::string> unpack_from_tar_gz(const fs::path& path, const fs::path& bin,
                                                    std::string_view executable,
                                                    std::uint64_t cap) {
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return std::unexpected(std::string("Could not create the archive reader"));
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(reader_error(a, "Could not open the archive"));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(a, &entry);
    if (next == ARCHIVE_EOF) return false;
    if (next < ARCHIVE_WARN) return std::unexpected(reader_error(a, "Could not read the archive"));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG ||
        !is_uv_entry_name(name, executable)) {
      continue;
    }
    // A size announced past the cap is refused before anything is written.
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) >= 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > cap) {
      return std::unexpected(too_large(executable, cap));
    }
    auto out = Unpacked::create(bin, executable, cap);
    if (!out) return std::unexpected(out.error());
    char chunk[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(a, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) return std::unexpected(reader_error(a, "Could not read the archive"));
      if (auto written = out->write(std::string_view(chunk, static_cast<std::size_t>(n)));
          !written) {
        return std::unexpected(written.error());
      }
    }
    if (auto installed = out->install(); !installed) return std::unexpected(installed.error());
    return true;
  }
}

// Unpacks the executable from a ZIP archive; false when no entry names it. Entries are looked at
// by index in central-directory order under their raw stored names; the reader checks the CRC-32
// of the entry it reads, and the unpacked file is put in place only when that check has passed.
std::expected<bool, std::string> unpack_from_zip(const fs::path& path, const fs::path& bin,
                                                 std::string_view executable, std::uint64_t cap) {
  auto archive = zip::Archive::open(path, zip::Limits{cap, cap});
  if (!archive) return std::unexpected(archive.error());
  const auto& entries = archive->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!is_uv_entry_name(entries[i].name, executable)) continue;
    auto out = Unpacked::create(bin, executable, cap);
    if (!out) return std::unexpected(out.error());
    auto read = archive->read(i, [&out](std::string_view piece) { return out->write(piece); });
    if (!read) return std::unexpected(read.error());
    if (auto installed = out->install(); !installed) return std::unexpected(installed.error());
    return true;
  }
  return false;
}

}  // namespace

bool is_uv_entry_name(std::string_view stored_name, std::string_view executable) {
  if (stored_name == executable) return true;
  return stored_name.size() > executable.size() && stored_name.ends_with(executable) &&
         stored_name[stored_name.size() - executable.size() - 1] == '/';
}

std::expected<void, std::string> extract_uv(const fs::path& archive, const fs::path& bin,
                                            UvArchiveFormat format, std::string_view executable,
                                            std::uint64_t size_cap) {
  std::expected<bool, std::string> found = false;
  switch (format) {
    case UvArchiveFormat::tar_gz:
      found = unpack_from_tar_gz(archive, bin, executable, size_cap);
      break;
    case UvArchiveFormat::zip:
      found = unpack_from_zip(archive, bin, executable, size_cap);
      break;
  }
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string(executable) + " not found in archive");
  return {};
}

}  // namespace quibex
