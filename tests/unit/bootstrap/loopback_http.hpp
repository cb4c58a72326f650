#pragma once

// A tiny HTTP server on 127.0.0.1 for download tests: one connection at a time, each answered by
// a scripted response and then closed. It records every request line, so it also serves as a
// forward proxy whose log shows what a client asked it for.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quibex::testing {

struct HttpResponse {
  std::string head;                  // status line and headers, ending with the empty line
  std::vector<std::string> pieces;   // the body, sent piece by piece
  std::chrono::milliseconds gap{0};  // pause before each piece
  bool stall = false;                // after the pieces, send nothing more until the server stops
  // Called after each piece is sent, with the body bytes sent so far.
  std::function<void(std::uint64_t sent)> after_piece;

  // A 200 response with `body` cut into `count` pieces, each sent after `gap`. `length` false
  // leaves Content-Length out, so that the body ends with the connection.
  static HttpResponse ok(const std::string& body, bool length = true, std::size_t count = 1,
                         std::chrono::milliseconds gap = {}) {
    HttpResponse r;
    r.head = "HTTP/1.1 200 OK\r\n";
    if (length) r.head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r.head += "Connection: close\r\n\r\n";
    const std::size_t step = count > 1 ? (body.size() + count - 1) / count : body.size();
    for (std::size_t at = 0; at < body.size(); at += step)
      r.pieces.push_back(body.substr(at, step));
    r.gap = gap;
    return r;
  }
  static HttpResponse status(std::string status_line, std::string body = "") {
    HttpResponse r;
    r.head = "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n";
    r.pieces.push_back(std::move(body));
    return r;
  }
  static HttpResponse redirect(std::string location) {
    HttpResponse r;
    r.head = "HTTP/1.1 302 Found\r\nLocation: " + location +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return r;
  }
};

// Clears the usual proxy variables for its lifetime (a developer's own proxy would otherwise
// stand between a client and the loopback server) and restores them afterwards.
class ProxyVariablesCleared {
 public:
  ProxyVariablesCleared() {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~ProxyVariablesCleared() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ProxyVariablesCleared(const ProxyVariablesCleared&) = delete;
  ProxyVariablesCleared& operator=(const ProxyVariablesCleared&) = delete;

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

class LoopbackHttp {
 public:
  // `handler` gets the request line ("GET /path HTTP/1.1") and gives the response.
  using Handler = std::function<HttpResponse(const std::string& request_line)>;

  explicit LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(listener_);
      throw std::runtime_error("could not listen on the loopback address");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  std::vector<std::string> request_lines() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for `fd` to be readable for at most 50 ms at a time, giving up when the server stops.
  bool wait_readable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void pause(std::chrono::milliseconds how_long) const {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve() {
    while (wait_readable(listener_)) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      answer(connection);
      ::close(connection);
    }
  }

  void answer(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!wait_readable(connection)) return;
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string line = request.substr(0, request.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(line);
    }
    const HttpResponse response = handler_(line);
    if (!send_all(connection, response.head)) return;
    std::uint64_t sent = 0;
    for (const std::string& piece : response.pieces) {
      pause(response.gap);
      if (stop_ || !send_all(connection, piece)) return;
      sent += piece.size();
      if (response.after_piece) response.after_piece(sent);
    }
    if (response.stall) pause(std::chrono::hours(1));
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace quibex::testing
