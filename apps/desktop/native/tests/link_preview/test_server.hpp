// A tiny HTTP/1.1 server on 127.0.0.1 for the link-preview tests: one thread per connection, one
// request per connection, answers from a handler. Every wait is bounded and the destructor stops all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vondo::link_preview::testing {

struct Served {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};       // before anything is sent
  std::chrono::milliseconds body_delay{0};  // after the headers, before the body
  std::size_t filler = 0;                   // bytes of padding sent after the body (no Content-Length)
};

/** One request as it arrived: its target and its head (request line and headers). */
struct Seen {
  std::string target;
  std::string head;
};

class TestServer {
 public:
  using Handler = std::function<Served(const std::string& target)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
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

  ~TestServer() {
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

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }

  int connections() const { return accepted_; }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : seen()) out.push_back(request.target);
    return out;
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
  void pause(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  static bool send_all(int fd, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    const size_t first_space = head.find(' ');
    const size_t second_space = head.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) {
      ::close(fd);
      return;
    }
    const std::string target = head.substr(first_space + 1, second_space - first_space - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({target, head.substr(0, head.find("\r\n\r\n"))});
    }
    const Served served = handler_(target);
    pause(served.delay);
    std::string reply = "HTTP/1.1 " + std::to_string(served.status) + " Reason Of The Server\r\n";
    for (const auto& [name, value] : served.headers) reply += name + ": " + value + "\r\n";
    if (served.filler == 0) reply += "Content-Length: " + std::to_string(served.body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    bool open = send_all(fd, reply);
    if (open && served.body_delay.count() > 0) pause(served.body_delay);
    if (open && !stop_) open = send_all(fd, served.body);
    const std::string padding(16384, ' ');
    for (size_t sent = 0; open && !stop_ && sent < served.filler; sent += padding.size()) open = send_all(fd, padding);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<Seen> seen_;
};

}  // namespace vondo::link_preview::testing
