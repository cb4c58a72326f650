#pragma once

// What a source path names, looked at before a converter is asked to read it. A converter opens
// its file and reads it whole: a FIFO that nobody writes to holds it for good, a device may never
// end, and a folder is no document. Single-file conversion and a batch's pre-flight refuse such
// a path alike, as a file that is not there.

#include <string>
#include <string_view>

#include "converter/records.hpp"

namespace quibex {

enum class SourceKind {
  unreadable,    // no metadata: missing, refused, a malformed path, or a text holding a NUL
  regular_file,  // a regular file, links followed
  other,         // a folder, a FIFO, a socket or a device, links followed
};

// What `path` names, from its metadata alone (links followed, nothing opened, so a FIFO never
// waits). A text holding a NUL names no file: the system would see only the part before it.
SourceKind source_kind(const std::string& path);

// The name a source is shown by: its last component, or the whole path when it has none, as
// UTF-8 with invalid sequences replaced.
std::string source_display_name(std::string_view path);

// The error of a source that is not there to convert: FILE_NOT_FOUND, "File not found",
// "'<name>' does not exist.", "Check the file hasn't been moved or deleted.".
IpcError file_not_found_error(std::string_view name);

}  // namespace quibex
