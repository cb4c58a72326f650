/*
 * Copies the pictures packed inside docx, pptx and epub archives into a folder, and appends links
 * to them to the converted Markdown. An entry passes the name and size checks, is streamed into a
 * pending file while it is hashed, and gets its final name only once it has been read whole and
 * found new. The result carries links, warnings and a record of what was created, which
 * remove_pictures_made uses to undo the copy. Whether anything was left out later decides if
 * inline images may be dropped from the text.
 */
#include "outputs/images.hpp"

#include <algorithm>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/supported_extensions.hpp"
#include "outputs/naming.hpp"
#include "platform/file_read.hpp"
#include "platform/file_write.hpp"
#include "support/sha256.hpp"
#include "support/unicode.hpp"
#include "support/zip_reader.hpp"

namespace quibex::outputs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPictureExtensions[] = {"png", "jpg",  "jpeg", "gif",
                                                   "tif", "tiff", "bmp",  "webp"};

// Expects a lower-cased name. "word/media/image1.png" and "oebps/images/a.png" match anywhere in
// the path, and "images/a.png" also at the root, but "media/a.png" at the root does not, because a
// separator must come before it.
bool is_picture_candidate(std::string_view lowered) {
  return lowered.find("/media/") != std::string_view::npos ||
         lowered.find("\\media\\") != std::string_view::npos || lowered.starts_with("images/") ||
         lowered.find("/images/") != std::string_view::npos;
}

// The lower-cased extension when it is a picture's, else empty.
std::string_view picture_extension(std::string_view lowered) {
  const std::string_view last = *final_component(lowered, NameSyntax::stored);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view extension = last.substr(dot + 1);
  for (const std::string_view known : kPictureExtensions) {
    // Returning the table's own text, not a part of the argument, keeps the result valid after the
    // lowered name is gone.
    if (extension == known) return known;
  }
  return {};
}

// The name serves as both alternative text and file: "a.png" with prefix "report_assets" gives
// "![a.png](report_assets/a.png)".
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

// "1 picture", "3 pictures".
std::string count_of_pictures(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " picture" : " pictures");
}

// Pictures that could not be written, counted by the system's reason, in the order first met.
class WriteFailures {
 public:
  void add(const std::error_code& error) {
    std::string reason = error.message();
    // A linear search over a vector keeps the reasons in the order first met, which a map would
    // lose.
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

// Turns the name stored in the archive into one fit for the disk. Only the last path component is
// used, so folders in the stored name never reach the result. When nothing usable remains, the
// ordinal makes the name: ordinal 3 with "png" gives "image_3.png".
std::string picture_file_name(std::string_view stored_name, std::string_view extension,
                              std::size_t ordinal) {
  const std::string_view last = *final_component(stored_name, NameSyntax::stored);
  if (last.empty() || last == "." || last == "..") {
    return "image_" + std::to_string(ordinal) + "." + std::string(extension);
  }
  std::string name = sanitize_file_name(unicode::lossy_utf8(last));
  const auto first_dot = name.find('.');
  // Windows takes "CON.png" for the device too: the part before the first dot is compared.
  if (is_reserved_device_name(std::string_view(name).substr(0, first_dot))) {
    // The underscore goes before the first dot, since that is the part compared: "CON.png" becomes
    // "CON_.png", and "CON" without a dot becomes "CON_".
    name.insert(first_dot == std::string::npos ? name.size() : first_dot, "_");
  }
  return name;
}

// Finds a name that this document has not used and that try_name accepts. Names are compared in
// lower case, so "A.png" and "a.png" count as the same even on a file system that tells them
// apart.
std::expected<std::string, std::error_code> PictureNames::place(const std::string& name,
                                                                const NameTrial& try_name) {
  // Remembers for each requested name where the last search ended, so many pictures of the same
  // name do not try every earlier number again.
  std::size_t& next = next_[unicode::to_lower(name)];
  const auto dot = name.rfind('.');
  const std::string_view stem = std::string_view(name).substr(0, dot);
  const std::string_view extension =
      dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
  std::string lowered;
  const FreeName found =
      find_free_name(stem, extension, std::max<std::size_t>(next, 1),
                     std::numeric_limits<std::size_t>::max(), [&](const std::string& candidate) {
                       // The lambda leaves the last candidate's lower-cased form here, and on
                       // success that is the name to record as used.
                       lowered = unicode::to_lower(candidate);
                       if (used_.contains(lowered))
                         return std::make_error_code(std::errc::file_exists);
                       return try_name(candidate);
                     });
  // After a failure the number stays where the search stopped; only a name really taken moves it
  // one further.
  next = found.number;
  if (found.error) return std::unexpected(found.error);
  used_.insert(std::move(lowered));
  ++next;
  return found.name;
}

// The limit grows with the source but never falls below the floor. With a factor of 4 and a floor
// of 1000, a source of 100 bytes gets 1000 and one of 500 bytes gets 2000. A factor of zero leaves
// the floor alone.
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

// Opens the images folder, and says whether it made it; called once, before the first picture is
// read.
using FolderOpener = std::function<std::expected<platform::Folder, std::error_code>(bool& created)>;

// extract_embedded_images into the folder `open_folder` gives; `images_folder` names it.
CopiedPictures copy_pictures(const fs::path& source, const FolderOpener& open_folder,
                             const fs::path& images_folder, std::string_view link_prefix,
                             const PictureCopyOptions& options) {
  CopiedPictures out;
  const std::string source_extension = lowered_extension(source.native());
  if (source_extension != "docx" && source_extension != "pptx" && source_extension != "epub") {
    return out;
  }
  // Only a regular file, opened without waiting; the archive reads the very file that was sized.
  auto file = platform::ReadOnlyFile::open(source);
  // A source that cannot be opened, like one that is no archive, yields an empty result without a
  // warning.
  if (!file) return out;
  const zip::Limits limits{options.caps.per_picture, options.caps.per_source(file->size())};
  auto archive = zip::Archive::open(std::move(*file), limits);
  if (!archive) return out;

  std::unordered_set<std::string> seen_contents;  // SHA-256 digests
  PictureNames names;
  // Stays empty until the first entry passes the checks, so a document without such an entry
  // creates no folder.
  std::optional<platform::Folder> folder;
  std::size_t kept = 0;
  std::size_t too_large = 0;
  std::size_t over_total = 0;
  WriteFailures write_failures;
  bool cancelled = false;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    // Asked once before each entry; the pictures copied up to then stay on disk and keep their
    // links.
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
    // Subtracting from the limit avoids a sum that could overflow on a huge declared size; it
    // relies on the extracted total staying within the limit. With 100 MiB allowed and 90
    // extracted, a picture of 15 is skipped, while a later one of 8 is still taken.
    if (entry.uncompressed_size > limits.max_total_size - archive->extracted_total()) {
      ++over_total;
      continue;
    }

    if (!folder) {
      bool created = false;
      auto opened = open_folder(created);
      // Without the folder no later entry could be stored either, so the copy ends here with this
      // single warning.
      if (!opened) {
        out.some_left_out = true;
        const std::string where = "the pictures folder " + path_text(images_folder);
        // This one error is told apart so that the caller finds the reason in `refused`, which
        // other failures leave unset.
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
      if (created) out.made.created_folder = images_folder.filename().native();
    }
    // The bytes go to a pending file because the digest, and so whether the picture is a
    // duplicate, is known only after the last piece.
    auto pending = folder->begin_file();
    if (!pending) {
      write_failures.add(pending.error());
      continue;
    }
    // Kept beside the reader's own result, which would not tell a failed write from a damaged
    // entry.
    Sha256 digest;
    std::error_code write_error;
    auto read = archive->read(i, [&](std::string_view piece) -> std::expected<void, std::string> {
      if (const std::error_code error = pending->write(piece)) {
        write_error = error;
        return std::unexpected(error.message());
      }
      digest.add(piece);
      return {};
    });
    // Cut short or damaged: the pending file goes with it. Only a picture that could not be
    // written is told about; a damaged entry is no picture.
    if (!read) {
      if (write_error) write_failures.add(write_error);
      continue;
    }
    // The same picture stored twice is linked once. An empty digest skips the comparison, so that
    // picture is kept.
    if (std::string seen = digest.finish(); !seen.empty() && !seen_contents.insert(seen).second)
      continue;
    // Raised before naming, so ordinals start at 1 and duplicates use none up.
    ++kept;
    // A name taken by a file that holds the same bytes is used as it is.
    bool published = false;
    auto name =
        names.place(picture_file_name(entry.name, extension, kept),
                    [&](const std::string& candidate) -> std::error_code {
                      const std::error_code error = pending->publish(candidate);
                      // Set anew on each try, so it ends up describing the name finally chosen. A
                      // reused file leaves it false: it gets a link but is not recorded as made,
                      // and undoing the copy leaves it in place.
                      published = !error;
                      if (error == std::errc::file_exists && pending->same_content_as(candidate))
                        return {};
                      return error;
                    });
    if (name) {
      out.links.push_back(link_to(*name, link_prefix));
      if (published) {
        // A file whose identity cannot be told is never taken back.
        if (auto identity = pending->identity()) out.made.files.emplace_back(*name, *identity);
      }
    } else {
      write_failures.add(name.error());
    }
  }
  // Damaged entries, duplicates and pictures below the minimum size do not count as left out.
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
  // Handed over last, because the loop works through it; it stays empty when no entry got as far
  // as needing the folder.
  out.made.folder = std::move(folder);
  return out;
}

}  // namespace

// Copies into a folder the caller already holds. It is never reported as created, so
// remove_pictures_made takes back the files but leaves the folder.
CopiedPictures extract_embedded_images(const fs::path& source,
                                       const platform::Folder& images_folder,
                                       std::string_view link_prefix,
                                       const PictureCopyOptions& options) {
  const FolderOpener open = [&](bool& created) {
    created = false;
    return images_folder.duplicate();
  };
  return copy_pictures(source, open, images_folder.path(), link_prefix, options);
}

// Copies into a folder named after the source, next to the output: "report.docx" gives
// "report_assets", and a path without a name gives "output_assets". The folder name is also the
// link prefix, so the links are relative to the output folder.
ExtractedAssets extract_assets_beside(const fs::path& source, const platform::Folder& output_folder,
                                      const PictureCopyOptions& options) {
  const PathName parts = split_path_name(source);
  ExtractedAssets assets;
  assets.folder_name = (parts.has_name ? parts.stem : std::string("output")) + "_assets";
  const FolderOpener open = [&](bool& created) {
    return output_folder.open_or_create_folder(assets.folder_name, &created);
  };
  // Assigns only the base part, so the folder name set above survives.
  static_cast<CopiedPictures&>(assets) = copy_pictures(
      source, open, output_folder.path() / assets.folder_name, assets.folder_name, options);
  return assets;
}

// Undoes a copy. The files go first, since the folder is removed only when empty, and only if the
// copy created it. Does nothing when no folder was opened.
void remove_pictures_made(const platform::Folder& output_folder, const PicturesMade& made) {
  if (!made.folder) return;
  for (const auto& [name, identity] : made.files) made.folder->remove_file(name, identity);
  if (!made.created_folder.empty())
    output_folder.remove_empty_folder(made.created_folder, *made.folder);
}

// Removes lines that consist of an embedded image or its marker and keeps the rest in order. Lines
// that ended in CR LF come out with LF: "a\r\n![x](data:image/png;base64,AA)\nb\n" becomes
// "a\nb\n".
std::string strip_embedded_images(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  const bool final_line_feed = markdown.ends_with('\n');
  std::string_view rest = markdown;
  // Taken off so that the loop does not see an empty line after it; it is put back at the end.
  if (final_line_feed) rest.remove_suffix(1);
  bool first = true;
  while (true) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A CR is dropped only where a line feed followed it; on an unterminated last line it is kept
    // as text.
    if (end != std::string_view::npos || final_line_feed) {
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    const std::string_view t = unicode::trim(line);
    const bool dropped = t == kEmbeddedImageMarker ||
                         (t.starts_with("![") &&
                          t.find("](data:image/") != std::string_view::npos && t.ends_with(')'));
    if (!dropped) {
      // The separator goes before each kept line but the first, so a dropped line leaves no blank
      // line behind.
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
  // With no links the text comes back unchanged, inline images included, whatever
  // drop_inline_images says.
  if (links.empty()) return std::string(markdown);
  std::string out = drop_inline_images ? strip_embedded_images(markdown) : std::string(markdown);
  out += "\n\n---\n\n## Extracted Images\n\n";
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += links[i];
  }
  return out;
}

// Inline images are dropped only when no picture was left out; otherwise the inline copy could be
// the only one the reader has.
std::string with_copied_pictures(std::string_view markdown, const CopiedPictures& pictures) {
  return with_extracted_images(markdown, pictures.links, !pictures.some_left_out);
}

}  // namespace quibex::outputs
