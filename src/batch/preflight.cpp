#include "batch/preflight.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/supported_extensions.hpp"
#include "converter/source_checks.hpp"
#include "outputs/naming.hpp"
#include "platform/paths.hpp"

namespace quibex {

namespace fs = std::filesystem;

namespace {

// The first 16 accepted extensions are documents; the rest are images and audio. The size limit
// is chosen by an extension's position in kSupportedExtensions, so this count and the table's
// order must agree (the table's comment says so too).
constexpr std::size_t kDocumentExtensions = 16;

IpcError preflight_error(std::string code, std::string title, std::string detail,
                         std::string action) {
  return IpcError{std::move(code), std::move(title), std::move(detail), std::move(action),
                  std::nullopt};
}

std::string megabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
}

// A path as a root marker and its names; empty and "." components carry no name.
struct Parts {
  bool absolute = false;
  std::vector<std::string_view> names;
};

Parts parts_of(std::string_view path) {
  Parts parts;
  parts.absolute = path.starts_with('/');
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view name = path.substr(i, slash - i);
    if (!name.empty() && name != ".") parts.names.push_back(name);
    i = slash + 1;
  }
  return parts;
}

// The parent folder; none for a root or an empty path. A single relative name has the empty
// path as its parent.
std::optional<Parts> parent_of(std::string_view path) {
  Parts parts = parts_of(path);
  if (parts.names.empty()) return std::nullopt;
  parts.names.pop_back();
  return parts;
}

// Whether `path` begins with `prefix`, compared component by component.
bool begins_with(const Parts& path, const Parts& prefix) {
  if (prefix.absolute != path.absolute && (prefix.absolute || !prefix.names.empty())) return false;
  if (prefix.names.size() > path.names.size()) return false;
  return std::equal(prefix.names.begin(), prefix.names.end(), path.names.begin());
}

std::string text_of(const Parts& parts) {
  std::string out = parts.absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.names.size(); ++i) {
    if (i > 0) out += '/';
    out += parts.names[i];
  }
  return out;
}

}  // namespace

BatchItem preflight_file(std::string_view batch_id, std::size_t n, const std::string& path) {
  BatchItem item;
  item.id = fmt::format("{}-{}", batch_id, n);
  item.path = path;
  item.filename = source_display_name(path);
  item.status = "pending";

  auto fail = [&item](IpcError error) {
    item.status = "failed";
    item.error = std::move(error);
    return item;
  };

  // Existence: any failure to read the metadata (missing, refused, malformed path, a text
  // holding a NUL).
  const SourceKind kind = source_kind(path);
  if (kind == SourceKind::unreadable) return fail(file_not_found_error(item.filename));

  const std::string ext = lowered_extension(path);
  const auto known = std::find(kSupportedExtensions.begin(), kSupportedExtensions.end(), ext);
  if (known == kSupportedExtensions.end()) {
    return fail(preflight_error(
        "UNSUPPORTED_FORMAT", "Format not supported", "'." + ext + "' files can't be converted.",
        "Use PDF, DOCX, PPTX, XLSX, HTML, CSV, JSON, XML, EPUB, images, or audio."));
  }
  // Only a regular file (links followed) is a file to convert; a FIFO, a device, a socket or a
  // folder named like a document is refused as single-file conversion refuses it.
  if (kind != SourceKind::regular_file) return fail(file_not_found_error(item.filename));

  const bool document =
      static_cast<std::size_t>(known - kSupportedExtensions.begin()) < kDocumentExtensions;
  const std::uint64_t limit = document ? kDocumentSizeLimit : kMediaSizeLimit;

  // The size is read afresh (the text names a file: it passed the existence test); when that
  // read fails the file is let through.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(*platform::path_from_text(path), ec);
  if (!ec && size > limit) {
    return fail(preflight_error(
        "FILE_TOO_LARGE", "File too large",
        megabytes(size) + " MB \u2014 limit is " + std::to_string(limit / 1048576) + " MB.",
        "Split the file into smaller parts."));
  }
  return item;
}

std::optional<std::string> common_parent_dir(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  std::optional<Parts> candidate = parent_of(paths.front());
  if (!candidate) return std::nullopt;
  for (const auto& path : paths) {
    const Parts parent = parent_of(path).value_or(Parts{});
    while (!begins_with(parent, *candidate)) {
      // A root or the empty path has nothing left to drop: it is the answer as it stands.
      if (candidate->names.empty()) return text_of(*candidate);
      candidate->names.pop_back();
    }
  }
  return text_of(*candidate);
}

std::optional<std::string> batch_root(const std::vector<std::string>& files) {
  std::vector<std::string> resolved;
  resolved.reserve(files.size());
  for (const std::string& file : files) {
    const auto native = platform::path_from_text(file);
    if (!native) continue;
    resolved.push_back(outputs::resolved_source_path(*native).native());
  }
  return common_parent_dir(resolved);
}

}  // namespace quibex
