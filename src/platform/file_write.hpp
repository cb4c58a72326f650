#pragma once

// Writing whole files: plainly with a flush to the disk, replacing one so that no reader ever
// sees it half-written, creating one under a name that must not exist yet, and publishing an
// output only once it is written whole; and creating a folder only its owner may enter.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quibex::platform {

// Writes `bytes` to `path` (created or truncated) and flushes it to the disk before returning, so
// that a rename that follows can never expose a file whose content has not reached the disk.
// The error is the operating system's text.
std::expected<void, std::string> write_file_flushed(const std::filesystem::path& path,
                                                    std::string_view bytes);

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

// A file written whole under a temporary name in its folder, not yet under its own name: an
// output that is there whole or not at all. The temporary name is random and created
// exclusively, so no file of another writer and no link planted there is ever opened. A file
// dropped unpublished is removed, so after any failure nothing is left behind.
class UnpublishedFile {
 public:
  // Creates the temporary file in `folder`, writes `pieces` into it in order and flushes it to
  // the disk. Its permission bits are `mode`, or 0666 less the process's umask when none is
  // given. On a failure (the folder, a full disk, the file-size limit) the partly written file
  // is removed again; the error is the system's.
  static std::expected<UnpublishedFile, std::error_code> write(
      const std::filesystem::path& folder, std::span<const std::string_view> pieces,
      std::optional<std::filesystem::perms> mode = std::nullopt);

  UnpublishedFile(UnpublishedFile&& other) noexcept;
  UnpublishedFile& operator=(UnpublishedFile&& other) noexcept;
  UnpublishedFile(const UnpublishedFile&) = delete;
  UnpublishedFile& operator=(const UnpublishedFile&) = delete;
  ~UnpublishedFile();

  // Gives the file the name `path`, in the folder it was written in, when nothing has that name;
  // never replaces anything, also not a file that appeared after the name was looked at. When
  // the name is taken the error is std::errc::file_exists and the file stays unpublished, ready
  // for another name.
  std::error_code publish_new(const std::filesystem::path& path);

  // Gives the file the name `path`, in the folder it was written in, replacing what has it.
  std::error_code publish_replacing(const std::filesystem::path& path);

  // The temporary name; empty once published.
  const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  explicit UnpublishedFile(std::filesystem::path temporary) : temporary_(std::move(temporary)) {}
  void remove();
  std::filesystem::path temporary_;
};

// Writes `path` whole or not at all: `bytes` go into an UnpublishedFile beside it, which then
// replaces `path`. A link at `path` is followed, so the file it leads to is the one replaced,
// and an existing file keeps its permission bits, as with a plain write. After a failure `path`
// is unchanged and nothing else remains. The error is the system's.
std::expected<void, std::error_code> write_file_whole(const std::filesystem::path& path,
                                                      std::string_view bytes);

}  // namespace quibex::platform
