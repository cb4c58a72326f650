#include "bootstrap/uv_download.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>

#include "support/sha256.hpp"
#include "support/unicode.hpp"

namespace quibex {

namespace {

constexpr float kFirstPct = 0.05f;
constexpr float kPctSpan = 0.15f;
constexpr double kSpeedWindowSeconds = 0.4;

double seconds_between(DownloadMeter::Clock::time_point from, DownloadMeter::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// ---- libcurl ------------------------------------------------------------------------------

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::string ascii_lower(std::string text) {
  for (char& c : text) c = unicode::ascii_lower(c);
  return text;
}

// The scheme and host of an address as libcurl reads it (both lower-cased; the host empty when
// there is none, as in file:///path), or nothing when libcurl cannot read it.
struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> url_parts(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> text(raw);
    return ascii_lower(text.get());
  };
  auto scheme = part(CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return UrlParts{std::move(*scheme), part(CURLUPART_HOST).value_or("")};
}

// `reference` (absolute or relative) resolved against `base`, as libcurl resolves a Location;
// `reference` itself when libcurl cannot resolve it (it then reads as no address at all).
std::string resolve_url(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return reference;
  if (!base.empty()) curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0);
  if (curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
    return reference;
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return reference;
  std::unique_ptr<char, CurlTextDeleter> resolved(raw);
  return resolved.get();
}

// localhost, [::1] or a dotted IPv4 address in 127.0.0.0/8.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  unsigned first = 0;
  int count = 0;
  const char* at = host.data();
  const char* const end = host.data() + host.size();
  for (;;) {
    unsigned value = 0;
    const auto [next, ec] = std::from_chars(at, end, value);
    if (ec != std::errc() || next - at > 3 || value > 255 || ++count > 4) return false;
    if (count == 1) first = value;
    if (next == end) break;
    if (*next != '.') return false;
    at = next + 1;
  }
  return count == 4 && first == 127;
}

// An address on this machine: a file, or plain HTTP to a loopback host.
bool is_local_address(const UrlParts& url) {
  return url.scheme == "file" || (url.scheme == "http" && is_loopback_host(url.host));
}

std::string bytes_text(std::uint64_t n) {
  return std::to_string(n) + " bytes";
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const UvDownloadRequest* request = nullptr;
  const DownloadTickFn* on_tick = nullptr;

  DownloadMeter meter;
  bool started = false;  // the final response head has arrived
  // Where the body goes as it arrives: a pending file in this folder, and its digest so far.
  const platform::Folder* folder = nullptr;
  std::optional<platform::PendingFile> file;
  std::optional<Sha256> digest;

  // The response head being read.
  std::optional<std::uint64_t> content_length;
  std::string reason;
  std::string location;  // the Location header, as sent

  // Set when a callback ends the transfer; it is the download's error then.
  std::string failure;

  // Starts the body in a new file (a body begun before is dropped with its file); false ends
  // the transfer.
  bool start(std::optional<std::uint64_t> total) {
    started = true;
    file.reset();
    auto begun = folder->begin_file();
    if (!begun) {
      failure = begun.error().message();
      return false;
    }
    file.emplace(std::move(*begun));
    digest.emplace();
    if (!digest->ok()) {
      failure = "Could not compute the SHA-256 digest";
      return false;
    }
    meter = DownloadMeter{};
    meter.start(DownloadMeter::Clock::now(), total);
    return true;
  }

  // Checks an announced length against the cap; false ends the transfer.
  bool accept_length(std::optional<std::uint64_t> total) {
    if (total && *total > request->body_cap) {
      failure = "The server announced " + bytes_text(*total) + ", more than the " +
                bytes_text(request->body_cap) + " a download may have";
      return false;
    }
    return true;
  }
};

std::string status_error(long status, const std::string& reason, const char* url) {
  std::string text = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
  text += std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  text += ") for url (";
  text += url != nullptr ? url : "";
  text += ")";
  return text;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

bool header_name_is(std::string_view line, std::string_view lower_name) {
  return line.size() > lower_name.size() && line[lower_name.size()] == ':' &&
         unicode::starts_with_ascii_ci(line, lower_name);
}

std::optional<std::uint64_t> parse_length(std::string_view value) {
  value = unicode::trim_blanks(value);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  return n;
}

// Sees every header line of every response, redirects included. The end of a head that is
// final (not interim, not a redirect being followed) starts the body's progress, or ends the
// transfer on an error status or an announced length over the cap.
bool on_header_line(Transfer& t, std::string_view raw) {
  const std::string_view line = trim_line_end(raw);
  if (line.starts_with("HTTP/")) {
    t.content_length.reset();
    t.reason.clear();
    t.location.clear();
    // "HTTP/1.1 404 Not Found": the reason phrase follows the second space, when there is one.
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) t.reason = std::string(line.substr(second + 1));
    return true;
  }
  if (header_name_is(line, "content-length")) {
    t.content_length = parse_length(line.substr(std::string_view("content-length:").size()));
    return true;
  }
  if (header_name_is(line, "location") && t.location.empty()) {
    // As libcurl does: the first Location header counts.
    t.location =
        std::string(unicode::trim_blanks(line.substr(std::string_view("location:").size())));
    return true;
  }
  if (!line.empty()) return true;

  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return true;
  if (status >= 300 && status < 400 && !t.location.empty()) {
    // libcurl follows this one once the head has ended (and names the new address only then):
    // the address is judged here, before anything is sent to it.
    char* current = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &current);
    const std::string next = resolve_url(current != nullptr ? current : "", t.location);
    if (uv_redirect_allowed(t.request->url, next)) return true;
    t.failure = "The download was redirected to " + next + ", which is not an https address";
    return false;
  }
  if (status >= 400 && status < 600) {
    char* url = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &url);
    t.failure = status_error(status, t.reason, url);
    return false;
  }
  if (!t.accept_length(t.content_length)) return false;
  return t.start(t.content_length);
}

bool on_body(Transfer& t, std::string_view data) {
  if (!t.started) {
    // Protocols without a response head (file://) start with their first data.
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    if (!t.accept_length(total) || !t.start(total)) return false;
  }
  if (data.size() > t.request->body_cap - t.meter.received()) {
    t.failure =
        "The download grew past the " + bytes_text(t.request->body_cap) + " a download may have";
    return false;
  }
  // Each piece goes to the file at once: what is held in memory is never more than one piece.
  if (auto error = t.file->write(data)) {
    t.failure = error.message();
    return false;
  }
  t.digest->add(data);
  if (auto tick = t.meter.add(data.size(), DownloadMeter::Clock::now()); tick && *t.on_tick) {
    (*t.on_tick)(*tick);
  }
  return true;
}

// A libcurl callback around `handle`: a return value other than the size given ends the
// transfer, and nothing may be thrown through libcurl.
template <bool (*handle)(Transfer&, std::string_view)>
size_t curl_callback(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  try {
    return handle(t, std::string_view(data, size * count)) ? size * count : 0;
  } catch (const std::exception& e) {
    t.failure = e.what();
    return 0;
  }
}

}  // namespace

bool uv_redirect_allowed(std::string_view start_url, std::string_view target_url) {
  const auto target = url_parts(target_url);
  if (!target) return false;
  if (target->scheme == "https") return true;
  const auto start = url_parts(start_url);
  return start && is_local_address(*start) && is_local_address(*target);
}

void DownloadMeter::start(Clock::time_point now, std::optional<std::uint64_t> total) {
  total_ = total;
  started_ = last_event_ = window_start_ = now;
  received_ = 0;
  window_bytes_ = 0;
  speed_ = 0;
}

std::optional<DownloadTick> DownloadMeter::add(std::uint64_t bytes, Clock::time_point now) {
  received_ += bytes;
  window_bytes_ += bytes;
  const double window = seconds_between(window_start_, now);
  if (window >= kSpeedWindowSeconds) {
    speed_ = static_cast<double>(window_bytes_) / window;
    window_start_ = now;
    window_bytes_ = 0;
  }
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event_).count() <= 99) {
    return std::nullopt;
  }
  last_event_ = now;

  float fraction = 0;
  if (total_ && *total_ != 0) {
    fraction = static_cast<float>(received_) / static_cast<float>(*total_);
  }
  DownloadTick tick;
  tick.pct = kFirstPct + kPctSpan * std::min(1.0f, fraction);
  tick.received = received_;
  tick.total = total_;
  tick.speed =
      speed_ > 0 ? speed_
                 : static_cast<double>(received_) / std::max(seconds_between(started_, now), 0.001);
  return tick;
}

std::string integrity_failure_message(std::string_view expected, std::string_view got) {
  std::string text = "Setup tools failed integrity check (SHA256 mismatch).\n\nExpected: ";
  text += expected;
  text += "\nGot:    ";
  text += got;
  text +=
      "\n\nThis may indicate a corrupted download or a compromised package. Try again, and if it "
      "persists, report this issue.";
  return text;
}

std::expected<platform::PendingFile, std::string> download_uv(const UvDownloadRequest& request,
                                                              const platform::Folder& folder,
                                                              const DownloadTickFn& on_tick) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("Could not create the HTTP client"));

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.request = &request;
  transfer.on_tick = &on_tick;
  transfer.folder = &folder;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // No proxy option is set: libcurl then takes its proxy from the usual environment variables.
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Each redirect is judged when its response head ends (on_header_line); libcurl itself is told
  // the same protocols, so that nothing else is ever even tried.
  const auto start = url_parts(request.url);
  const bool local = start && is_local_address(*start);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, local ? "https,http,file" : "https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  // A proxy tunnel's own response head is not the server's: keep it out of the header callback.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, curl_callback<on_header_line>);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curl_callback<on_body>);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(c);
  if (!transfer.failure.empty()) return std::unexpected(std::move(transfer.failure));
  if (result != CURLE_OK) {
    return std::unexpected(
        std::string(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result)));
  }

  // An empty file:// body never reached the body callback.
  if (!transfer.started && !transfer.start(std::nullopt))
    return std::unexpected(std::move(transfer.failure));
  std::string got = hex_text(transfer.digest->finish());
  if (got != request.expected_sha256) {
    // The file is removed with the transfer: what failed the check is never used.
    return std::unexpected(integrity_failure_message(request.expected_sha256, got));
  }
  return std::move(*transfer.file);
}

}  // namespace quibex
