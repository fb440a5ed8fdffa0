// The "--strip" role: a later launch asks the running instance to toggle the strip through the local
// endpoint, before it would start a desktop role of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "paths.hpp"
#include "shell/bounded_json.hpp"
#include "strip.hpp"

namespace vondo::strip {
namespace {

/** The local endpoint's descriptor holds a port and a token: a few hundred bytes. */
constexpr std::size_t kLongestDescriptor = 64 * 1024;

/** Sends one request line to the local endpoint described by cli.json; the reply's `ok`. */
bool call_local_endpoint(const std::string& command) {
  auto home = paths::vondo_home_dir();
  if (!home.ok()) return false;
  auto text = paths::read_text_file(*home / "cli.json");
  if (!text) return false;
  auto parsed = shell::parse_bounded_json(*text, {.size = kLongestDescriptor});
  if (!parsed.ok()) return false;
  const nlohmann::json descriptor = std::move(*parsed);
  if (!descriptor.is_object() || !descriptor.contains("port") || !descriptor.contains("token")) return false;
  if (!descriptor["port"].is_number_unsigned() || !descriptor["token"].is_string()) return false;
  const auto port = descriptor["port"].get<unsigned>();
  if (port == 0 || port > 65535) return false;

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // only ever loopback, whatever the file says
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  nlohmann::json request = {{"token", descriptor["token"]}, {"command", command}, {"args", nlohmann::json::object()}};
  std::string line = request.dump() + "\n";
  bool sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  std::string reply;
  char buffer[4096];
  while (sent) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
    if (reply.find('\n') != std::string::npos || reply.size() > (1u << 20)) break;
  }
  ::close(fd);
  auto answer = shell::parse_bounded_json(std::string_view(reply).substr(0, reply.find('\n')));
  return answer.ok() && answer->is_object() && answer->value("ok", false) == true;
}

}  // namespace

bool run_strip_toggle(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--strip") != 0) return false;
  return call_local_endpoint("strip.toggle");
}

}  // namespace vondo::strip
