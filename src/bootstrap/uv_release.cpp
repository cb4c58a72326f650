#include "bootstrap/uv_release.hpp"

// A development-profile build defines QUIBEX_UV_DOWNLOAD_URL and QUIBEX_UV_ARCHIVE_SHA256 for
// this file alone (cmake/deps/dev_profile.cmake): the file:// address of the fake-uv archive
// made at configure time, and that archive's digest.
#if defined(QUIBEX_UV_DOWNLOAD_URL) != defined(QUIBEX_UV_ARCHIVE_SHA256)
#error "the development uv archive needs both its address and its digest"
#endif

namespace quibex {

UvRelease built_in_uv_release() {
  UvRelease release = kPlatformUvRelease;
#if defined(QUIBEX_UV_DOWNLOAD_URL)
  release.url = QUIBEX_UV_DOWNLOAD_URL;
  release.sha256 = QUIBEX_UV_ARCHIVE_SHA256;
#endif
  return release;
}

}  // namespace quibex
