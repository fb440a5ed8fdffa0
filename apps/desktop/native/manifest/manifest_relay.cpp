/*
 * Checks the relay address a test run names, and derives from it both the address to connect to
 * and the origins the policy admits. Both results pass through the same check, so a rejected value
 * gives the default address and no extra origins.
 */
#include <cstdlib>

#include "manifest/endpoints.hpp"
#include "manifest/relay.hpp"

namespace vondo::manifest {
namespace {

constexpr std::string_view kLoopbackPrefix = "ws://127.0.0.1:";

bool plain_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
         c == '_' || c == '.';
}

/** The port's length in `rest`, or 0 when it does not begin with a valid port. */
size_t port_length(std::string_view rest) {
  size_t length = 0;
  unsigned long number = 0;
  while (length < rest.size() && rest[length] >= '0' && rest[length] <= '9') {
    // A sixth digit refuses the whole port: "123456" gives 0, not the length of "12345".
    if (length == 5) return 0;
    number = number * 10 + static_cast<unsigned long>(rest[length] - '0');
    ++length;
  }
  if (length == 0 || rest[0] == '0' || number > 65535) return 0;
  return length;
}

}  // namespace

std::optional<std::string> loopback_relay_address(std::string_view value) {
  if (!value.starts_with(kLoopbackPrefix)) return std::nullopt;
  const std::string_view rest = value.substr(kLoopbackPrefix.size());
  const size_t port = port_length(rest);
  if (port == 0) return std::nullopt;
  const std::string_view path = rest.substr(port);
  // What follows the port must start a path, so "9000x" and "9000?a" are refused.
  if (!path.empty() && path[0] != '/') return std::nullopt;
  for (const char c : path) {
    if (!plain_path_char(c)) return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> relay_test_address() {
  const char* value = std::getenv("VONDO_RELAY_URL");
  if (value == nullptr) return std::nullopt;
  return loopback_relay_address(value);
}

std::vector<std::string> relay_test_origins() {
  const auto address = relay_test_address();
  if (!address) return {};
  // The address has passed the check, so the port length is not 0 here. With port 9000 and path
  // "/sync", both origins carry port 9000 and the path is dropped.
  const std::string_view rest = std::string_view(*address).substr(kLoopbackPrefix.size());
  const std::string port(rest.substr(0, port_length(rest)));
  return {"ws://127.0.0.1:" + port, "http://127.0.0.1:" + port};
}

std::string relay_address() { return relay_test_address().value_or(default_relay_url()); }

}  // namespace vondo::manifest
