// A loopback HTTP/1.1 server for network tests and benchmarks: one thread per connection, one request
// per connection, answers from a handler that sees the request's target and head. A body can be text or
// a byte range of a file (sent with sendfile, for large transfers); a reply may omit its length, wait
// before answering or trail padding. Every wait is bounded and the destructor stops all.
// Connections are plain TCP unless the server is given a wrapper (tls_server.hpp makes it speak HTTPS).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vondo::testing {

struct HttpRequest {
  std::string target;
  std::string head;  // request line and headers
  /** The value of a header (name matched case-insensitively), or nullopt. */
  std::optional<std::string> header(const std::string& name) const {
    auto lower = [](std::string text) {
      for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    const std::string lowered = lower(head);
    const std::string key = "\r\n" + lower(name) + ":";
    const auto at = lowered.find(key);
    if (at == std::string::npos) return std::nullopt;
    auto start = at + key.size();
    while (start < head.size() && head[start] == ' ') ++start;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /** When set, the body is bytes [offset, offset + length) of this file instead of `body`. */
  std::string file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool send_length = true;                  // false: no Content-Length, the body ends when the connection closes
  std::chrono::milliseconds delay{0};       // before anything is sent
  std::chrono::milliseconds body_delay{0};  // after the head, before the body
  std::size_t filler = 0;                   // bytes of padding after the body (implies no Content-Length)
};

/** One accepted connection's byte stream, when the server does not speak plain TCP on it. */
class Connection {
 public:
  virtual ~Connection() = default;
  /** Like recv and send: the count moved, or 0 or less when the connection is over. */
  virtual long receive(void* data, std::size_t size) = 0;
  virtual long transmit(const void* data, std::size_t size) = 0;
};
/** Wraps an accepted socket (its time limits already set); nullptr drops the connection. */
using ConnectionWrapper = std::function<std::unique_ptr<Connection>(int fd)>;

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit LoopbackHttpServer(Handler handler, ConnectionWrapper wrap = {}, std::string scheme = "http")
      : handler_(std::move(handler)), wrap_(std::move(wrap)), scheme_(std::move(scheme)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttpServer() {
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& thread : connections) thread.join();
    ::close(listener_);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  int connections() const { return accepted_; }
  std::vector<HttpRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd watch{listener_, POLLIN, 0};
      if (::poll(&watch, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++accepted_;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  /** Sleeps up to `time`, waking early when the server stops. */
  void pause(std::chrono::milliseconds time) const {
    const auto until = std::chrono::steady_clock::now() + time;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  static bool send_all(int fd, Connection* wrapped, const char* data, std::size_t size) {
    for (std::size_t sent = 0; sent < size;) {
      const long n = wrapped ? wrapped->transmit(data + sent, size - sent)
                             : static_cast<long>(::send(fd, data + sent, size - sent, MSG_NOSIGNAL));
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::unique_ptr<Connection> wrapped;
    if (wrap_) {
      wrapped = wrap_(fd);
      if (!wrapped) {
        ::close(fd);
        return;
      }
    }
    serve_on(fd, wrapped.get());
    wrapped.reset();
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  void serve_on(int fd, Connection* wrapped) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const long n =
          wrapped ? wrapped->receive(buffer, sizeof buffer) : static_cast<long>(::recv(fd, buffer, sizeof buffer, 0));
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const auto first = head.find(' ');
    const auto second = head.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return;
    HttpRequest request{head.substr(first + 1, second - first - 1), head.substr(0, head.find("\r\n\r\n"))};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    const HttpReply reply = handler_(request);
    pause(reply.delay);
    const std::uint64_t size = reply.file.empty() ? reply.body.size() : reply.length;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (reply.send_length && reply.filler == 0) out += "Content-Length: " + std::to_string(size) + "\r\n";
    out += "Connection: close\r\n\r\n";
    bool open = send_all(fd, wrapped, out.data(), out.size());
    if (open) pause(reply.body_delay);
    if (open && !stop_ && reply.file.empty()) {
      open = send_all(fd, wrapped, reply.body.data(), reply.body.size());
      const std::string padding(16384, ' ');
      for (std::size_t sent = 0; open && !stop_ && sent < reply.filler; sent += padding.size())
        open = send_all(fd, wrapped, padding.data(), padding.size());
    } else if (open && !stop_) {
      const int file = ::open(reply.file.c_str(), O_RDONLY | O_CLOEXEC);
      off_t offset = static_cast<off_t>(reply.offset);
      std::vector<char> piece(wrapped ? 1 << 18 : 0);
      for (std::uint64_t left = reply.length; file >= 0 && left > 0 && !stop_;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
        ssize_t n = 0;
        if (wrapped) {  // a wrapped stream encrypts in user space: no sendfile
          n = ::pread(file, piece.data(), std::min(want, piece.size()), offset);
          if (n > 0 && !send_all(fd, wrapped, piece.data(), static_cast<std::size_t>(n))) n = -1;
          if (n > 0) offset += n;
        } else {
          n = ::sendfile(fd, file, &offset, want);
        }
        if (n <= 0) break;
        left -= static_cast<std::uint64_t>(n);
      }
      if (file >= 0) ::close(file);
    }
  }

  Handler handler_;
  ConnectionWrapper wrap_;
  std::string scheme_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<HttpRequest> requests_;
};

/** A reply with a text body. */
inline HttpReply answer(int status, std::string reason, std::string body = {}) {
  HttpReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.body = std::move(body);
  return reply;
}

/**
 * A handler that serves `content` as a file host does: the whole of it with 200, an open-ended
 * "Range: bytes=N-" with 206 and the rest, or 416 when N is at or past the end.
 */
inline HttpReply serve_ranged(const HttpRequest& request, const std::string& content) {
  HttpReply reply;
  if (auto range = request.header("Range"); range && range->rfind("bytes=", 0) == 0) {
    const std::uint64_t from = std::stoull(range->substr(6));
    if (from >= content.size()) return answer(416, "Range Not Satisfiable");
    reply.status = 206;
    reply.reason = "Partial Content";
    reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                  std::to_string(content.size() - 1) + "/" +
                                                  std::to_string(content.size())});
    reply.body = content.substr(from);
    return reply;
  }
  reply.body = content;
  return reply;
}

}  // namespace vondo::testing
