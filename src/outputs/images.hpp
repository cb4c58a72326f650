#pragma once

// Pictures embedded in DOCX, PPTX and EPUB sources: copied out of the archive into an images
// folder, linked from the Markdown in a section of their own, and the inline data-URI images that
// the converter left in the text dropped in their favour.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/zip_reader.hpp"

namespace quibex::outputs {

// The converter's marker line in front of an image it embedded as a data URI.
inline constexpr std::string_view kEmbeddedImageMarker = "<!-- quibex:embedded-image -->";

// Pictures smaller than this are icons and bullets, not content.
inline constexpr std::size_t kMinimumPictureBytes = 5120;

// How much one source may make us decompress: far beyond any real document's pictures, low
// enough that a crafted archive cannot exhaust memory (one picture is held whole) or the disk.
inline constexpr zip::Limits kPictureLimits{std::uint64_t{512} << 20, std::uint64_t{4} << 30};

// Copies the pictures of a docx, pptx or epub `source` into `images_folder` (created with its
// parents before the first picture is written) and returns one link per picture written, in
// archive order: "![name](link_prefix/name)". A picture is an entry under a media or images
// folder with a picture extension and at least kMinimumPictureBytes bytes; identical contents
// are copied once. Names come from the entry's last component, reduced to a plain file name that
// cannot leave the folder or alias a device; a name already used in this call gets a suffix
// (image_2.png). Never fails: whatever cannot be read or written is left out.
std::vector<std::string> extract_embedded_images(const std::filesystem::path& source,
                                                 const std::filesystem::path& images_folder,
                                                 std::string_view link_prefix,
                                                 const zip::Limits& limits = kPictureLimits);

struct ExtractedAssets {
  std::string folder_name;  // <stem>_assets
  std::vector<std::string> links;
};

// The pictures of `source` copied into <stem>_assets inside `output_folder`, linked relative to
// a Markdown file in `output_folder`.
ExtractedAssets extract_assets_beside(const std::filesystem::path& source,
                                      const std::filesystem::path& output_folder,
                                      const zip::Limits& limits = kPictureLimits);

// The text without its inline images: lines that are the marker, or an image whose target is a
// data URI, are dropped (each line judged trimmed); kept lines are joined with line feeds.
std::string strip_embedded_images(std::string_view markdown);

// The text with the extracted-images section: with no links the text unchanged; otherwise the
// stripped text, a rule, the heading "Extracted Images" and the links separated by empty lines.
std::string with_extracted_images(std::string_view markdown, const std::vector<std::string>& links);

// The file name a picture entry is written under, from its stored name: the last component
// ("/" and "\" both separate), as UTF-8, with the characters a file name cannot hold replaced by
// "-" and a device name (CON, COM1, LPT1.png ...) given a "_" after its first part. `extension`
// names the file when nothing of the component is left.
std::string picture_file_name(std::string_view stored_name, std::string_view extension,
                              std::size_t ordinal);

}  // namespace quibex::outputs
