#pragma once

// The input extensions the program accepts, and how a path's extension is found and compared.
// Shared by the file listing, the batch pre-flight, the batch's requests and the output naming.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibex {

// The accepted input extensions, lower case without the dot, in their fixed order: 16 document,
// 8 image and 6 audio types. The front end holds the same list in the same order.
// The order carries meaning: the batch pre-flight takes an extension's position below 16 to mean
// a document (100 MiB limit) and any later one an image or audio file (2048 MiB). A new document
// type goes before "jpg", and the pre-flight's count moves with it.
inline constexpr std::array<std::string_view, 30> kSupportedExtensions{
    // documents
    "pdf", "docx", "pptx", "xlsx", "xls", "xlsb", "ods", "html", "htm", "csv", "json", "xml",
    "epub", "txt", "md", "markdown",
    // images
    "jpg", "jpeg", "png", "gif", "webp", "tiff", "tif", "bmp",
    // audio
    "mp3", "wav", "m4a", "ogg", "flac", "aac"};

// kSupportedExtensions as a list of its own for the caller (list_files). The batch pre-flight
// reads the table itself, since an extension's position there tells its size limit.
std::vector<std::string> supported_extensions();

// How the components of a name are told apart.
enum class NameSyntax {
  // A file-system path: "/" separates; trailing "/" and "." components are stepped over ("dir/."
  // names "dir"), and a root, an empty path or a path ending in ".." names nothing.
  path,
  // A name stored in an archive, taken as it is written: "/" and "\" both separate, and the last
  // component is whatever follows the last of them (possibly empty, "." or "..").
  stored,
};

// The last component of `path` read with `syntax`; none when a path names nothing (a stored name
// always has one).
std::optional<std::string_view> final_component(std::string_view path,
                                                NameSyntax syntax = NameSyntax::path);

// The part of a file name after its last "."; none without a ".", or when the only "." is the
// first character. "notes." has the empty extension.
std::optional<std::string_view> name_extension(std::string_view name);

// The extension (name_extension) of the final component; none without a final component.
std::optional<std::string_view> path_extension(std::string_view path);

// The extension of `path`, as UTF-8 (invalid sequences replaced) lower-cased with full Unicode
// case mapping; empty when it has none.
std::string lowered_extension(std::string_view path);

// Whether the extension `ext` (without the dot), lower-cased with full Unicode case mapping, is in
// `extensions`.
bool is_listed_extension(std::string_view ext, const std::vector<std::string>& extensions);

// Whether `path`'s extension, lower-cased with full Unicode case mapping, is in `extensions`.
bool has_supported_extension(std::string_view path, const std::vector<std::string>& extensions);

}  // namespace quibex
