#include "bootstrap/uv_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <system_error>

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

// The executable's bytes from a gzip-compressed tar archive, or nothing when no entry names it.
std::expected<std::optional<std::string>, std::string> read_from_tar_gz(
    const fs::path& path, std::string_view executable) {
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
    if (next == ARCHIVE_EOF) return std::nullopt;
    if (next < ARCHIVE_WARN) return std::unexpected(reader_error(a, "Could not read the archive"));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG ||
        !is_uv_entry_name(name, executable)) {
      continue;
    }
    std::string content;
    char chunk[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(a, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) return std::unexpected(reader_error(a, "Could not read the archive"));
      content.append(chunk, static_cast<std::size_t>(n));
    }
    return content;
  }
}

// The executable's bytes from a ZIP archive, or nothing when no entry names it. Entries are
// looked at by index in central-directory order under their raw stored names; the reader checks
// the CRC-32 of the entry it reads.
std::expected<std::optional<std::string>, std::string> read_from_zip(const fs::path& path,
                                                                     std::string_view executable) {
  auto archive = zip::Archive::open(path);
  if (!archive) return std::unexpected(archive.error());
  const auto& entries = archive->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!is_uv_entry_name(entries[i].name, executable)) continue;
    auto content = archive->read(i);
    if (!content) return std::unexpected(content.error());
    return std::move(*content);
  }
  return std::nullopt;
}

std::expected<void, std::string> install_executable(const fs::path& bin,
                                                    std::string_view executable,
                                                    std::string_view content) {
  const fs::path target = bin / executable;
  fs::path partial = target;
  partial += ".partial";
  if (auto written = platform::write_file_flushed(partial, content); !written) {
    return std::unexpected(written.error());
  }
  std::error_code ec;
  fs::permissions(partial, fs::perms(0755), fs::perm_options::replace, ec);
  if (!ec) fs::rename(partial, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(ec.message());
  }
  return {};
}

}  // namespace

bool is_uv_entry_name(std::string_view stored_name, std::string_view executable) {
  if (stored_name == executable) return true;
  return stored_name.size() > executable.size() && stored_name.ends_with(executable) &&
         stored_name[stored_name.size() - executable.size() - 1] == '/';
}

std::expected<void, std::string> extract_uv(const fs::path& archive, const fs::path& bin,
                                            UvArchiveFormat format, std::string_view executable) {
  std::expected<std::optional<std::string>, std::string> content;
  switch (format) {
    case UvArchiveFormat::tar_gz:
      content = read_from_tar_gz(archive, executable);
      break;
    case UvArchiveFormat::zip:
      content = read_from_zip(archive, executable);
      break;
  }
  if (!content) return std::unexpected(content.error());
  if (!*content) return std::unexpected(std::string(executable) + " not found in archive");
  return install_executable(bin, executable, **content);
}

}  // namespace quibex
