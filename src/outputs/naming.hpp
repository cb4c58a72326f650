#pragma once

// Output naming and placement of batch outputs, and the UTC date used in names and front matter.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_write.hpp"

namespace quibex::outputs {

// Gives "now". Empty means the system clock; tests pass a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Today's date in UTC as YYYY-MM-DD; a clock before 1970 gives 1970-01-01.
std::string format_utc_date(const Clock& clock = {});

// The placement and naming part of a batch's output settings.
struct OutputPlacement {
  std::string output_rule;  // "next_to_source", "fixed_folder", "mirror_tree"; else next_to_source
  std::string naming_template;  // {stem}, {ext}, {date}
  std::string naming_case;      // "keep", "lower", "slug"; else keep
  std::optional<std::string> output_folder;
  std::optional<std::string> root;  // deepest folder holding every file of the batch (resolved)
};

// A path's last component split at its last dot (a leading dot belongs to the stem). Both are
// lossily converted to UTF-8. `has_name` is false for an empty path, a root, or a path that
// ends in "..".
struct PathName {
  bool has_name = false;
  std::string file_name;
  std::string stem;
  std::string extension;  // without the dot, case unchanged
};
PathName split_path_name(const std::filesystem::path& path);

// The text form of a path with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Replaces each character a Windows file name cannot hold by "-".
std::string sanitize_file_name(std::string_view text);

// Whether Windows opens a device, not a file, for `name`: CON, PRN, AUX, NUL, COM1 to COM9 or
// LPT1 to LPT9 in any case, trailing spaces ignored. Windows takes a device name with any
// extension as the device; where the part to compare ends is the caller's to say.
bool is_reserved_device_name(std::string_view name);

// The output file name without extension; never empty.
std::string render_output_name(const std::filesystem::path& source, std::string_view name_template,
                               std::string_view naming_case, const Clock& clock = {});

// A folder as the system finds it: absolute, normalised, with its links resolved and ".."
// taken back as far as it exists.
std::filesystem::path resolved_folder(const std::filesystem::path& folder);

// A source path with its folder resolved (resolved_folder) and its file name kept as it is. The
// batch's root is taken over these, so that it is compared with resolved folders.
std::filesystem::path resolved_source_path(const std::filesystem::path& source);

// The output folder chosen for the rules that have one ("fixed_folder" and "mirror_tree" with an
// output folder), opened once for a whole batch so that every output lands in it whatever becomes
// of its path meanwhile; none for the rules that write beside each source; or the error text.
using OutputFolder = std::expected<std::optional<platform::Folder>, std::string>;

// Creates the output folder chosen for the batch (fixed_folder, mirror_tree) with its missing
// parents and opens it; none for the rules that write beside each source. Links on the way, the
// last one included, are followed: the folder a user chose may be reached through one. The error
// is "Cannot create output folder: " and the system's text; a folder text holding a NUL names no
// folder ("No such file or directory").
OutputFolder open_chosen_output_folder(const OutputPlacement& placement);

// The error of an output whose folder's path is not valid UTF-8 text: the page could show it only
// as another path, and could not open the file.
inline constexpr std::string_view kOutputPathNotText =
    "Cannot create output folder: a folder name on its path is not valid UTF-8 text (such as the "
    "target of a linked folder), so the output could not be shown or opened.";

// The folder the output of `source` goes to, opened. With a chosen output folder (opened for
// `placement` by open_chosen_output_folder) it is that folder or, for the mirror rule, the
// mirrored folder below it, created and opened one component at a time relative to it: a link on
// the way is never followed and sends the output to the chosen folder itself, as a source outside
// the root does. Otherwise the source's folder, created when missing. The source's folder and the
// root are resolved before they are compared, and an output never goes outside the chosen folder.
// A folder whose path is not valid UTF-8 (a mirrored folder named after a link's target) is
// refused with kOutputPathNotText before anything is created. An error of `output_folder` is
// returned as it is.
std::expected<platform::Folder, std::string> open_destination_folder(
    const std::filesystem::path& source, const OutputPlacement& placement,
    const OutputFolder& output_folder);

// "<stem><extension>" for the number 1, "<stem>_<n><extension>" for any other number n.
std::string numbered_name(std::string_view stem, std::string_view extension, std::size_t n);

// Where a search for a free name stopped: the number and name tried last, and what trying it gave.
struct FreeName {
  std::size_t number = 0;
  std::string name;
  // None when the name was had; std::errc::file_exists only when every name was taken; else the
  // error that stopped the search.
  std::error_code error;
};

// Tries the numbered names of `stem` and `extension` from the number `first` to `last` with
// `try_name` until one is not taken. `try_name` answers std::errc::file_exists for a name that is
// taken, which moves on to the next number; anything else ends the search.
using NameTrial = std::function<std::error_code(const std::string& name)>;
FreeName find_free_name(std::string_view stem, std::string_view extension, std::size_t first,
                        std::size_t last, const NameTrial& try_name);

// Renders the name and writes the Markdown whole into `folder` (open_destination_folder gives it)
// and only then names it <name>.md, or <name>_2.md ... <name>_999.md, without ever replacing an
// existing file; returns the written path as text. After a failure no file of it remains.
std::expected<std::string, std::string> write_output_file(const platform::Folder& folder,
                                                          const std::filesystem::path& source,
                                                          std::string_view markdown,
                                                          const OutputPlacement& placement,
                                                          const Clock& clock = {});

}  // namespace quibex::outputs
