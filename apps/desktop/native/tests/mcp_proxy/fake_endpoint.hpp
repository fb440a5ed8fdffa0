// A stand-in for the running application's local endpoint: a real loopback listener whose cli.json is
// written into the test's home, which records every request line and answers each as the test says.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vondo::mcp_proxy::test {

using nlohmann::json;

// One thread takes connections one after another and runs the answer function on it. Whatever that
// function captures is used from that thread, and a slow answer delays the next request.
class FakeEndpoint {
 public:
  /** The bytes to write back for a request (its line parsed); nullopt holds the connection unanswered. */
  using Answer = std::function<std::optional<std::string>(const json& request)>;

  // The order counts: the socket listens before cli.json names its port, so a client that finds
  // the file can connect. The thread starts last, when the members it uses are set.
  FakeEndpoint(const std::filesystem::path& home, Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the system picks a free one, which `getsockname` then reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    std::filesystem::create_directories(home / ".vondo");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(home / ".vondo" / "cli.json")
        << json{{"host", "127.0.0.1"}, {"port", port_}, {"protocol", 1}, {"token", kToken}}.dump(2);
    thread_ = std::thread([this] { serve(); });
  }
  FakeEndpoint(const FakeEndpoint&) = delete;
  FakeEndpoint& operator=(const FakeEndpoint&) = delete;
  ~FakeEndpoint() {
    // The loop sees the flag within its 50 ms poll, or after the request in hand. Joining before
    // the close keeps the listener valid for as long as the thread polls it.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }

  /** Every request line received so far, parsed, in order. */
  std::vector<json> requests() {
    // The serving thread appends under the same lock; the caller gets a copy to inspect at
    // leisure.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  static constexpr const char* kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

  // A reply is one line of JSON; for null it is `{"data":null,"ok":true}` and a newline.
  static std::string ok(const json& data) { return json{{"data", data}, {"ok", true}}.dump() + "\n"; }
  static std::string error(const std::string& text) { return json{{"error", text}, {"ok", false}}.dump() + "\n"; }

 private:
  void serve() {
    std::vector<int> held;
    while (!stopping_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // Bounds each read, so a client that connects and sends nothing cannot keep the thread, and
      // with it the destructor, waiting for good.
      timeval limit{5, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string line;
      char c = 0;
      while (::recv(conn, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
      // With exceptions off, a malformed line becomes a discarded value; a throw here would leave
      // the thread's function and end the test program.
      json request = json::parse(line, nullptr, false);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the answer goes out, so a client that has its reply can rely on its
        // request being listed.
        requests_.push_back(request);
      }
      if (auto reply = answer_(request)) {
        ::send(conn, reply->data(), reply->size(), MSG_NOSIGNAL);
        ::close(conn);
      } else {
        // Kept open until the endpoint stops: closing it now would show the client an end of file
        // instead of silence.
        held.push_back(conn);
      }
    }
    for (int conn : held) ::close(conn);
  }

  Answer answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<json> requests_;
  std::thread thread_;
};

}  // namespace vondo::mcp_proxy::test
