#pragma once

// The uv package manager release that provisioning downloads: where it comes from, the digest it
// must have, the kind of archive and the name of the executable inside it. Both platforms'
// releases are here; a build uses its own platform's, and the development profile swaps the
// address and digest for a locally built archive holding the fake uv.

#include <string_view>

namespace quibex {

enum class UvArchiveFormat { tar_gz, zip };

struct UvRelease {
  std::string_view url;
  std::string_view sha256;  // 64 lower-case hexadecimal characters
  std::string_view label;   // shown with the download progress
  UvArchiveFormat format;
  // The executable's file name: its name in bin/ and the last component of its archive entry.
  std::string_view executable;
  std::string_view archive_file;  // the archive's name in bin/ between download and unpacking
};

// uv 0.5.11, x86_64-unknown-linux-gnu. The executable is the entry
// "uv-x86_64-unknown-linux-gnu/uv".
inline constexpr UvRelease kUvReleaseLinuxX64{
    .url =
        "https://github.com/astral-sh/uv/releases/download/0.5.11/"
        "uv-x86_64-unknown-linux-gnu.tar.gz",
    .sha256 = "14411de26cdea5f5139fafaf2b675b1c633e744dd49c6d6a9fc8817ec065158b",
    .label = "uv 0.5.11 \u2014 Python package manager (Linux x64)",
    .format = UvArchiveFormat::tar_gz,
    .executable = "uv",
    .archive_file = "uv.tar.gz",
};

// uv 0.5.11, x86_64-pc-windows-msvc.
inline constexpr UvRelease kUvReleaseWindowsX64{
    .url =
        "https://github.com/astral-sh/uv/releases/download/0.5.11/"
        "uv-x86_64-pc-windows-msvc.zip",
    .sha256 = "3e8203e6434b45427f20824419f8d8d53f970a76d94ccdcad07f8498fa01a9d0",
    .label = "uv 0.5.11 \u2014 Python package manager (Windows x64)",
    .format = UvArchiveFormat::zip,
    .executable = "uv.exe",
    .archive_file = "uv.zip",
};

#if defined(_WIN32)
inline constexpr UvRelease kPlatformUvRelease = kUvReleaseWindowsX64;
#else
inline constexpr UvRelease kPlatformUvRelease = kUvReleaseLinuxX64;
#endif

// The release this build downloads: the platform's, with the address and digest of the local
// fake-uv archive in a development-profile build.
UvRelease built_in_uv_release();

}  // namespace quibex
