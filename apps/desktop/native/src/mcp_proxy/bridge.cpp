// One exchange with the local endpoint: the descriptor, a bounded connect, one request line, one reply
// line read against a deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mcp_proxy.hpp"
#include "paths.hpp"
#include "shell/bounded_json.hpp"

namespace vondo::mcp_proxy {
namespace {

using Clock = std::chrono::steady_clock;

/** The descriptor holds a port and a token: a few hundred bytes. */
constexpr std::size_t kLongestDescriptor = 64 * 1024;
/** Reply lines are read in pieces of this size. */
constexpr std::size_t kReadPiece = 8 * 1024;

struct Endpoint {
  std::uint16_t port = 0;
  std::string token;
};

// Every failure gives nullopt, which bridge_call reports as Unreachable. A missing, malformed or
// incomplete cli.json is therefore treated like an application that is not running, and the
// forwarder may start it.
std::optional<Endpoint> read_descriptor() {
  auto home = paths::vondo_home_dir();
  if (!home.ok()) return std::nullopt;
  auto text = paths::read_text_file(*home / "cli.json");
  if (!text) return std::nullopt;
  auto parsed = shell::parse_bounded_json(*text, {.size = kLongestDescriptor});
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Json& descriptor = *parsed;
  const auto port = descriptor.find("port");
  const auto token = descriptor.find("token");
  // Only a non-negative integer is accepted; a negative, fractional or quoted port makes the whole
  // descriptor unusable.
  if (port == descriptor.end() || !port->is_number_unsigned()) return std::nullopt;
  if (token == descriptor.end() || !token->is_string()) return std::nullopt;
  return Endpoint{static_cast<std::uint16_t>(port->get<std::uint64_t>() & 0xffffu), token->get<std::string>()};
}

// Owns the descriptor, so each return path of bridge_call closes the connection. Copying is
// deleted because two owners would close the same number twice.
class Socket {
 public:
  // Non-blocking mode is what lets the deadlines work: calls that cannot proceed return at once
  // and the waiting happens in wait_ready. Close-on-exec keeps the connection out of spawned
  // programs.
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Rounds down, so 0.9 ms left becomes 0 and poll returns at once. The result is never negative,
// which poll would take as no time limit, and the cap keeps it within int.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

/** Waits until the socket is ready for `events`; false when the deadline passed first. */
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    // An error or hang-up also counts as ready; the caller's next socket call then reports what
    // happened.
    if (ready > 0) return true;
    if (ready == 0) return false;
    // After an interruption the loop polls again with the time still left, so signals cannot
    // stretch the deadline.
    if (errno != EINTR) return false;
  }
}

bool connect_within(int fd, std::uint16_t port, milliseconds limit) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // only ever loopback, whatever the file says
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  // A non-blocking connect normally answers EINPROGRESS, and the socket becomes writable when the
  // attempt ends, whether it succeeded or not.
  if (!wait_ready(fd, POLLOUT, Clock::now() + limit)) return false;
  int failure = 0;
  socklen_t size = sizeof failure;
  // SO_ERROR tells the two endings apart: 0 means connected, while a refused connection leaves its
  // error number here.
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure == 0;
}

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // May take only part of the bytes; the loop sends the rest. MSG_NOSIGNAL turns a closed peer
    // into an error result even in a process that has not ignored SIGPIPE.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

/** The reply line without its line feed; nullopt for the time limit or a failed read. */
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  char piece[kReadPiece];
  for (;;) {
    const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
    if (got > 0) {
      const std::string_view chunk(piece, static_cast<std::size_t>(got));
      const auto end = chunk.find('\n');
      // Without a line feed `end` is npos and the whole piece is appended. With one, the bytes
      // after it are dropped, as a connection carries a single reply.
      line.append(chunk.substr(0, end));
      if (end != std::string_view::npos) return line;
      if (line.size() > shell::kJsonSizeLimit) return line;  // no reply is this long; it fails to parse
    } else if (got == 0) {
      // The peer closed: what has arrived counts as the reply even without a line feed. If nothing
      // arrived, bridge_call finds the text blank and reports it as unreadable.
      return line;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
}

BridgeError refused(std::string text) { return {BridgeError::Kind::Refused, std::move(text)}; }

}  // namespace

BridgeOutcome bridge_call(const std::string& command, const Json& args, milliseconds reply_limit,
                          milliseconds connect_limit) {
  const auto endpoint = read_descriptor();
  // The default error is Unreachable with no text. It is returned only before anything has been
  // sent, so a caller can start the application and send the same message again without repeating
  // it.
  if (!endpoint) return BridgeError{};
  Socket connection;
  if (connection.fd() < 0 || !connect_within(connection.fd(), endpoint->port, connect_limit)) return BridgeError{};

  const Json request{{"args", args}, {"command", command}, {"token", endpoint->token}};
  const std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (!write_all(connection.fd(), line, Clock::now() + kWriteLimit)) return refused(kTooLarge);

  // The reply's time starts after the request is written, so connecting, writing and reading each
  // have their own limit and the call may last as long as their sum.
  const auto reply = read_line(connection.fd(), Clock::now() + reply_limit);
  if (!reply || g_utf8_validate_len(reply->data(), static_cast<gssize>(reply->size()), nullptr) == FALSE) {
    return refused(kTooSlow);
  }
  const std::string_view text(*reply);
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return refused(kUnreadable);
  auto parsed = shell::parse_bounded_json(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1));
  if (!parsed.ok()) return refused(kUnreadable);
  const Json& answer = *parsed;
  if (!answer.is_object()) return refused(kRefusedBare);
  // Only a boolean true counts as success; "ok": 1 or "ok": "true" falls through to the error
  // handling below.
  if (const auto ok = answer.find("ok"); ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
    const auto data = answer.find("data");
    return data == answer.end() ? Json(nullptr) : *data;
  }
  const auto error = answer.find("error");
  if (error == answer.end() || !error->is_string()) return refused(kRefusedBare);
  const std::string said = error->get<std::string>();
  // These two exact texts are replaced with advice for the user; any other error text is passed on
  // as the application wrote it.
  if (said == "request too large") return refused(kTooLarge);
  if (said == "unsupported command") return refused(kCannotServe);
  return refused(said);
}

}  // namespace vondo::mcp_proxy
