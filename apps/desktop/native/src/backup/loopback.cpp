// The sign-in's loopback listener: the registry of listening sockets by port, the wait with its
// deadline, and the reading and answering of one browser request.
#include "backup/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "backup/files.hpp"

namespace vondo::backup {
namespace loopback_listeners {

/**
 * Every pending sign-in's listening socket, by port. Removing an entry shuts its socket down, which
 * stops it listening and wakes a wait polling it; the descriptor closes with its last holder.
 */
std::mutex MUTEX;
// Read and changed only with MUTEX held; a wait copies the pointer out, so its descriptor stays
// open, and its number cannot be reused, while it polls.
std::map<std::uint16_t, std::shared_ptr<files::Fd>> LISTENERS;

}  // namespace loopback_listeners

namespace {

using loopback_listeners::LISTENERS;
using loopback_listeners::MUTEX;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxRequest = 16'383;
constexpr std::size_t kReadPiece = 4096;
constexpr const char* kCancelled = "Google sign-in was cancelled.";
constexpr const char* kTimedOut = "Google sign-in timed out. Try again.";
constexpr const char* kConnected = "Vondo is connected to Google Drive. You can close this tab.";
constexpr const char* kNotConnected = "Google Drive was not connected. You can close this tab and try again in Vondo.";
constexpr const char* kNotFound = "Not found.";

// Content-Length is taken from the finished body in bytes. `message` goes into the HTML unescaped,
// so it must stay one of the fixed texts.
std::string page(const std::string& status, const std::string& message) {
  const std::string body =
      "<!doctype html><meta charset=\"utf-8\"><title>Vondo</title><body style=\"font:16px "
      "-apple-system,system-ui,sans-serif;margin:4rem auto;max-width:28rem;text-align:center\"><p>" +
      message + "</p></body>";
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Keeps empty parts: "a&&b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

/** Equal texts, compared without stopping at the first difference. */
bool same_secret(std::string_view a, std::string_view b) {
  // The length check has to be folded in here: the loop runs over `a` only, so "abc" against
  // "abcdef" would otherwise show no difference.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return difference == 0;
}

/** The request line's words: split at runs of white space. */
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> found;
  std::string word;
  for (const char c : line) {
    if (g_ascii_isspace(c)) {
      if (!word.empty()) found.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) found.push_back(std::move(word));
  return found;
}

// Gives up silently on an error or a send time-out, as the sign-in's outcome does not depend on
// the page arriving. Without MSG_NOSIGNAL a closed peer could end the process by SIGPIPE.
void send_all(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Does nothing for an unknown port, so a wait that has removed its own listener and a cancel that
// follows do not disturb each other.
void remove_listener(std::uint16_t port) {
  std::lock_guard<std::mutex> lock(MUTEX);
  auto found = LISTENERS.find(port);
  if (found == LISTENERS.end()) return;
  ::shutdown(found->second->get(), SHUT_RDWR);
  LISTENERS.erase(found);
}

}  // namespace

Result<std::uint16_t> oauth_loopback_start() {
  auto socket = std::make_shared<files::Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket->ok()) return fail("Unable to listen for the sign-in: " + files::cause(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket->get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket->get(), 16) != 0) {
    return fail("Unable to listen for the sign-in: " + files::cause(errno));
  }
  // The wait accepts while holding the registry's lock, so a blocking accept would hold up starts
  // and cancels until a browser connected.
  const int flags = ::fcntl(socket->get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket->get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(files::cause(errno));
  socklen_t length = sizeof address;
  if (::getsockname(socket->get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(files::cause(errno));
  }
  const std::uint16_t port = ntohs(address.sin_port);
  // Registered last, once the socket listens and is non-blocking, so a wait cannot find a
  // half-prepared listener; the earlier failures just let the descriptor close itself.
  std::lock_guard<std::mutex> lock(MUTEX);
  if (auto found = LISTENERS.find(port); found != LISTENERS.end()) ::shutdown(found->second->get(), SHUT_RDWR);
  LISTENERS[port] = std::move(socket);  // one kept under the same port is closed
  return port;
}

// Clamping comes before the conversion to signed seconds, so a huge value cannot overflow: 5 gives
// 10, 3600 gives 900.
std::chrono::seconds loopback_wait_limit(std::uint64_t timeout_secs) {
  return std::chrono::seconds(std::clamp<std::uint64_t>(timeout_secs, 10, 900));
}

// Each round looks the port up again, takes at most one connection and, if nobody is there, polls
// for a step. A cancel is noticed by the missing registry entry, not by a flag: the shutdown wakes
// the poll, and the next look-up fails.
Result<std::string> oauth_loopback_wait(const LoopbackWait& wait) {
  const auto deadline = Clock::now() + wait.limit;
  while (true) {
    int connection = -1;
    int accept_error = 0;
    std::shared_ptr<files::Fd> listener;
    {
      std::lock_guard<std::mutex> lock(MUTEX);
      auto found = LISTENERS.find(wait.port);
      if (found == LISTENERS.end()) return fail(kCancelled);
      listener = found->second;
      connection = ::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) accept_error = errno;
    }
    if (connection < 0) {
      if (accept_error == EAGAIN || accept_error == EWOULDBLOCK || accept_error == EINTR) {
        const auto now = Clock::now();
        if (now >= deadline) {
          remove_listener(wait.port);
          return fail(kTimedOut);
        }
        // Up to one poll step, without the lock; a connection, a cancel or the deadline ends it early.
        const auto step = std::min<Clock::duration>(wait.poll, deadline - now);
        // The step is rounded up to whole milliseconds: a remainder of 0.4 ms becomes 1, where
        // rounding down to 0 would spin until the deadline.
        pollfd watch{listener->get(), POLLIN, 0};
        ::poll(&watch, 1, static_cast<int>(std::chrono::ceil<milliseconds>(step).count()));
        continue;
      }
      // A listener shut down by a cancel between the lookup and the accept.
      if (accept_error == EINVAL) continue;
      // A connection that went away before it was taken is nobody's redirect.
      if (accept_error == ECONNABORTED) continue;
      remove_listener(wait.port);
      return fail("Google sign-in failed: " + files::cause(accept_error));
    }
    // Runs without the lock, so a slow visitor does not hold up a cancel. answer_redirect owns the
    // connection from here and closes it; an empty result means a stray request, and the loop goes
    // on.
    if (auto query = answer_redirect(connection, wait.state, wait.read_limit)) {
      remove_listener(wait.port);
      return std::move(*query);
    }
  }
}

void oauth_loopback_cancel(std::uint16_t port) { remove_listener(port); }

std::optional<std::string> answer_redirect(int fd, const std::optional<std::string>& state,
                                           std::chrono::milliseconds read_limit) {
  files::Fd connection(fd);
  // The read and send limits below only matter on a blocking socket, so the flag is cleared if
  // set. A limit of 1500 ms becomes 1 s and 500000 microseconds.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{static_cast<time_t>(read_limit.count() / 1000),
                static_cast<suseconds_t>((read_limit.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // The answer is small, but a visitor that never reads must not hold the wait either.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  std::string buffer;
  char piece[kReadPiece];
  // The cap is tested before each read, so a buffer of 16,383 bytes still takes one more piece and
  // can reach 20,479.
  while (buffer.size() <= kMaxRequest) {
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream, an error and the read time-out all end the reading here; what has arrived is
    // still parsed and answered.
    if (n <= 0) break;
    buffer.append(piece, static_cast<std::size_t>(n));
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) break;
  }

  char* valid = g_utf8_make_valid(buffer.data(), static_cast<gssize>(buffer.size()));
  std::string text(valid);
  g_free(valid);
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto request = words(line);

  std::optional<std::string> query;
  bool has_error = false;
  if (request.size() >= 2 && request[0] == "GET") {
    const auto mark = request[1].find('?');
    if (mark != std::string::npos) {
      const std::string_view candidate = std::string_view(request[1]).substr(mark + 1);
      bool outcome = false;
      bool state_matches = !state.has_value();
      // The parts may come in any order, so the decision waits for the end of the loop: with state
      // "abc", "state=abc&code=x" passes, "code=x" alone does not.
      for (const auto part : split(candidate, '&')) {
        if (part.starts_with("code=")) outcome = true;
        if (part.starts_with("error=")) outcome = has_error = true;
        if (state && part.starts_with("state=") && same_secret(part.substr(6), *state)) state_matches = true;
      }
      if (outcome && state_matches) query = std::string(candidate);
    }
  }
  if (!query) {
    send_all(fd, page("404 Not Found", kNotFound));
  } else {
    // A redirect with "error=" also ends the wait; the caller gets the raw query and has to tell
    // it from one with "code=".
    send_all(fd, page("200 OK", has_error ? kNotConnected : kConnected));
  }
  ::shutdown(fd, SHUT_WR);
  return query;
}

}  // namespace vondo::backup
