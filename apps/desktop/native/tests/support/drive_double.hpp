// A loopback double of the cloud drive and its sign-in, speaking their HTTP protocol on 127.0.0.1 (over
// TLS when given a test authority): the resumable upload (start, `Location`, PUT with its length), file
// listing with `q`, `spaces` and page tokens, delete, `alt=media` download, the sign-in page that
// redirects to the caller's loopback address, the token endpoint (codes checked against the PKCE
// verifier, refresh), revocation, and access tokens that expire. Misbehaviours are chosen per test in
// `DriveBehaviour`. Files are kept in a private folder on disk, so large uploads are never held in
// memory. Every wait is bounded or ends when the double stops.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drive_double_text.hpp"
#include "http_server.hpp"
#include "tls_server.hpp"

namespace vondo::testing {

// A test's choices of how the double answers. The handlers copy what they need under the mutex at
// their start, so a change reaches later requests and leaves a transfer already under way as it
// was.
struct DriveBehaviour {
  int start_status = 200;      // the resumable start's answer; other than 2xx comes with a JSON error
  bool start_location = true;  // false: a 2xx start without `Location`
  // Store keeps the file and answers 200. Incomplete reads the whole body but answers 308 and
  // keeps nothing; FailMidway reads half and answers 500. StopReading and AnswerLate both wait
  // `answer_delay` and still store the file.
  enum class Put { Store, Incomplete, FailMidway, StopReading, AnswerLate } put = Put::Store;
  // StopReading: before reading the body (then the rest is read); AnswerLate: after it, before the answer.
  std::chrono::milliseconds answer_delay{0};
  // Moved: a redirect to another address of the double, which serves the file there without a token.
  enum class Media { Whole, CutOff, Slow, Silent, Moved } media = Media::Whole;
  // Must not be 0, since the file size is divided by it. A 1000-byte file in 10 pieces goes out
  // 100 bytes at a time; a 5-byte file falls back to pieces of one byte.
  int slow_pieces = 10;                        // Slow: the file in this many pieces…
  std::chrono::milliseconds piece_delay{200};  // …each after this pause
  // The head announces the full size, so the client is left waiting for a body; the wait ends
  // early if it hangs up or the double stops.
  std::chrono::milliseconds silence{3'000};    // Silent: the head, then nothing this long
  bool deny_sign_in = false;                   // the sign-in page redirects with error=access_denied
  std::size_t page_size = 100;                 // files per listing page
};

// One thread accepts and each connection gets a thread of its own, which serves a single request.
// The maps, the counter and the behaviour are shared between those threads and the test, and are
// guarded by `mutex_`; folder, scheme, port and wrapper are set before the acceptor starts and
// then just read.
class DriveDouble {
 public:
  // What the listing tells of a stored file. The content is not here but on disk, under
  // `path_of(id)`.
  struct File {
    std::string id, name, mime_type, created_time;
    nlohmann::json app_properties = nlohmann::json::object();
    std::uint64_t size = 0;
  };
  // A request as it was recorded before being routed, so refused and unknown requests appear as
  // well.
  struct Seen {
    std::string method, target, head;
    // The announced Content-Length and not a count of what arrived: a PUT broken off half way
    // still shows its full length.
    std::uint64_t body_bytes = 0;
    std::optional<std::string> header(const std::string& name) const { return HttpRequest{target, head}.header(name); }
  };

  // The sign-in page checks the id, the token endpoint checks both; a mismatch is answered with
  // 400.
  static constexpr const char* kClientId = "vondo-test-client";
  static constexpr const char* kClientSecret = "vondo-test-secret";

  explicit DriveDouble(const TestCertificateAuthority* authority = nullptr) {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // made.
    char pattern[] = "/tmp/vondo-drive-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    if (authority) wrap_ = tls_connections(authority->server_context());
    scheme_ = authority ? "https" : "http";
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below reads back
    // which. Doubles can therefore run side by side without agreeing on ports.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last: the thread uses the listener, and its handlers use the folder, scheme and
    // port. The socket is listening by now, so a client may connect as soon as the constructor
    // returns.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The order matters: the flag ends the waits, joining the acceptor guarantees that no further
  // handler thread is added, and then the handlers are joined before the members and files they
  // use go away.
  ~DriveDouble() {
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taken out under the lock but joined outside it, since a handler may still need the mutex
      // to finish and would otherwise never end.
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
    ::close(listener_);
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  DriveDouble(const DriveDouble&) = delete;
  DriveDouble& operator=(const DriveDouble&) = delete;

  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }

  /** Changes how the double answers from now on. */
  template <typename Change>
  void behave(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs with the mutex held, and the mutex is not recursive: a change that called
    // `issue_token`, `requests` or another locking method of the double would deadlock.
    change(behaviour_);
  }
  /** A valid access token, as a finished sign-in would have it. */
  std::string issue_token(std::chrono::seconds lifetime = std::chrono::seconds(3600)) {
    std::lock_guard<std::mutex> lock(mutex_);
    return new_access_token(lifetime);
  }
  /** Every access token handed out so far answers 401 from now on. */
  void expire_tokens() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The tokens stay in the map with a deadline one second in the past, which `authorised`
    // refuses. Refresh tokens are untouched, so a client can still get a new access token.
    for (auto& [token, until] : access_) until = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  }
  /** A stored file with `content`, as if uploaded earlier. */
  std::string add_file(const std::string& content, nlohmann::json metadata = nlohmann::json::object()) {
    std::lock_guard<std::mutex> lock(mutex_);
    File file = describe(metadata);
    // The content is written before the entry is added to `files_`, so a download that finds the
    // entry also finds its content.
    std::ofstream(path_of(file.id), std::ios::binary) << content;
    file.size = content.size();
    files_[file.id] = file;
    return file.id;
  }
  std::optional<File> file(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(id);
    // Hands back a copy, which stays valid when another thread deletes the file after the lock is
    // released.
    return found == files_.end() ? std::nullopt : std::optional<File>(found->second);
  }
  std::filesystem::path path_of(const std::string& id) const { return folder_ / id; }
  std::vector<Seen> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::size_t stored_files() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.size();
  }
  /** Connections whose handler is still running (a PUT the double stopped reading holds one). */
  int open_connections() const { return open_; }

 private:
  using Clock = std::chrono::steady_clock;
  // One parsed request. `body` stays empty for an upload PUT, whose bytes `put` streams to disk
  // instead.
  struct Request {
    std::string method, target, head, body;
    std::uint64_t length = 0;  // Content-Length
    std::optional<std::string> header(const std::string& name) const { return HttpRequest{target, head}.header(name); }
  };
  // Both values are compared again at the token endpoint: the verifier must hash to `challenge`,
  // and the redirect address must be the one the code was issued for.
  struct Pending {  // a sign-in code waiting for its exchange
    std::string challenge, redirect;
  };

  // The connection without TLS. It borrows the descriptor; `serve` closes it.
  class Plain : public Connection {
   public:
    explicit Plain(int fd) : fd_(fd) {}
    long receive(void* data, std::size_t size) override { return static_cast<long>(::recv(fd_, data, size, 0)); }
    long transmit(const void* data, std::size_t size) override {
      // With MSG_NOSIGNAL, sending to a client that hung up returns an error; without it, SIGPIPE
      // would by default end the whole test process.
      return static_cast<long>(::send(fd_, data, size, MSG_NOSIGNAL));
    }

   private:
    int fd_;
  };

  void accept_loop() {
    while (!stop_) {
      pollfd watch{listener_, POLLIN, 0};
      // Waits in slices of 50 ms instead of blocking in accept, so the loop notices `stop_` soon
      // and the destructor's join returns.
      if (::poll(&watch, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Counted before the thread exists, so a connection is included in `open_connections` from
      // the moment it is accepted.
      ++open_;
      std::lock_guard<std::mutex> lock(mutex_);
      // Finished threads stay in the list until the destructor joins them; `open_` is what tells
      // how many are still running.
      threads_.emplace_back([this, client] {
        serve(client);
        --open_;
      });
    }
  }

  void serve(int fd) {
    // Five seconds limit each single receive or send, so a client that goes quiet cannot keep a
    // handler, and with it the destructor, waiting for good.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The wrapper may yield no connection; the request is then skipped, but the socket still goes
    // through the shutdown and close below.
    std::unique_ptr<Connection> connection = wrap_ ? wrap_(fd) : std::make_unique<Plain>(fd);
    if (connection) handle(fd, *connection);
    connection.reset();
    // Let the client read the answer before the socket closes: closing with unread request bytes would
    // reset the connection and lose the answer (a PUT refused half way).
    ::shutdown(fd, SHUT_WR);
    // The drain ends at the client's close, after 200 ms without data, or after 2 s in total, so a
    // client that keeps sending cannot hold the thread.
    timeval drain{0, 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &drain, sizeof drain);
    char sink[65536];
    for (const auto until = Clock::now() + std::chrono::seconds(2); !stop_ && Clock::now() < until;) {
      if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
    ::close(fd);
  }

  static bool send_all(Connection& c, std::string_view bytes) {
    // A transmit may take fewer bytes than offered, so this goes on from where the last one
    // stopped; false means the peer is gone or the send timed out.
    for (std::size_t sent = 0; sent < bytes.size();) {
      const long n = c.transmit(bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Without `length` no Content-Length is written. "Connection: close" tells the client not to
  // reuse the connection, as `serve` handles one request and then closes.
  static std::string head_of(int status, const std::string& reason, const std::vector<std::string>& headers,
                             std::optional<std::uint64_t> length) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    // Pages call the service across origins, as they call the real one.
    out += "Access-Control-Allow-Origin: *\r\nAccess-Control-Expose-Headers: Location\r\n";
    for (const auto& header : headers) out += header + "\r\n";
    if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
    return out + "Connection: close\r\n\r\n";
  }
  static void reply(Connection& c, int status, const std::string& reason, const std::string& body,
                    std::vector<std::string> headers = {}) {
    if (!body.empty()) headers.emplace_back("Content-Type: application/json; charset=UTF-8");
    // The result is ignored: when the client has already gone there is nobody left to tell.
    send_all(c, head_of(status, reason, headers, body.size()) + body);
  }
  static std::string error_json(int code, const std::string& message) {
    return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
  }
  /** Waits until the double stops or the peer hangs up, or `limit` passes. */
  void hold(int fd, std::chrono::milliseconds limit) const {
    const auto until = Clock::now() + limit;
    while (!stop_ && Clock::now() < until) {
      // Asks for the hang-up and not for readable data, so unread body bytes of a stalled PUT do
      // not end the wait. The 20 ms slices let it notice `stop_`.
      pollfd watch{fd, POLLRDHUP, 0};
      if (::poll(&watch, 1, 20) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
    }
  }
  /** Reads `count` body bytes, into `sink` when given; false when the connection ended first. */
  static bool read_body(Connection& c, std::string& already, std::uint64_t count, std::ofstream* sink) {
    // `already` holds the body bytes that came in together with the head. With a count of 1000 and
    // 300 of them here, the loop below receives the other 700.
    std::uint64_t done = std::min<std::uint64_t>(already.size(), count);
    if (sink) sink->write(already.data(), static_cast<std::streamsize>(done));
    std::vector<char> piece(1 << 20);
    while (done < count) {
      const long n =
          c.receive(piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), count - done)));
      if (n <= 0) return false;
      if (sink) sink->write(piece.data(), n);
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  void handle(int fd, Connection& c) {
    Request request;
    std::string buffer;
    char piece[8192];
    // Reads until the blank line that ends the head. A head that reaches 64 KiB without one is
    // dropped with no answer.
    while (buffer.find("\r\n\r\n") == std::string::npos && buffer.size() < 65536) {
      const long n = c.receive(piece, sizeof piece);
      if (n <= 0) return;
      buffer.append(piece, static_cast<std::size_t>(n));
    }
    const auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) return;
    request.head = buffer.substr(0, end);
    // What remains in the buffer is the start of the body, which the handlers pass on to
    // `read_body`.
    buffer.erase(0, end + 4);
    // Splits the request line at its first two spaces: in "GET /x HTTP/1.1" they are at 3 and 6,
    // which gives the method "GET" and the target "/x".
    const auto first = request.head.find(' ');
    const auto second = request.head.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return;
    request.method = request.head.substr(0, first);
    request.target = request.head.substr(first + 1, second - first - 1);
    if (auto length = request.header("Content-Length")) request.length = std::stoull(*length);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({request.method, request.target, request.head, request.length});
    }
    const auto [path, query] = drive_text::split_target(request.target);
    // Routed before any body is read, since `put` decides whether, when and where to read it. It
    // also comes before the token check: the upload id from the start is what admits a PUT.
    if (request.method == "PUT" && path == "/upload/drive/v3/files") return put(fd, c, request, query, buffer);
    // Every other request has a small body, read whole.
    if (request.length > (1u << 20) || !read_body(c, buffer, request.length, nullptr)) return;
    request.body = buffer.substr(0, request.length);
    if (request.method == "OPTIONS") {  // a page's preflight
      return reply(c, 204, "No Content", "",
                   {"Access-Control-Allow-Methods: GET, POST, PUT, DELETE",
                    "Access-Control-Allow-Headers: Authorization, Content-Type, X-Upload-Content-Type, "
                    "X-Upload-Content-Length",
                    "Access-Control-Max-Age: 600"});
    }
    // The routes from here to the revocation come before the token check because their callers
    // have no access token to show: they are signing in, steering the test or following a
    // redirect.
    if (path == "/__double/control" && request.method == "POST") return control(c, request.body);
    if (path == "/o/oauth2/v2/auth") return sign_in_page(c, query);
    // The 9 characters of "/__moved/" are cut off to leave the id. The false keeps `media` from
    // redirecting again, which would loop for as long as Moved is set.
    if (path.starts_with("/__moved/")) return media(fd, c, path.substr(9), false);
    if (path == "/token" && request.method == "POST") return token(c, drive_text::fields(request.body));
    if (path == "/revoke" && request.method == "POST") return revoke(c, drive_text::fields(request.body));
    if (!authorised(request)) return reply(c, 401, "Unauthorized", error_json(401, "Invalid Credentials"));
    if (path == "/upload/drive/v3/files" && request.method == "POST") return start(c, request, query);
    if (path == "/drive/v3/files" && request.method == "GET") return list(c, query);
    constexpr std::string_view kFiles = "/drive/v3/files/";
    if (path.starts_with(kFiles)) {
      const std::string id = path.substr(kFiles.size());
      if (request.method == "DELETE") return remove(c, id);
      // A GET for a file without `alt=media` is not served and falls through to the 404.
      if (request.method == "GET" && query.count("alt") && query.at("alt") == "media") return media(fd, c, id, true);
    }
    reply(c, 404, "Not Found", error_json(404, "Not found"));
  }

  /**
   * The control a test outside this process uses (the page suites, the whole-app checks): a JSON object
   * whose members change the behaviour ("startStatus", "startLocation", "put", "answerDelayMs", "media",
   * "pieces", "pieceDelayMs", "silenceMs", "denySignIn", "pageSize"), "expireTokens": true, and
   * "issueToken": seconds, which answers {"accessToken"}; "addFile": {"content", "metadata"} answers {"id"}.
   */
  void control(Connection& c, const std::string& body) {
    // Parsed without exceptions: broken text gives a discarded value, which is not an object and
    // so gets the 400 as well.
    const auto order = nlohmann::json::parse(body, nullptr, false);
    if (!order.is_object()) return reply(c, 400, "Bad Request", error_json(400, "control takes a JSON object"));
    // Any name not listed gives Store, so "store" puts the normal behaviour back.
    const auto put_of = [](const std::string& name) {
      using Put = DriveBehaviour::Put;
      return name == "incomplete"    ? Put::Incomplete
             : name == "failMidway"  ? Put::FailMidway
             : name == "stopReading" ? Put::StopReading
             : name == "answerLate"  ? Put::AnswerLate
                                     : Put::Store;
    };
    const auto media_of = [](const std::string& name) {
      using Media = DriveBehaviour::Media;
      return name == "cutOff"   ? Media::CutOff
             : name == "slow"   ? Media::Slow
             : name == "silent" ? Media::Silent
                                : Media::Whole;
    };
    nlohmann::json out = nlohmann::json::object();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& b = behaviour_;
      // The current value is the default, so a member left out of the order keeps its setting.
      b.start_status = order.value("startStatus", b.start_status);
      b.start_location = order.value("startLocation", b.start_location);
      if (order.contains("put")) b.put = put_of(order["put"].get<std::string>());
      b.answer_delay = std::chrono::milliseconds(order.value("answerDelayMs", b.answer_delay.count()));
      if (order.contains("media")) b.media = media_of(order["media"].get<std::string>());
      b.slow_pieces = order.value("pieces", b.slow_pieces);
      b.piece_delay = std::chrono::milliseconds(order.value("pieceDelayMs", b.piece_delay.count()));
      b.silence = std::chrono::milliseconds(order.value("silenceMs", b.silence.count()));
      b.deny_sign_in = order.value("denySignIn", b.deny_sign_in);
      b.page_size = order.value("pageSize", b.page_size);
      // Expiry comes before issuing, so one order with both members ends the old tokens and
      // answers with a new one that works.
      if (order.value("expireTokens", false)) {
        for (auto& [token, until] : access_) until = Clock::now() - std::chrono::seconds(1);
      }
      if (order.contains("issueToken")) {
        out["accessToken"] = new_access_token(std::chrono::seconds(order["issueToken"].get<long>()));
      }
    }
    // Outside the locked block because `add_file` takes the mutex itself; calling it above would
    // deadlock.
    if (order.contains("addFile")) {
      const auto& file = order["addFile"];
      out["id"] = add_file(file.value("content", ""), file.value("metadata", nlohmann::json::object()));
    }
    reply(c, 200, "OK", out.dump());
  }

  bool authorised(const Request& request) {
    const auto value = request.header("Authorization");
    if (!value || !value->starts_with("Bearer ")) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Skips the 7 characters of "Bearer ". A token that is unknown, revoked or past its deadline
    // is refused alike.
    auto found = access_.find(value->substr(7));
    return found != access_.end() && Clock::now() < found->second;
  }

  // The caller must hold the mutex, as this changes both the counter and the token map. The
  // counter makes each token different.
  std::string new_access_token(std::chrono::seconds lifetime) {
    const std::string token = "ya29.test-" + std::to_string(++counter_);
    access_[token] = Clock::now() + lifetime;
    return token;
  }

  // Gives a new file its id and time from the metadata's upload or test, without adding it to
  // `files_`. The caller holds the mutex, because the counter moves on, and sets the size itself.
  File describe(const nlohmann::json& metadata) {
    File file;
    file.id = "file" + std::to_string(++counter_) + "-x_Y";
    file.name = metadata.value("name", "");
    file.mime_type = metadata.value("mimeType", "application/octet-stream");
    if (metadata.contains("appProperties")) file.app_properties = metadata["appProperties"];
    char stamp[32];
    // The counter serves as a clock, so later files get later times without waiting: 125 becomes
    // minute 2, second 5. After 3600 steps the times start over.
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02d.000Z", (counter_ / 60) % 60, counter_ % 60);
    file.created_time = stamp;
    return file;
  }
  static nlohmann::json as_json(const File& file) {
    return {{"id", file.id},
            {"name", file.name},
            {"mimeType", file.mime_type},
            {"createdTime", file.created_time},
            {"appProperties", file.app_properties},
            {"size", std::to_string(file.size)}};
  }

  void start(Connection& c, const Request& request, const std::map<std::string, std::string>& query) {
    DriveBehaviour now;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied so that the answer is built and sent without holding the lock.
      now = behaviour_;
    }
    if (!query.count("uploadType") || query.at("uploadType") != "resumable") {
      return reply(c, 400, "Bad Request", error_json(400, "uploadType must be resumable"));
    }
    // Refused before a session is made: a status of 503, for example, goes back with a JSON error
    // and leaves nothing to upload to.
    if (now.start_status < 200 || now.start_status > 299) {
      return reply(c, now.start_status, "Refused", error_json(now.start_status, "start refused"));
    }
    const auto metadata = nlohmann::json::parse(request.body, nullptr, false);
    if (metadata.is_discarded()) return reply(c, 400, "Bad Request", error_json(400, "metadata is not JSON"));
    std::string session;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      session = "up" + std::to_string(++counter_);
      // The metadata waits here under the upload id until the PUT brings the content.
      sessions_[session] = metadata;
    }
    std::vector<std::string> headers;
    if (now.start_location) {
      // A full address on this double, carrying the id by which `put` finds the session again.
      headers.push_back("Location: " + origin() + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + session);
    }
    reply(c, now.start_status, "OK", "", headers);
  }

  void put(int fd, Connection& c, const Request& request, const std::map<std::string, std::string>& query,
           std::string& already) {
    DriveBehaviour now;
    std::optional<nlohmann::json> metadata;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now = behaviour_;
      // The metadata is copied out, so the lock is free during the upload, however long that
      // takes.
      auto found = query.count("upload_id") ? sessions_.find(query.at("upload_id")) : sessions_.end();
      if (found != sessions_.end()) metadata = found->second;
    }
    if (!metadata) return reply(c, 404, "Not Found", error_json(404, "No such upload"));
    // Looks for the header itself, because a length of 0 could mean either an empty file or no
    // header at all.
    if (!request.header("Content-Length")) return reply(c, 411, "Length Required", error_json(411, "length"));
    switch (now.put) {
      case DriveBehaviour::Put::StopReading:
        hold(fd, now.answer_delay);  // then reads on, as a service that recovered would
        break;
      case DriveBehaviour::Put::FailMidway:
        // Of a 10 MB body 5 MB are read before the error goes out. The session is kept, so the
        // same address accepts another PUT.
        read_body(c, already, request.length / 2, nullptr);
        return reply(c, 500, "Internal Server Error", error_json(500, "Backend Error"));
      case DriveBehaviour::Put::Incomplete:
        read_body(c, already, request.length, nullptr);
        return reply(c, 308, "Resume Incomplete", "", {"Range: bytes=0-0"});
      default:
        break;
    }
    File file;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      file = describe(*metadata);
    }
    std::ofstream sink(path_of(file.id), std::ios::binary);
    // A broken upload leaves no entry in `files_`, so it is never listed. Its session survives for
    // a retry, and the partial content stays in the folder until the double is destroyed.
    if (!read_body(c, already, request.length, &sink)) return;
    // Closed before the entry is added, so that the content is flushed when a download can first
    // find it.
    sink.close();
    file.size = request.length;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      files_[file.id] = file;
      // The session ends with the upload; a second PUT to the same address gets 404.
      sessions_.erase(query.at("upload_id"));
    }
    // The file is stored by now, so a client that gives up during this wait leaves behind an
    // upload it never heard was finished.
    if (now.put == DriveBehaviour::Put::AnswerLate) hold(fd, now.answer_delay);
    reply(c, 200, "OK",
          nlohmann::json{{"id", file.id}, {"createdTime", file.created_time}, {"appProperties", file.app_properties}}
              .dump());
  }

  void media(int fd, Connection& c, const std::string& id, bool may_move) {
    auto found = file(id);
    if (!found) return reply(c, 404, "Not Found", error_json(404, "File not found: " + id));
    DriveBehaviour now;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now = behaviour_;
    }
    if (now.media == DriveBehaviour::Media::Moved && may_move) {
      // Sends the client to the address that is served without a token, so a test can see in
      // `requests` which headers it takes along.
      return reply(c, 302, "Found", "", {"Location: " + origin() + "/__moved/" + id});
    }
    // Announces the full size in each of the modes below, which is how a client can tell that a
    // cut-off body is too short.
    if (!send_all(c, head_of(200, "OK", {"Content-Type: application/octet-stream"}, found->size))) return;
    if (now.media == DriveBehaviour::Media::Silent) return hold(fd, now.silence);
    // CutOff sends the first half, rounded down: 500 bytes of a 1001-byte file.
    std::uint64_t limit = now.media == DriveBehaviour::Media::CutOff ? found->size / 2 : found->size;
    // The division rounds down and the rest makes one more piece: 1005 bytes in 10 pieces go out
    // as ten of 100 and one of 5. The buffer below caps a piece at 1 MiB, so large files take more
    // of them.
    const std::uint64_t piece_size =
        now.media == DriveBehaviour::Media::Slow ? std::max<std::uint64_t>(1, found->size / now.slow_pieces) : 1 << 20;
    std::ifstream in(path_of(id), std::ios::binary);
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, 1 << 20)));
    for (std::uint64_t sent = 0; sent < limit && !stop_;) {
      if (now.media == DriveBehaviour::Media::Slow) hold(fd, now.piece_delay);
      const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), limit - sent));
      in.read(piece.data(), want);
      if (!send_all(c, std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())))) return;
      sent += static_cast<std::uint64_t>(in.gcount());
    }
  }

  void remove(Connection& c, const std::string& id) {
    bool removed = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The erase under the lock decides between two deletes of one file: the first gets 204, the
      // other 404.
      removed = files_.erase(id) > 0;
    }
    if (!removed) return reply(c, 404, "Not Found", error_json(404, "File not found: " + id));
    std::error_code ignored;
    std::filesystem::remove(path_of(id), ignored);
    send_all(c, head_of(204, "No Content", {}, 0));
  }

  /** `mimeType = '…'`, `name = '…'` and `appProperties has { key='…' and value='…' }`, joined by "and". */
  static bool matches(const File& file, const std::string& q) {
    // The text between the next two quotes from `from` on; for "mimeType = 'a/b'" it is a/b.
    const auto quoted = [&](std::size_t from) {
      const auto open = q.find('\'', from);
      return open == std::string::npos ? std::string() : q.substr(open + 1, q.find('\'', open + 1) - open - 1);
    };
    // Each mention of a condition must hold, which gives the "and" between them. An empty `q` has
    // no conditions and matches all files.
    for (std::size_t at = 0; (at = q.find("mimeType", at)) != std::string::npos; ++at) {
      if (file.mime_type != quoted(at)) return false;
    }
    for (std::size_t at = 0; (at = q.find("appProperties has", at)) != std::string::npos; ++at) {
      const auto key = quoted(q.find("key", at));
      const auto value = quoted(q.find("value", at));
      // A file without the property fails, as does one whose value is not a text, since JSON of
      // another type does not equal a string.
      if (!file.app_properties.contains(key) || file.app_properties[key] != value) return false;
    }
    return true;
  }

  void list(Connection& c, const std::map<std::string, std::string>& query) {
    if (!query.count("spaces") || query.at("spaces") != "appDataFolder") {
      return reply(c, 400, "Bad Request", error_json(400, "Only the appDataFolder space is served"));
    }
    std::vector<File> all;
    std::size_t page_size = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The map orders files by id as text, so "file10-x_Y" comes before "file2-x_Y". Pages follow
      // that order and not the time of creation.
      for (const auto& [id, file] : files_) all.push_back(file);
      page_size = behaviour_.page_size;
    }
    const std::string q = query.count("q") ? query.at("q") : "";
    std::vector<File> hits;
    for (const auto& file : all)
      if (matches(file, q)) hits.push_back(file);
    // The page token is the index of the first file to show. With 250 hits and pages of 100 the
    // tokens are "100" and "200", and the third page has none. The hits are worked out anew for
    // each page, so files added or deleted in between shift the pages.
    const std::size_t from = query.count("pageToken") ? std::stoul(query.at("pageToken")) : 0;
    nlohmann::json out = {{"files", nlohmann::json::array()}};
    for (std::size_t i = from; i < hits.size() && i < from + page_size; ++i) out["files"].push_back(as_json(hits[i]));
    if (from + page_size < hits.size()) out["nextPageToken"] = std::to_string(from + page_size);
    reply(c, 200, "OK", out.dump());
  }

  void sign_in_page(Connection& c, const std::map<std::string, std::string>& query) {
    const auto field = [&](const char* name) { return query.count(name) ? query.at(name) : std::string(); };
    const std::string redirect = field("redirect_uri");
    // Takes a loopback redirect and an S256 challenge and nothing else. A failed check is answered
    // here and not sent to the redirect address, which has not been accepted.
    if (field("client_id") != kClientId || !redirect.starts_with("http://127.0.0.1:") ||
        field("code_challenge_method") != "S256" || field("code_challenge").empty()) {
      return reply(c, 400, "Bad Request", error_json(400, "invalid_request"));
    }
    // Encoded again because the query fields arrive decoded and the state goes back inside an
    // address.
    const std::string state = drive_text::percent_encode(field("state"));
    std::string target;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (behaviour_.deny_sign_in) {
        // There is no page to click through: the redirect itself is the user's refusal, or below
        // their consent.
        target = redirect + "/?error=access_denied&state=" + state;
      } else {
        const std::string code = "4/test-code-" + std::to_string(++counter_);
        codes_[code] = {field("code_challenge"), redirect};
        target = redirect + "/?state=" + state + "&code=" + drive_text::percent_encode(code) +
                 "&scope=" + drive_text::percent_encode(field("scope"));
      }
    }
    send_all(c, head_of(302, "Found", {"Location: " + target}, 0));
  }

  // The form is a copy of its own because looking up a missing field with [] inserts an empty one,
  // which then fails the comparisons.
  void token(Connection& c, std::map<std::string, std::string> form) {
    const auto invalid = [&](const char* error) {
      reply(c, 400, "Bad Request", nlohmann::json{{"error", error}, {"error_description", "Bad Request"}}.dump());
    };
    if (form["client_id"] != kClientId || form["client_secret"] != kClientSecret) return invalid("invalid_client");
    // Held to the end, so that checking a code and using it up are one step and two exchanges of
    // the same code cannot both succeed.
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json out = {{"token_type", "Bearer"}, {"expires_in", 3599}, {"scope", "drive.appdata"}};
    if (form["grant_type"] == "authorization_code") {
      auto found = codes_.find(form["code"]);
      // The code must be known, come with the same redirect address, and have a verifier whose
      // hash is the stored challenge. A failed attempt does not use the code up.
      if (found == codes_.end() || found->second.redirect != form["redirect_uri"] ||
          drive_text::pkce_challenge(form["code_verifier"]) != found->second.challenge) {
        return invalid("invalid_grant");
      }
      codes_.erase(found);  // a code is good once
      const std::string refresh = "1//test-refresh-" + std::to_string(++counter_);
      refresh_.insert(refresh);
      out["refresh_token"] = refresh;
    } else if (form["grant_type"] == "refresh_token") {
      // The refresh token stays valid and the answer carries no new one, so the client has to keep
      // the one it has.
      if (!refresh_.count(form["refresh_token"])) return invalid("invalid_grant");
    } else {
      return invalid("unsupported_grant_type");
    }
    out["access_token"] = new_access_token(std::chrono::seconds(3599));
    reply(c, 200, "OK", out.dump());
  }

  void revoke(Connection& c, std::map<std::string, std::string> form) {
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Both maps are tried, as the form does not say which kind of token it is. Revoking a
      // refresh token leaves access tokens already issued working until they expire.
      known = refresh_.erase(form["token"]) + access_.erase(form["token"]) > 0;
    }
    if (!known) return reply(c, 400, "Bad Request", nlohmann::json{{"error", "invalid_token"}}.dump());
    reply(c, 200, "OK", "{}");
  }

  std::filesystem::path folder_;
  // Empty when the double was made without an authority; `serve` then uses `Plain`.
  ConnectionWrapper wrap_;
  std::string scheme_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the accept loop and the waits read it without taking the mutex.
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::thread acceptor_;
  // Mutable so that const readers such as `requests` and `file` can lock it.
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<Seen> seen_;
  DriveBehaviour behaviour_;
  // One counter for files, upload sessions, codes and tokens, so a number is not used twice within
  // a double.
  int counter_ = 0;
  std::map<std::string, File> files_;
  std::map<std::string, nlohmann::json> sessions_;
  // Each access token with the time from which it is refused.
  std::map<std::string, Clock::time_point> access_;
  std::map<std::string, Pending> codes_;
  std::set<std::string> refresh_;
};

}  // namespace vondo::testing
