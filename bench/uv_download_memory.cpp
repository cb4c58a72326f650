// The uv download's memory against an endless body.
//
//   bench_uv_download_memory [--cap MIB] DIR
//
// A server on the loopback address answers the download with a body that never ends and no
// Content-Length; the download writes into a hidden file in DIR until the size cap (default 256
// MiB, the built-in cap) cuts it off. Prints the process's peak resident memory (VmHWM) before
// and after, how long the download ran, its error, and what it left in DIR (nothing, when the
// partial file is removed as it must be). A download that held the body in memory would add
// about the cap, or more, to the peak; one that writes it as it arrives adds little.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "bootstrap/uv_download.hpp"
#include "platform/file_write.hpp"

using namespace quibex;
namespace fs = std::filesystem;

namespace {

// The process's peak resident memory in KiB, from /proc/self/status.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Answers one connection with a head and then 1 MiB pieces until the client hangs up.
class EndlessServer {
 public:
  EndlessServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::perror("loopback server");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessServer() {
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/uv.tar.gz"; }

 private:
  void serve() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    char request[4096];
    (void)::recv(connection, request, sizeof request, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    const std::string piece(std::size_t{1} << 20, 'u');
    bool open = ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    while (open) {
      std::string_view left = piece;
      while (open && !left.empty()) {
        const ssize_t n = ::send(connection, left.data(), left.size(), MSG_NOSIGNAL);
        open = n > 0;
        if (open) left.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    ::close(connection);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

int usage() {
  std::fprintf(stderr, "usage: bench_uv_download_memory [--cap MIB] DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t cap = kUvDownloadBodyCap;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--cap" && i + 1 < argc) {
      cap = std::strtoull(argv[++i], nullptr, 10) << 20;
      if (cap == 0) return usage();
    } else if (arg.starts_with("--") || !dir.empty()) {
      return usage();
    } else {
      dir = arg;
    }
  }
  if (dir.empty()) return usage();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);

  auto folder = platform::Folder::open(dir);
  if (!folder) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), folder.error().message().c_str());
    return 1;
  }
  const long before = peak_kib();
  const auto started = std::chrono::steady_clock::now();
  std::string error;
  {
    EndlessServer server;
    UvDownloadRequest request{server.url(), std::string(64, '0'), std::chrono::minutes(10), cap};
    auto got = download_uv(request, *folder, nullptr);
    error = got ? std::string("(none: the download ended)") : got.error();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long after = peak_kib();
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++left;

  std::printf("size cap:          %.1f MiB\n", static_cast<double>(cap) / (1 << 20));
  std::printf("peak RSS before:   %.1f MiB\n", static_cast<double>(before) / 1024);
  std::printf("peak RSS after:    %.1f MiB (+%.1f MiB)\n", static_cast<double>(after) / 1024,
              static_cast<double>(after - before) / 1024);
  std::printf("download time:     %.2f s\n", seconds);
  std::printf("error:             %s\n", error.c_str());
  std::printf("entries left:      %zu\n", left);
  return 0;
}
