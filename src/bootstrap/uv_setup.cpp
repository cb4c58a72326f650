#include "bootstrap/uv_setup.hpp"

#include <system_error>

#include "bootstrap/uv_archive.hpp"
#include "platform/file_write.hpp"

namespace quibex {

namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> remove_folder(const fs::path& folder, std::string_view sentence) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return {};
  std::error_code probe;
  if (!fs::exists(fs::symlink_status(folder, probe))) return {};
  return std::unexpected(std::string(sentence) +
                         "\n\nClose the app fully and try again.\n\nDetail: " + ec.message());
}

}  // namespace

std::expected<void, std::string> clear_previous_environment(const fs::path& venv,
                                                            const fs::path& bin) {
  if (auto removed =
          remove_folder(venv, "Could not remove the old Python environment (files may be in use).");
      !removed) {
    return removed;
  }
  return remove_folder(bin, "Could not remove old setup tools.");
}

std::expected<fs::path, std::string> ensure_uv(const fs::path& bin, const UvFetch& fetch,
                                               const DownloadTickFn& on_tick) {
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return std::unexpected(ec.message());

  auto folder = platform::Folder::open(bin);
  if (!folder) return std::unexpected(folder.error().message());
  // Downloads and unpackings killed part-way leave their hidden files where a file cannot be
  // written without a name; no other writer uses this folder while the set-up runs.
  folder->remove_leftover_pending_files();

  const fs::path uv = bin / fetch.release.executable;
  if (const auto size = fs::file_size(uv, ec); !ec && size > kUvReuseThreshold) return uv;

  UvDownloadRequest request;
  request.url = std::string(fetch.release.url);
  request.expected_sha256 = std::string(fetch.release.sha256);
  request.time_limit = fetch.time_limit;
  request.body_cap = fetch.body_cap;
  // The archive arrives in a pending file of `bin` and takes its name only once verified and on
  // the disk: whatever has that name (a link included) is replaced, never written through.
  auto downloaded = download_uv(request, *folder, on_tick);
  if (!downloaded) return std::unexpected(downloaded.error());
  std::error_code error = downloaded->sync();
  if (!error) error = downloaded->publish_replacing(fetch.release.archive_file);
  if (error) return std::unexpected(error.message());

  const fs::path archive = bin / fetch.release.archive_file;
  if (auto extracted =
          extract_uv(archive, bin, fetch.release.format, fetch.release.executable, fetch.body_cap);
      !extracted) {
    return std::unexpected(extracted.error());
  }
  fs::remove(archive, ec);  // a leftover archive does no harm
  return uv;
}

}  // namespace quibex
