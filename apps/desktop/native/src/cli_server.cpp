// The local endpoint's listener, descriptor file, connection threads and request framing.
#include "cli_server.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "paths.hpp"
#include "shell/bounded_json.hpp"

namespace vondo::cli_server {
namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::size_t kTokenBytes = 32;
constexpr const char* kDescriptorName = "cli.json";

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

/** Closes the descriptor when it goes out of scope, unless released. */
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // Two copies would both close the same number, which by the second close may belong to another
  // open descriptor.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor does nothing and closing becomes the caller's duty.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes each random byte as two lowercase hex digits, so 32 bytes give 64 characters; 0xa7
// becomes "a7". If the random source fails, the process ends instead of going on with a
// predictable token.
std::string draw_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::fputs("failed to generate CLI auth token\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0f]);
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

// The limit applies to each blocking send or receive, not to the connection as a whole.
void set_timeout(int fd, int option, int seconds) {
  timeval limit{seconds, 0};
  (void)::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a write to a closed connection into an error; the default SIGPIPE would end the process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // a failed or timed-out write is given up
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

enum class LineRead { Line, TooLarge, Failed };

/**
 * Reads up to the first line feed (kept), the end of the stream, or one byte past the limit. Bytes
 * after the line feed are dropped unread as far as the request goes.
 */
LineRead read_request_line(int fd, std::string& line) {
  std::array<char, kReadBuffer> buffer{};
  while (true) {
    // Room for one byte past the limit is what lets an oversized request be noticed. It is at
    // least 1 here, because the loop returns once the line exceeds the limit; asking recv for 0
    // bytes would look like the end of the stream.
    const std::size_t room = kMaxRequestBytes + 1 - line.size();
    const ssize_t got = ::recv(fd, buffer.data(), std::min(room, buffer.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LineRead::Failed;  // a reset, or 5 s without a byte
    if (got == 0) return LineRead::Line;   // the client shut its sending side (never past the limit)
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    if (const auto feed = chunk.find('\n'); feed != std::string_view::npos) {
      line.append(chunk.substr(0, feed + 1));
      // The line feed counts towards the limit: a line of exactly kMaxRequestBytes with its feed
      // still passes.
      return line.size() > kMaxRequestBytes ? LineRead::TooLarge : LineRead::Line;
    }
    line.append(chunk);
    if (line.size() > kMaxRequestBytes) return LineRead::TooLarge;
  }
}

/** The length of the text without its trailing Unicode whitespace (the text is valid UTF-8). */
std::size_t trimmed_length(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (end > begin) {
    // Steps back by whole characters, so a multi-byte space is removed completely: "{}" followed
    // by U+00A0 and a line feed is 5 bytes long and gives 2. Text of nothing but whitespace gives
    // 0.
    const char* previous = g_utf8_find_prev_char(begin, end);
    if (previous == nullptr) break;
    const gunichar c = g_utf8_get_char(previous);
    const bool white = (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
                       c == 0x3000;
    if (!white) break;
    end = previous;
  }
  return static_cast<std::size_t>(end - begin);
}

/** The reader's own description without nlohmann's "[json.exception…] " prefix. */
std::string reader_description(const std::exception& failure) {
  std::string text = failure.what();
  if (text.rfind("[json.exception.", 0) == 0) {
    if (const auto close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

Result<std::string> text_member(const Json& value, const char* name) {
  if (!value.is_string()) return fail(std::string("invalid type for `") + name + "`: expected a string");
  return value.get<std::string>();
}

// Handles one request per connection. A failed read, a stop or invalid UTF-8 ends it without a
// reply; other failures are answered with an error line. The token is compared before dispatch, so
// a request with a wrong one never reaches a command.
void serve(const std::shared_ptr<Shared>& shared, int fd, const std::string& token, const Dispatcher& dispatch) {
  set_timeout(fd, SO_SNDTIMEO, kWriteTimeoutSeconds);
  set_timeout(fd, SO_RCVTIMEO, kReadTimeoutSeconds);
  std::string line;
  const LineRead read = read_request_line(fd, line);
  if (read == LineRead::Failed || shared->stopping.load()) return;
  if (read == LineRead::TooLarge) {
    write_all(fd, reply_line(error_reply(kRequestTooLarge)));
    return;
  }
  // Must come before trimming, which walks backwards on the assumption of valid UTF-8. The _len
  // variant also rejects NUL bytes.
  if (g_utf8_validate_len(line.data(), static_cast<gssize>(line.size()), nullptr) == FALSE) return;
  line.resize(trimmed_length(line));
  auto request = parse_cli_request(line);
  Json reply;
  if (!request.ok()) {
    reply = error_reply("invalid request: " + request.message());
  } else if (!tokens_match(request->token, token)) {
    reply = error_reply(kUnauthorized);
  } else {
    // A command that throws a standard exception still gets its client an answer; anything else
    // thrown passes up to connection_main, which closes the connection without one.
    try {
      reply = dispatch(*request);
    } catch (const std::exception& failure) {
      reply = error_reply(failure.what());
    }
  }
  write_all(fd, reply_line(reply));
}

// Runs on the accept thread, so the write timeout also limits how long a refused client can hold
// up the next accept.
void refuse(int fd) {
  set_timeout(fd, SO_SNDTIMEO, kWriteTimeoutSeconds);
  write_all(fd, reply_line(error_reply(kTooManyConnections)));
  ::close(fd);
}

// The thread owns this record, with its own token and dispatcher and a share in Shared. It can
// therefore outlive the CliServerState when the drain time runs out.
struct Connection {
  std::shared_ptr<Shared> shared;
  int fd;
  std::string token;
  Dispatcher dispatch;
};

// The count drops under the mutex so that stop_cli_server cannot check it, miss this notification
// and then sleep through the whole drain time.
void end_connection(Shared& shared) {
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.connections.fetch_sub(1);
  shared.drained.notify_all();
}

// Takes ownership of the record first, so it is freed on every path. end_connection comes last
// because a count of 0 tells stop_cli_server that the connections have finished their work.
void* connection_main(void* data) {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(data));
  pthread_setname_np(pthread_self(), "vondo-cli-conn");
  try {
    serve(connection->shared, connection->fd, connection->token, connection->dispatch);
  } catch (...) {  // nothing a client sends may end the process
  }
  ::close(connection->fd);
  OPENSSL_cleanse(connection->token.data(), connection->token.size());
  end_connection(*connection->shared);
  return nullptr;
}

void accept_loop(const std::shared_ptr<Shared>& shared, int listener, const std::string& token,
                 const Dispatcher& dispatch) {
  while (!shared->stopping.load()) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINVAL || errno == EBADF) return;  // the listener was shut down
      continue;
    }
    if (shared->stopping.load()) {
      ::close(fd);
      return;
    }
    // fetch_add returns the count before this connection: kMaxConnections - 1 is admitted,
    // kMaxConnections is refused and the addition undone. No notification is needed for that, as
    // stop_cli_server joins this thread before it waits on the count.
    if (shared->connections.fetch_add(1) >= kMaxConnections) {
      shared->connections.fetch_sub(1);
      refuse(fd);
      continue;
    }
    auto* connection = new Connection{shared, fd, token, dispatch};
    pthread_t thread;
    // On success the new thread owns the record and the descriptor. On failure both are still
    // owned here, and the connection already counted has to be taken off again.
    if (pthread_create(&thread, nullptr, connection_main, connection) != 0) {
      delete connection;
      ::close(fd);
      end_connection(*shared);
      continue;
    }
    pthread_detach(thread);
  }
}

}  // namespace

// Accepts an object with named members or an array of exactly token, command and args. The bounds
// are checked before the parser builds anything from the text.
Result<CliRequest> parse_cli_request(std::string_view line) {
  if (auto bounded = shell::check_json_bounds(line); !bounded.ok()) return fail("request " + bounded.message());
  // The parsed object keeps only the last of a repeated member: the keys are watched as they are read.
  std::set<std::string> top_keys, arg_keys;
  std::optional<std::string> repeated_top, repeated_arg;
  bool in_args = false;
  Json parsed;
  try {
    // Keys of the outer object arrive at depth 1 and those inside args at depth 2. For
    // {"args":{"a":1,"a":2}}, "args" sets in_args and the second "a" fails to insert, so it
    // becomes repeated_arg. Repeats nested deeper are not tracked. Returning true keeps the value
    // in the result.
    parsed = Json::parse(line, [&](int depth, Json::parse_event_t event, Json& value) {
      if (event != Json::parse_event_t::key) return true;
      const auto& key = value.get_ref<const std::string&>();
      if (depth == 1) {
        in_args = key == "args";
        if (!top_keys.insert(key).second && !repeated_top) repeated_top = key;
      } else if (depth == 2 && in_args) {
        if (!arg_keys.insert(key).second && !repeated_arg) repeated_arg = key;
      }
      return true;
    });
  } catch (const nlohmann::json::exception& failure) {
    return fail(reader_description(failure));
  }
  CliRequest request;
  Json token, command, args;
  if (parsed.is_object()) {
    if (repeated_top && (*repeated_top == "token" || *repeated_top == "command" || *repeated_top == "args")) {
      return fail("duplicate field `" + *repeated_top + "`");
    }
    if (!parsed.contains("token")) return fail("missing field `token`");
    if (!parsed.contains("command")) return fail("missing field `command`");
    token = parsed["token"];
    command = parsed["command"];
    if (parsed.contains("args")) args = parsed["args"];
    // A repeated argument is not refused here, only recorded in the request.
    request.repeated_arg = repeated_arg;
  } else if (parsed.is_array()) {
    if (parsed.size() != 3) return fail("invalid length " + std::to_string(parsed.size()) + ", expected 3 elements");
    token = parsed[0];
    command = parsed[1];
    args = parsed[2];
  } else {
    return fail(std::string("invalid type: ") + parsed.type_name() + ", expected a request object");
  }
  auto token_text = text_member(token, "token");
  if (!token_text.ok()) return token_text.error();
  auto command_text = text_member(command, "command");
  if (!command_text.ok()) return command_text.error();
  request.token = std::move(*token_text);
  request.command = std::move(*command_text);
  // Missing args and an explicit null are treated alike: the request keeps its default.
  if (!args.is_null()) request.args = std::move(args);
  return request;
}

// The lengths must agree first, or the comparison would read past the shorter text. CRYPTO_memcmp
// then takes the same time wherever the first difference lies, so timing does not show how much of
// a token was right.
bool tokens_match(std::string_view presented, std::string_view expected) {
  if (presented.size() != expected.size()) return false;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

Json ok_reply(Json data) { return Json{{"data", std::move(data)}, {"ok", true}}; }

Json error_reply(std::string_view error) { return Json{{"error", std::string(error)}, {"ok", false}}; }

std::string reply_line(const Json& reply) {
  // nlohmann::json keeps object members in a std::map: byte order of the keys at every depth.
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Stopping joins the accept thread; destroying a std::thread that is still joinable would
// terminate the process.
CliServerState::~CliServerState() { stop_cli_server(*this); }

// The socket listens before the descriptor file is written, so a client that reads the file finds
// the port open; early connections queue until the accept thread runs. Until the listener is
// released to the state, each failure return closes it through Fd.
Status start_cli_server(CliServerState& state, const std::filesystem::path& home, Dispatcher dispatch) {
  if (state.listener >= 0) return fail("the CLI endpoint is already started");
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return fail(system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system pick a free port, which getsockname reads back below for the descriptor
  // file.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    return fail(system_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(system_error_text(errno));
  }
  const std::uint16_t port = ntohs(address.sin_port);
  std::string token = draw_token();

  if (auto made = paths::create_private_dir(home)) {
    return fail("Unable to create CLI endpoint directory: " + made.message());
  }
  nlohmann::ordered_json descriptor;
  descriptor["protocol"] = 1;
  descriptor["host"] = "127.0.0.1";
  descriptor["port"] = port;
  descriptor["token"] = token;
  std::string text = descriptor.dump(2);
  const auto written = paths::write_private_file(home / kDescriptorName, text);
  OPENSSL_cleanse(text.data(), text.size());
  if (written) return fail("Unable to write CLI endpoint: " + written.message());

  // Reset before the thread starts: after an earlier stop the flag is still true, and accept_loop
  // would return at once.
  state.shared->stopping = false;
  state.port = port;
  state.listener = listener.release();
  state.accept_thread = std::thread(
      [shared = state.shared, fd = state.listener, token = std::move(token), dispatch = std::move(dispatch)]() mutable {
        accept_loop(shared, fd, token, dispatch);
        OPENSSL_cleanse(token.data(), token.size());
      });
  return ok_status();
}

// The order matters: the flag is set before the shutdown wakes the accept thread, and the listener
// is closed only after the join, so its number cannot be reused while accept may still use it. A
// second call finds -1 and returns.
void stop_cli_server(CliServerState& state, std::chrono::milliseconds drain) {
  if (state.listener < 0) return;
  state.shared->stopping = true;
  ::shutdown(state.listener, SHUT_RDWR);  // wakes the accept thread
  if (state.accept_thread.joinable()) state.accept_thread.join();
  ::close(state.listener);
  state.listener = -1;
  std::unique_lock<std::mutex> lock(state.shared->mutex);
  // Connections still busy after the drain time are left running; they keep Shared alive through
  // their own pointer.
  state.shared->drained.wait_for(lock, drain, [&] { return state.shared->connections.load() == 0; });
}

}  // namespace vondo::cli_server
