#pragma once

// The file-system side of a set-up: clearing the old environment for a repair, and making sure
// the uv executable is in the set-up tools folder, downloading and unpacking it when needed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "bootstrap/uv_download.hpp"
#include "bootstrap/uv_release.hpp"

namespace quibex {

// An existing executable larger than this is taken as complete and reused.
inline constexpr std::uintmax_t kUvReuseThreshold = 1024;

// Where uv comes from, how long its download may take, and how large the download and the
// executable unpacked from it may be.
struct UvFetch {
  UvRelease release = built_in_uv_release();
  std::chrono::milliseconds time_limit = kUvDownloadTimeLimit;
  std::uint64_t body_cap = kUvDownloadBodyCap;
};

// Removes `venv` and then `bin` with everything in them. A folder that is gone afterwards (or
// was never there) is no failure; one that is still there ends it with the text for the user
// and the file system's error after "\n\nDetail: ".
std::expected<void, std::string> clear_previous_environment(const std::filesystem::path& venv,
                                                            const std::filesystem::path& bin);

// Gives the path of `bin`/<executable>. First the hidden files that an earlier download or
// unpacking killed part-way left in `bin` are removed. An executable already there that is
// larger than kUvReuseThreshold is reused without any download; otherwise the archive is
// downloaded into a pending file of `bin`, verified, named `bin`/<archive file>, unpacked, and
// deleted (it stays when unpacking fails). `on_tick` receives the download's progress. Blocking.
//
// Errors are the lower texts unchanged: the file system's, the download's, the unpacking's.
std::expected<std::filesystem::path, std::string> ensure_uv(const std::filesystem::path& bin,
                                                            const UvFetch& fetch,
                                                            const DownloadTickFn& on_tick);

}  // namespace quibex
