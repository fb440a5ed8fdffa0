// A loopback client of the local endpoint for the tests: connects, writes, reads the reply to its end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vondo::cli_server::test {

class Client {
 public:
  /** Connects to 127.0.0.1:port; reads wait at most `read_limit_s` seconds each. */
  explicit Client(std::uint16_t port, int read_limit_s = 15) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{read_limit_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  void shut_sending_side() { ::shutdown(fd_, SHUT_WR); }

  /** Everything the endpoint writes until it closes (or a read waits past the limit). */
  std::string read_all() {
    std::string out;
    char buffer[4096];
    while (true) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

/** One request line on a fresh connection; the reply line as written. */
inline std::string exchange_line(std::uint16_t port, std::string_view line) {
  Client client(port);
  client.send(line);
  return client.read_all();
}

inline std::string request_line(const std::string& token, const std::string& command,
                                const nlohmann::json& args = nullptr) {
  nlohmann::json request{{"token", token}, {"command", command}};
  if (!args.is_null()) request["args"] = args;
  return request.dump() + "\n";
}

}  // namespace vondo::cli_server::test
