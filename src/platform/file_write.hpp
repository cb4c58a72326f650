#pragma once

// Writing whole files: plainly with a flush to the disk, replacing one so that no reader ever
// sees it half-written, and creating one under a name that must not exist yet; and creating a
// folder only its owner may enter.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quibex::platform {

// Writes `bytes` to `path` (created or truncated) and flushes it to the disk before returning, so
// that a rename that follows can never expose a file whose content has not reached the disk.
// The error is the operating system's text.
std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::string_view bytes);

// A file written piece by piece, so that content of unknown size is never held whole: created
// or truncated by create(), filled by write(), flushed to the disk and closed by finish(). A file
// dropped unfinished is closed and left as it is: its caller removes it. Errors are the
// operating system's text.
class StreamedFile {
 public:
  static std::expected<StreamedFile, std::string> create(const std::filesystem::path& path);

  StreamedFile(StreamedFile&& other) noexcept;
  StreamedFile& operator=(StreamedFile&& other) noexcept;
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  ~StreamedFile();

  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes the content to the disk and closes the file.
  std::expected<void, std::string> finish();

 private:
  explicit StreamedFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Writes `bytes` to `path` (created or truncated) with no flush: the plain write of an output
// file. The error is the operating system's.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes);
// The same for a text given in pieces, written in order with gathering writes, so that a text
// assembled from several buffers is never joined in memory first.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::span<const std::string_view> pieces);

// The temporary name a replacement of `path` writes first: `path` with ".tmp" appended, in the
// same folder.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Who may read a replaced file.
enum class FileAccess {
  usual,       // a new file gets mode 0644 less the process's umask; an existing mode stays
  owner_only,  // mode 0600, also when the file existed with a wider mode
};

struct ReplaceFileError {
  enum class Step { Write, Rename };
  Step step = Step::Write;  // writing the temporary file, or renaming it over `path`
  std::error_code error;    // message() is the system's text
};

// Replaces `path` whole: writes `bytes` to its temporary name (created or truncated), flushes it
// to the disk and renames it over `path`, which then has the temporary file's mode (`access`).
// Replacements within the process never overlap, so a shared temporary name is never written by
// two at once; other processes are kept out by the caller (see FileLock). After a failure `path`
// is unchanged and the temporary file may remain; the next replacement overwrites it.
std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& path,
                                                   std::string_view bytes,
                                                   FileAccess access = FileAccess::usual);

// Creates `folder` and its missing parents. The folder itself, when this call creates it, may be
// entered by its owner only (mode 0700); parents get the usual mode. An existing folder (links
// followed) is fine and left as it is. The error is the system's (std::errc::not_a_directory when
// a file stands in the way).
std::error_code create_private_folder(const std::filesystem::path& folder);

// Creates `path` and writes `bytes` into it. Never replaces anything: when the name is taken the
// error is std::errc::file_exists and nothing is written. After a failed write the partly written
// file remains.
std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::string_view bytes);

}  // namespace quibex::platform
