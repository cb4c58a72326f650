#pragma once

// Pictures embedded in DOCX, PPTX and EPUB sources: copied out of the archive into an images
// folder, linked from the Markdown in a section of their own, and the inline data-URI images that
// the converter left in the text dropped in their favour.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "outputs/naming.hpp"
#include "platform/file_write.hpp"

namespace quibex::outputs {

// The converter's marker line in front of an image it embedded as a data URI.
inline constexpr std::string_view kEmbeddedImageMarker = "<!-- quibex:embedded-image -->";

// Pictures smaller than this are icons and bullets, not content.
inline constexpr std::size_t kMinimumPictureBytes = 5120;

// How much a source's pictures may make us decompress, far beyond any real document's and low
// enough that a crafted archive (a few kilobytes declaring gigabytes) cannot fill the disk. A
// picture is streamed to its file, never held whole, and reading stops at the cap, not after it.
struct PictureCaps {
  std::uint64_t per_picture = std::uint64_t{64} << 20;  // one picture; no real one comes near
  // All the pictures of one source, counted as they are decompressed (copied or not): the larger
  // of the floor and `per_source_factor` times the source file's size.
  std::uint64_t per_source_floor = std::uint64_t{64} << 20;
  std::uint64_t per_source_factor = 4;

  std::uint64_t per_source(std::uint64_t source_size) const;
};

struct PictureCopyOptions {
  PictureCaps caps;
  // Asked before each entry; true stops the copying (a batch that was cancelled).
  std::function<bool()> cancelled;
};

// What one copy put on the disk itself, so that it can be taken back when the output the pictures
// were copied for is not written.
struct PicturesMade {
  std::optional<platform::Folder> folder;  // the images folder, held open once it was reached
  std::string created_folder;  // its name in its parent when this copy made it, else empty
  // The files this copy created there, not those it found holding the same bytes and used.
  std::vector<std::pair<std::string, platform::FileIdentity>> files;
};

struct CopiedPictures {
  std::vector<std::string> links;  // one per picture in the folder, in archive order
  // Pictures left out by a cap, a cancel or a write that failed (a name too long, a full disk),
  // or the folder refused or not made: texts for the user.
  std::vector<std::string> warnings;
  // Whether a picture of the source is missing from the folder for one of those reasons. The
  // text's inline images then stay: for such a picture they may be all that is left.
  bool some_left_out = false;
  // Why nothing was copied when the images folder is a symbolic link, which is never written
  // through: "the pictures folder <path> is a symbolic link".
  std::optional<std::string> refused;
  PicturesMade made;
};

// Copies the pictures of a docx, pptx or epub `source` into the open folder `images_folder` and
// returns one link per picture written, in archive order: "![name](link_prefix/name)". A picture is
// an entry under a media or images folder with a picture extension and at least
// kMinimumPictureBytes bytes; identical contents are copied once. Names come from the entry's last
// component, reduced to a plain file name that cannot leave the folder or alias a device; a name
// already used in this call gets a suffix (image_2.png). A file already in the folder is never
// replaced and a link there is never followed: a file holding the same bytes is used as it is, and
// otherwise the picture takes the next free suffix. A picture appears under its name only whole:
// one cut short (a cap, a damaged entry) leaves no file behind. Never fails: whatever cannot be
// read or written is left out, and a picture that could not be written is counted in the warnings
// with the system's reason.
CopiedPictures extract_embedded_images(const std::filesystem::path& source,
                                       const platform::Folder& images_folder,
                                       std::string_view link_prefix,
                                       const PictureCopyOptions& options = {});

struct ExtractedAssets : CopiedPictures {
  std::string folder_name;  // <stem>_assets
};

// The pictures of `source` copied into <stem>_assets inside `output_folder` (created there when
// the first picture is found, and refused when it is a link), linked relative to a Markdown file
// in `output_folder`.
ExtractedAssets extract_assets_beside(const std::filesystem::path& source,
                                      const platform::Folder& output_folder,
                                      const PictureCopyOptions& options = {});

// Takes back what a copy made (`made`, of extract_assets_beside into `output_folder`) when the
// output it was made for is not written: each file it created, only while its name still stands
// for that file, then the images folder when the copy created it and it is left empty. A file
// that was there before, and anything reached through a link, stays.
void remove_pictures_made(const platform::Folder& output_folder, const PicturesMade& made);

// The text without its inline images: lines that are the marker, or an image whose target is a
// data URI, are dropped (each line judged trimmed); kept lines are joined with line feeds.
std::string strip_embedded_images(std::string_view markdown);

// The text with the extracted-images section: with no links the text unchanged; otherwise the
// text, stripped when `drop_inline_images`, a rule, the heading "Extracted Images" and the links
// separated by empty lines.
std::string with_extracted_images(std::string_view markdown, const std::vector<std::string>& links,
                                  bool drop_inline_images = true);
// The same with the pictures copied for it: the inline images are dropped only when every picture
// of the source was copied, so a picture left out keeps its inline image where the text has one.
std::string with_copied_pictures(std::string_view markdown, const CopiedPictures& pictures);

// Gives pictures their names in one images folder: the name wanted, then name_2, name_3 ...
// (the number before the extension). The next number to try is kept per name, so many pictures
// of one name take linear, not quadratic, work. Names given here are compared as a
// case-insensitive file system would, and passed over.
class PictureNames {
 public:
  // The name a picture wanting `name` got, each candidate tried with `try_name` as
  // find_free_name tries it; or the error that stopped the search (a name too long, a full disk).
  std::expected<std::string, std::error_code> place(const std::string& name,
                                                    const NameTrial& try_name);

 private:
  std::unordered_map<std::string, std::size_t> next_;  // lower-cased name -> next number
  std::unordered_set<std::string> used_;               // lower-cased names given so far
};

// The file name a picture entry is written under, from its stored name: the last component
// ("/" and "\" both separate), as UTF-8, with the characters a file name cannot hold replaced by
// "-" and a device name (CON, COM1, LPT1.png ...) given a "_" after its first part. `extension`
// names the file when nothing of the component is left.
std::string picture_file_name(std::string_view stored_name, std::string_view extension,
                              std::size_t ordinal);

}  // namespace quibex::outputs
