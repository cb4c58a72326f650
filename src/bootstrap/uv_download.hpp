#pragma once

// The download of the uv release archive: one HTTP GET streamed into a pending file as it arrives,
// with throttled progress, and checked against the built-in SHA-256 digest before the file may be
// given a name and used.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_write.hpp"

namespace quibex {

// The whole request (connecting, the response head and the body) must end within this time.
inline constexpr std::chrono::milliseconds kUvDownloadTimeLimit = std::chrono::seconds(120);
// The most body that is accepted. The real archive is well under a tenth of it; a server that
// announces more is refused at once, and one that sends more is cut off, so a wrong or missing
// Content-Length can exhaust neither memory nor disk.
inline constexpr std::uint64_t kUvDownloadBodyCap = std::uint64_t{256} << 20;

// One download progress event's figures.
struct DownloadTick {
  float pct = 0;                       // 0.05 rising to at most 0.20
  std::uint64_t received = 0;          // body bytes so far
  std::optional<std::uint64_t> total;  // the announced Content-Length, when there was one
  double speed = 0;                    // bytes per second
  bool operator==(const DownloadTick&) const = default;
};

// The progress arithmetic of one download, fed with the time of each piece of body data:
// events at most one per 100 ms, speed measured over windows of at least 0.4 s and, until the
// first window closes, the average since the response head arrived.
class DownloadMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // The response head has arrived.
  void start(Clock::time_point now, std::optional<std::uint64_t> total);
  // A piece of `bytes` bytes has arrived at `now`; gives the event to send, if one is due.
  std::optional<DownloadTick> add(std::uint64_t bytes, Clock::time_point now);

  std::uint64_t received() const { return received_; }

 private:
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  Clock::time_point started_{};
  Clock::time_point last_event_{};
  Clock::time_point window_start_{};
  std::uint64_t window_bytes_ = 0;
  double speed_ = 0;
};

// The text of a digest mismatch, naming both digests.
std::string integrity_failure_message(std::string_view expected, std::string_view got);

struct UvDownloadRequest {
  std::string url;
  std::string expected_sha256;
  std::chrono::milliseconds time_limit = kUvDownloadTimeLimit;
  std::uint64_t body_cap = kUvDownloadBodyCap;
};

using DownloadTickFn = std::function<void(const DownloadTick&)>;

// Whether a download that started at `start_url` follows a redirect to `target_url`: only to an
// https address. A download that starts at an address on this machine (a file:// address or
// plain HTTP to a loopback host, as the development profile's archive and the tests' servers
// are) may also be sent to another such address.
bool uv_redirect_allowed(std::string_view start_url, std::string_view target_url);

// Fetches the archive (redirects followed as uv_redirect_allowed says; proxies from the usual
// environment variables, as the program sets no proxy of its own) into a new pending file in
// `folder` and gives that file once the digest of what it holds matches. The body is written to
// the file and hashed piece by piece as it arrives, never held whole in memory; the file has no
// name of its own (Folder::begin_file) until the caller publishes it, and is removed on any
// failure. Blocking: run it off the runtime's workers. `on_tick` is called on
// the calling thread. The file must not outlive `folder`. Errors are the HTTP client's texts, a
// status error naming the status and the address, "The download was redirected to <address>,
// which is not an https address", the size-cap texts, the file system's text when the file
// cannot be made or written, and the integrity text.
std::expected<platform::PendingFile, std::string> download_uv(const UvDownloadRequest& request,
                                                              const platform::Folder& folder,
                                                              const DownloadTickFn& on_tick);

}  // namespace quibex
