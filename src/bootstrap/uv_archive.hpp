#pragma once

// Unpacking the uv executable from its verified release archive into the set-up tools folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bootstrap/uv_release.hpp"

namespace quibex {

// Whether an archive entry's stored name (raw, as written in the archive) names the executable:
// exactly `executable`, or a path ending with "/" and `executable`. A backslash is no separator.
bool is_uv_entry_name(std::string_view stored_name, std::string_view executable);

// Copies the first entry that names `executable` (in a tar.gz, the first regular file; in a ZIP,
// the first in central-directory order) out of `archive` into `bin`/`executable`, with mode
// 0755. The content is written to a temporary name as it is unpacked (never held whole in
// memory), reaches the disk and is then renamed into place, so an interrupted unpacking never
// leaves a partial executable under the real name. An executable of more than `size_cap` bytes
// is refused, so that a small archive cannot fill the disk. Nothing else is extracted. Blocking.
//
// Errors: the archive reader's or file system's text, "The unpacked <executable> grew past the
// <size_cap> bytes it may have" (the ZIP reader's own size texts for a ZIP archive), or
// "<executable> not found in archive".
std::expected<void, std::string> extract_uv(const std::filesystem::path& archive,
                                            const std::filesystem::path& bin,
                                            UvArchiveFormat format, std::string_view executable,
                                            std::uint64_t size_cap);

}  // namespace quibex
