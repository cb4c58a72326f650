#include "outputs/images.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "outputs/naming.hpp"
#include "platform/file_read.hpp"
#include "platform/file_write.hpp"
#include "support/unicode.hpp"
#include "support/zip_reader.hpp"

namespace quibex::outputs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPictureExtensions[] = {"png", "jpg",  "jpeg", "gif",
                                                   "tif", "tiff", "bmp",  "webp"};

// The last component of a stored name; "/" and "\" both separate.
std::string_view last_component(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool is_picture_candidate(std::string_view lowered) {
  return lowered.find("/media/") != std::string_view::npos ||
         lowered.find("\\media\\") != std::string_view::npos || lowered.starts_with("images/") ||
         lowered.find("/images/") != std::string_view::npos;
}

// The lower-cased extension when it is a picture's, else empty.
std::string_view picture_extension(std::string_view lowered) {
  const std::string_view last = last_component(lowered);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view extension = last.substr(dot + 1);
  for (const std::string_view known : kPictureExtensions) {
    if (extension == known) return known;
  }
  return {};
}

// Windows opens a device, not a file, for these names, with or without an extension.
bool is_device_name(std::string_view first_part) {
  while (!first_part.empty() && first_part.back() == ' ') first_part.remove_suffix(1);
  const std::string upper = unicode::to_upper(first_part);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// `name` with "_<n>" before its extension.
std::string with_suffix(std::string_view name, std::size_t n) {
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  std::string out(stem);
  out += '_';
  out += std::to_string(n);
  out += extension;
  return out;
}

std::string link_to(std::string_view name, std::string_view prefix) {
  std::string link = "![";
  link += name;
  link += "](";
  link += prefix;
  link += '/';
  link += name;
  link += ')';
  return link;
}

// An incremental SHA-256 digest: identical contents are recognised without holding them.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (context_) EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  }
  void update(std::string_view bytes) {
    if (context_) EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
  }
  // The digest's bytes; empty when the library failed.
  std::string finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Gives pictures their names in the images folder: the plain name, then name_2, name_3 ... The
// next suffix to try is kept per name, so many pictures of one name take linear, not quadratic,
// work. Names given in this call are compared as a case-insensitive file system would; a name
// taken on disk is used when its file holds the same bytes, and passed over otherwise.
class PictureNames {
 public:
  // The name the file took, or why it could take none (a name too long, a full disk).
  std::expected<std::string, std::error_code> place(platform::PendingFile& file,
                                                    const std::string& name) {
    std::size_t& n = next_[unicode::to_lower(name)];
    for (n = std::max<std::size_t>(n, 1);; ++n) {
      std::string candidate = n == 1 ? name : with_suffix(name, n);
      ++tried_;
      std::string lowered = unicode::to_lower(candidate);
      if (used_.contains(lowered)) continue;
      const std::error_code error = file.publish(candidate);
      if (error == std::errc::file_exists) {
        if (!file.same_content_as(candidate)) continue;
      } else if (error) {
        return std::unexpected(error);
      }
      used_.insert(std::move(lowered));
      ++n;
      return candidate;
    }
  }
  std::size_t tried() const { return tried_; }

 private:
  std::unordered_map<std::string, std::size_t> next_;  // lower-cased name -> next suffix
  std::unordered_set<std::string> used_;               // lower-cased names given so far
  std::size_t tried_ = 0;
};

// "1 picture", "3 pictures".
std::string count_of_pictures(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " picture" : " pictures");
}

// Pictures that could not be written, counted by the system's reason, in the order first met.
class WriteFailures {
 public:
  void add(const std::error_code& error) {
    std::string reason = error.message();
    for (auto& [known, count] : counts_) {
      if (known == reason) {
        ++count;
        return;
      }
    }
    counts_.emplace_back(std::move(reason), 1);
  }
  bool empty() const { return counts_.empty(); }
  // "Skipped 2 pictures that could not be written: File name too long." for each reason.
  void describe(std::vector<std::string>& warnings) const {
    for (const auto& [reason, count] : counts_) {
      warnings.push_back("Skipped " + count_of_pictures(count) +
                         " that could not be written: " + reason + ".");
    }
  }

 private:
  std::vector<std::pair<std::string, std::size_t>> counts_;
};

// "64 MiB" (whole mebibytes, rounded down) from one mebibyte on, "5120 bytes" below.
std::string describe_size(std::uint64_t bytes) {
  if (bytes < (std::uint64_t{1} << 20)) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

std::string picture_file_name(std::string_view stored_name, std::string_view extension,
                              std::size_t ordinal) {
  const std::string_view last = last_component(stored_name);
  if (last.empty() || last == "." || last == "..") {
    return "image_" + std::to_string(ordinal) + "." + std::string(extension);
  }
  std::string name = sanitize_file_name(unicode::lossy_utf8(last));
  const auto first_dot = name.find('.');
  if (is_device_name(std::string_view(name).substr(0, first_dot))) {
    name.insert(first_dot == std::string::npos ? name.size() : first_dot, "_");
  }
  return name;
}

std::uint64_t PictureCaps::per_source(std::uint64_t source_size) const {
  std::uint64_t scaled = std::numeric_limits<std::uint64_t>::max();
  if (per_source_factor == 0) {
    scaled = 0;
  } else if (source_size <= scaled / per_source_factor) {
    scaled = source_size * per_source_factor;
  }
  return std::max(per_source_floor, scaled);
}

namespace {

// Opens the images folder; called once, before the first picture is read.
using FolderOpener = std::function<std::expected<platform::Folder, std::error_code>()>;

// extract_embedded_images into the folder `open_folder` gives; `images_folder` names it.
CopiedPictures copy_pictures(const fs::path& source, const FolderOpener& open_folder,
                             const fs::path& images_folder, std::string_view link_prefix,
                             const PictureCopyOptions& options) {
  CopiedPictures out;
  const std::string source_extension = unicode::to_lower(split_path_name(source).extension);
  if (source_extension != "docx" && source_extension != "pptx" && source_extension != "epub") {
    return out;
  }
  // Only a regular file, opened without waiting; the archive reads the very file that was sized.
  auto file = platform::ReadOnlyFile::open(source);
  if (!file) return out;
  const zip::Limits limits{options.caps.per_picture, options.caps.per_source(file->size())};
  auto archive = zip::Archive::open(std::move(*file), limits);
  if (!archive) return out;

  std::unordered_set<std::string> seen_contents;  // SHA-256 digests
  PictureNames names;
  std::optional<platform::Folder> folder;
  std::size_t kept = 0;
  std::size_t too_large = 0;
  std::size_t over_total = 0;
  WriteFailures write_failures;
  bool cancelled = false;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    if (options.cancelled && options.cancelled()) {
      cancelled = true;
      break;
    }
    const zip::Entry& entry = archive->entries()[i];
    const std::string lowered = unicode::to_lower(entry.name);
    if (!is_picture_candidate(lowered)) continue;
    const std::string_view extension = picture_extension(lowered);
    if (extension.empty()) continue;
    // The reader never produces more than an entry declares (nor less, without failing), so the
    // declared size decides before anything is decompressed.
    if (entry.uncompressed_size < kMinimumPictureBytes) continue;
    if (entry.uncompressed_size > limits.max_entry_size) {
      ++too_large;
      continue;
    }
    if (entry.uncompressed_size > limits.max_total_size - archive->extracted_total()) {
      ++over_total;
      continue;
    }

    if (!folder) {
      auto opened = open_folder();
      if (!opened) {
        out.some_left_out = true;
        const std::string where = "the pictures folder " + path_text(images_folder);
        if (opened.error() == std::errc::too_many_symbolic_link_levels) {
          out.refused = where + " is a symbolic link";
          out.warnings = {"Pictures were not copied: " + *out.refused + "."};
        } else {
          out.warnings = {"Pictures were not copied: " + where +
                          " could not be created: " + opened.error().message() + "."};
        }
        return out;
      }
      folder = std::move(*opened);
    }
    auto pending = folder->begin_file();
    if (!pending) {
      write_failures.add(pending.error());
      continue;
    }
    Sha256 digest;
    std::error_code write_error;
    auto read = archive->read(i, [&](std::string_view piece) -> std::expected<void, std::string> {
      if (const std::error_code error = pending->write(piece)) {
        write_error = error;
        return std::unexpected(error.message());
      }
      digest.update(piece);
      return {};
    });
    // Cut short or damaged: the pending file goes with it. Only a picture that could not be
    // written is told about; a damaged entry is no picture.
    if (!read) {
      if (write_error) write_failures.add(write_error);
      continue;
    }
    if (std::string seen = digest.finish(); !seen.empty() && !seen_contents.insert(seen).second)
      continue;
    ++kept;
    auto name = names.place(*pending, picture_file_name(entry.name, extension, kept));
    if (name) {
      out.links.push_back(link_to(*name, link_prefix));
    } else {
      write_failures.add(name.error());
    }
  }
  out.names_tried = names.tried();
  out.some_left_out = too_large > 0 || over_total > 0 || cancelled || !write_failures.empty();

  if (too_large > 0) {
    out.warnings.push_back("Skipped " + count_of_pictures(too_large) + " larger than " +
                           describe_size(limits.max_entry_size) +
                           (too_large == 1 ? "." : " each."));
  }
  if (over_total > 0) {
    out.warnings.push_back("Skipped " + count_of_pictures(over_total) +
                           ": this document's pictures may take " +
                           describe_size(limits.max_total_size) + " in all.");
  }
  write_failures.describe(out.warnings);
  if (cancelled) out.warnings.push_back("Copying the pictures stopped: the batch was cancelled.");
  return out;
}

}  // namespace

CopiedPictures extract_embedded_images(const fs::path& source, const fs::path& images_folder,
                                       std::string_view link_prefix,
                                       const PictureCopyOptions& options) {
  const FolderOpener open = [&] { return platform::Folder::open_or_create(images_folder); };
  return copy_pictures(source, open, images_folder, link_prefix, options);
}

CopiedPictures extract_embedded_images(const fs::path& source,
                                       const platform::Folder& images_folder,
                                       std::string_view link_prefix,
                                       const PictureCopyOptions& options) {
  const FolderOpener open = [&] { return images_folder.duplicate(); };
  return copy_pictures(source, open, images_folder.path(), link_prefix, options);
}

ExtractedAssets extract_assets_beside(const fs::path& source, const platform::Folder& output_folder,
                                      const PictureCopyOptions& options) {
  const PathName parts = split_path_name(source);
  ExtractedAssets assets;
  assets.folder_name = (parts.has_name ? parts.stem : std::string("output")) + "_assets";
  const FolderOpener open = [&] { return output_folder.open_or_create_folder(assets.folder_name); };
  static_cast<CopiedPictures&>(assets) = copy_pictures(
      source, open, output_folder.path() / assets.folder_name, assets.folder_name, options);
  return assets;
}

std::string strip_embedded_images(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  const bool final_line_feed = markdown.ends_with('\n');
  std::string_view rest = markdown;
  if (final_line_feed) rest.remove_suffix(1);
  bool first = true;
  while (true) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos || final_line_feed) {
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    const std::string_view t = unicode::trim(line);
    const bool dropped = t == kEmbeddedImageMarker ||
                         (t.starts_with("![") &&
                          t.find("](data:image/") != std::string_view::npos && t.ends_with(')'));
    if (!dropped) {
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (final_line_feed) out += '\n';
  return out;
}

std::string with_extracted_images(std::string_view markdown, const std::vector<std::string>& links,
                                  bool drop_inline_images) {
  if (links.empty()) return std::string(markdown);
  std::string out = drop_inline_images ? strip_embedded_images(markdown) : std::string(markdown);
  out += "\n\n---\n\n## Extracted Images\n\n";
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += links[i];
  }
  return out;
}

std::string with_copied_pictures(std::string_view markdown, const CopiedPictures& pictures) {
  return with_extracted_images(markdown, pictures.links, !pictures.some_left_out);
}

}  // namespace quibex::outputs
