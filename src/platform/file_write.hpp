#pragma once

// Writing files in a folder held open, as pending files that appear under their names only once
// written whole; what is made in such a folder is never written through a link. On those,
// replacing a file by its path so that no reader ever sees it half-written (settings and state,
// and a saved file, whose path may be a link the user chose: write_file_whole follows it to an
// existing file), and creating a folder only its owner may enter.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/unique_fd.hpp"

namespace quibex::platform {

struct ReplaceFileError {
  enum class Step { Write, Rename };
  Step step = Step::Write;  // writing the temporary file, or renaming it over `path`
  std::error_code error;    // message() is the system's text
};

// Replaces `path` whole, readable by its owner alone: writes `bytes` to its temporary name, `path`
// with ".tmp" appended in the same folder (created or truncated, and mode 0600 also when it was
// there with a wider one), flushes it to the disk and renames it over `path`, which then has
// that mode. Replacements within the process never overlap, so the shared temporary name is
// never written by two at once; other processes are kept out by the caller (see FileLock). After
// a failure `path` is unchanged and the temporary file may remain; the next replacement
// overwrites it.
std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& path,
                                                   std::string_view bytes);

// Writes `path` whole or not at all: `bytes` go into a PendingFile beside it, flushed, which then
// replaces `path`. A link at `path` that leads to a file is followed, so the file it leads to is
// the one replaced, and an existing file keeps its permission bits, as with a plain write. A link
// that leads nowhere is never followed: it is replaced by the new file, which so appears where
// `path` names it and nowhere else. After a failure `path` is unchanged and nothing else remains.
//
// A folder may refuse new names while its files may still be written (a folder the user cannot
// write, a sticky folder holding another user's file): when it refuses the PendingFile or its
// renaming (permission denied or not permitted) and `path` is an existing regular file, `bytes`
// are written over that file in place, which a failure part-way may leave cut short. The error is
// the system's; the refusal when `path` is no longer a regular file by the time it is written in
// place.
std::expected<void, std::error_code> write_file_whole(const std::filesystem::path& path,
                                                      std::string_view bytes);

// Creates `folder` and its missing parents. The folder itself, when this call creates it, may be
// entered by its owner only (mode 0700); parents get the usual mode. An existing folder (links
// followed) is fine and left as it is. The error is the system's (std::errc::not_a_directory when
// a file stands in the way).
std::error_code create_private_folder(const std::filesystem::path& folder);

class PendingFile;

// Which file a name stood for, and as it was then: its device and inode, size and modification
// time, so that a name is acted on later only while it still stands for that very file unchanged
// (the inode of a file removed meanwhile may be given to a new one).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A folder held open by a handle. Files and folders are created in it relative to that handle
// and never through a link, so they land in this folder whatever happens to its path meanwhile.
class Folder {
 public:
  // Opens the existing folder `path`; links on the way, the last one included, are followed (the
  // folder a user chose may well be reached through one).
  static std::expected<Folder, std::error_code> open(const std::filesystem::path& path);

  Folder(Folder&& other) noexcept = default;
  Folder& operator=(Folder&& other) noexcept = default;

  // The path this folder was opened under (a subfolder's is its parent's joined with its name):
  // the text to show for it and for what is made in it, never the way to reach it.
  const std::filesystem::path& path() const { return path_; }

  // Another handle on the same folder, with the same path text.
  std::expected<Folder, std::error_code> duplicate() const;

  // Opens the folder `name` in this folder, creating it when it is missing; `created`, when given,
  // tells whether this call made it. A link there is never followed: that is refused with
  // std::errc::too_many_symbolic_link_levels. Other errors are the system's
  // (std::errc::not_a_directory when something else stands in the way).
  std::expected<Folder, std::error_code> open_or_create_folder(std::string_view name,
                                                               bool* created = nullptr) const;
  // Creates the folder `name` in this folder and opens it. When anything already has that name
  // (a folder, a file, a link, a dangling link) the error is std::errc::file_exists; other errors
  // are the system's.
  std::expected<Folder, std::error_code> create_new_folder(std::string_view name) const;

  // Removes `folder`, made in this folder under `name`: everything in it through its own handle,
  // wherever it has been moved meanwhile, and then `name` only while it still names that very
  // folder (the same device and inode) and only when it is empty. Another folder put under the
  // name keeps all it holds. Links are removed, never followed; what cannot be removed stays.
  void remove_folder(std::string_view name, const Folder& folder) const;

  // Removes the file `name` in this folder only while the name still stands for the file
  // `identity` (a link there is never followed; anything else under the name stays).
  void remove_file(std::string_view name, const FileIdentity& identity) const;
  // Removes `folder`, made in this folder under `name`, only while `name` still names that very
  // folder and it is empty; a folder holding anything stays as it is.
  void remove_empty_folder(std::string_view name, const Folder& folder) const;

  // Starts a new file in this folder with no name at all (O_TMPFILE), so that a process killed
  // while writing it leaves nothing behind. Where the file system cannot hold a file without a
  // name, it is created new under a hidden name of its own (".quibex-<random>.part"), never
  // through a link; only that fallback can leave a file behind. Its permission bits are `mode`,
  // or 0666 less the process's umask when none is given.
  std::expected<PendingFile, std::error_code> begin_file(
      std::optional<std::filesystem::perms> mode = std::nullopt) const;

  // Removes the hidden files that pending files of this program left in this folder when their
  // process was killed (names as begin_file gives them). Only regular files go; a link or
  // anything else of such a name is left alone. For a folder that no writer is using meanwhile:
  // the pending file of a running writer would go too.
  void remove_leftover_pending_files() const;

 private:
  friend std::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& path,
                                                            std::string_view bytes);
  friend std::expected<void, std::error_code> write_file_whole(const std::filesystem::path& path,
                                                               std::string_view bytes);

  Folder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  // Starts a file under the fixed name `name` in this folder, created or truncated (a link there
  // is followed) and given the permission bits `mode`: the temporary file of replace_file. Unlike
  // one begun by begin_file it is never removed: what a failed replacement leaves there is
  // overwritten by the next.
  std::expected<PendingFile, std::error_code> begin_fixed_file(std::string_view name,
                                                               std::filesystem::perms mode) const;

  // Writes `bytes` over the existing regular file `name` in this folder, in place: it is opened
  // without following a link and without creating anything, truncated, written and flushed to
  // the disk. It keeps its owner, mode and other names. A failure part-way may leave it cut
  // short. std::errc::invalid_argument when `name` is no regular file (a link, a FIFO, a
  // folder); other errors are the system's.
  std::error_code write_existing_file(std::string_view name, std::string_view bytes) const;

  UniqueFd fd_;
  std::filesystem::path path_;
};

// A file being written in a Folder, without a name or under its hidden name. It appears under a
// real name only through `publish`, whole, and never in place of anything; until then, and when
// it is dropped unpublished, it is removed. It must not outlive its Folder.
class PendingFile {
 public:
  PendingFile(PendingFile&& other) noexcept = default;
  PendingFile& operator=(PendingFile&& other) = delete;
  ~PendingFile();

  // Appends `bytes`, or `pieces` in order with gathering writes. The error is the system's.
  std::error_code write(std::string_view bytes);
  std::error_code write(std::span<const std::string_view> pieces);
  // Flushes what was written to the disk, so that publishing can never expose a file whose
  // content has not reached it.
  std::error_code sync();

  // The file's identity; none when the system cannot tell it.
  std::optional<FileIdentity> identity() const;

  // Whether `name` in the folder is a regular file (a link there is not followed) that holds
  // exactly the bytes written so far. Opening it never waits.
  bool same_content_as(std::string_view name) const;

  // Gives the file the name `name` in its folder. When anything already has that name (a file,
  // a folder, a link, a dangling link) the error is std::errc::file_exists, nothing changes and
  // the file stays pending; other errors are the system's.
  std::error_code publish(std::string_view name);
  // Gives the file the name `name` in its folder, replacing what has it (a link there is
  // replaced, not followed). A file without a name is first given a hidden one, which the rename
  // then moves: only a kill between the two leaves it behind.
  std::error_code publish_replacing(std::string_view name);

 private:
  friend class Folder;
  PendingFile(int folder_fd, int fd, std::string name, bool kept = false)
      : folder_fd_(folder_fd), fd_(fd), name_(std::move(name)), kept_(kept) {}

  // Gives the file, which has no name, the name `name` in its folder; fails with EEXIST when
  // anything has that name, which is never followed.
  std::error_code link_as(const std::string& name) const;

  int folder_fd_ = -1;  // the Folder's, not owned
  UniqueFd fd_;         // empty once moved from
  std::string name_;    // the hidden (or fixed) name while pending; empty while it has none
  std::uint64_t size_ = 0;
  bool kept_ = false;  // a fixed name, left in place unpublished
  bool published_ = false;
};

}  // namespace quibex::platform
