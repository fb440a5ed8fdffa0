// The sign-in's loopback listener as a browser and the page meet it: the redirect ends the wait with its
// raw query and closes the port, stray requests get "Not found." while the wait goes on, cancels and
// deadlines end waits, and many open waits leave the other commands answering.
#include "backup/loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <limits>

#include "backup.hpp"
#include "tests/support/command_harness.hpp"

namespace vondo::backup {
namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

/** A connected socket to the port, or -1 when nothing listens there. */
int dial(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Any failure to connect counts as nobody listening, and the socket has to be closed here
  // because the caller gets no descriptor.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Ten seconds without data end a read, so a listener that never answers fails a comparison
  // instead of hanging the test.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

/** Sends `request` (nothing when empty) and reads the whole answer. */
std::string visit(std::uint16_t port, const std::string& request) {
  const int fd = dial(port);
  if (fd < 0) return "(refused)";
  // MSG_NOSIGNAL makes a connection the listener has already closed an ordinary error; otherwise
  // SIGPIPE could end the test process.
  if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char piece[4096];
  // Reads until the listener closes the connection, which gives 0, or until the receive limit
  // gives -1. The answer's own Content-Length is not used, so stray bytes after the body would
  // show up.
  for (ssize_t n = 0; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) answer.append(piece, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Builds the complete expected answer, headers included, and the tests compare it byte for byte. A
// change to the listener's page or headers has to be made here as well. The length counts bytes,
// not characters.
std::string page(const std::string& status, const std::string& message) {
  const std::string body =
      "<!doctype html><meta charset=\"utf-8\"><title>Vondo</title><body style=\"font:16px "
      "-apple-system,system-ui,sans-serif;margin:4rem auto;max-width:28rem;text-align:center\"><p>" +
      message + "</p></body>";
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kNotFound = page("404 Not Found", "Not found.");
const std::string kConnected = page("200 OK", "Vondo is connected to Google Drive. You can close this tab.");

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override { register_drive_commands(harness_.table); }

  std::uint16_t start() {
    const auto answer = *harness_.call("oauth_loopback_start", json::object());
    EXPECT_FALSE(answer.is_error()) << answer.error();
    return answer.json().get<std::uint16_t>();
  }
  /** Starts a wait through the command table; its answer comes later. */
  std::future<testing::Answer> wait_for(std::uint16_t port, std::uint64_t timeout_secs = 60,
                                        std::optional<std::string> state = std::nullopt) {
    // std::promise can only be moved. Sharing it keeps the callback copyable and keeps the promise
    // alive after this method has returned.
    auto promise = std::make_shared<std::promise<testing::Answer>>();
    auto future = promise->get_future();
    shell::Responder responder([promise](shell::Responder::Answer value) { promise->set_value({std::move(value)}); });
    // The call is put together by hand because `harness_.call` hands back the finished answer,
    // while a wait has to stay open as the test visits the port.
    shell::Call call;
    call.command = "oauth_loopback_wait";
    call.window = "main";
    json args = {{"port", port}, {"timeoutSecs", timeout_secs}};
    // Without a state the argument is left out altogether, not sent as null.
    if (state) args["state"] = *state;
    call.payload = std::move(args);
    EXPECT_TRUE(harness_.table.dispatch(harness_.app, call, responder));
    return future;
  }
  static testing::Answer settle(std::future<testing::Answer>& pending,
                                std::chrono::seconds limit = std::chrono::seconds(15)) {
    // A late answer becomes an ordinary one with its own text, so the caller's check fails with
    // something readable. Otherwise `get()` empties the future, so settle each wait only once.
    if (pending.wait_for(limit) != std::future_status::ready) return {std::string("no answer in time")};
    return pending.get();
  }

  testing::CommandHarness harness_;
};

// Values below 10 rise to 10 and those above 900 drop to 900. The largest 64-bit value guards the
// order of steps: converted to a signed count before clamping it would become -1 and end up as 10.
TEST(LoopbackLimitTest, TheWaitIsClampedToTenToNineHundredSeconds) {
  const std::pair<std::uint64_t, long> cases[] = {
      {0, 10}, {5, 10}, {10, 10}, {11, 11}, {900, 900}, {901, 900}, {std::numeric_limits<std::uint64_t>::max(), 900}};
  for (const auto& [given, waited] : cases) EXPECT_EQ(loopback_wait_limit(given).count(), waited) << given;
}

TEST_F(LoopbackTest, TheRedirectEndsTheWaitWithItsRawQueryAndClosesThePort) {
  struct Case {
    const char* target;
    const char* query;
    std::string answer;
  };
  // A refusal by the user ends the wait just as a code does, only with another page. The third
  // case shows that the path does not matter and that percent escapes reach the caller undecoded.
  const Case cases[] = {
      {"/?state=s&code=c", "state=s&code=c", kConnected},
      {"/?error=access_denied&state=s", "error=access_denied&state=s",
       page("200 OK", "Google Drive was not connected. You can close this tab and try again in Vondo.")},
      {"/callback?state=a%2Bb%3D&code=4%2F0Ab", "state=a%2Bb%3D&code=4%2F0Ab", kConnected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::uint16_t port = start();
    auto pending = wait_for(port);
    EXPECT_EQ(visit(port, get(c.target)), c.answer);
    const auto answer = settle(pending);
    ASSERT_FALSE(answer.is_error()) << answer.error();
    EXPECT_EQ(answer.json(), c.query);
    EXPECT_EQ(visit(port, get(c.target)), "(refused)") << "the port closes after its redirect";
    // Waiting on a port that has already closed gives the same sentence as a cancel, so the page
    // needs no separate case for it.
    auto again = wait_for(port);
    EXPECT_EQ(settle(again).error(), "Google sign-in was cancelled.");
  }
}

TEST_F(LoopbackTest, StrayRequestsGetNotFoundAndTheWaitGoesOn) {
  const std::uint16_t port = start();
  // A short read limit stands in for the five seconds a silent visitor is given.
  LoopbackWait wait;
  wait.port = port;
  wait.limit = std::chrono::seconds(30);
  wait.read_limit = milliseconds(300);
  // Calls the function directly to set the read limit, which the command's arguments above do not
  // include. A future from std::async blocks in its destructor, so a failed check can hold this
  // test up until the 30 s limit.
  auto pending = std::async(std::launch::async, [wait] { return oauth_loopback_wait(wait); });
  // Each request misses in one way: no code, a parameter that merely ends in "code", no query,
  // another method, a lower-case method, no target, 16,384 bytes without a line end, and a visitor
  // who sends nothing. The last is answered only once the read limit has passed.
  for (const std::string& request : {get("/favicon.ico"), get("/?xcode=1"), get("/"),
                                     std::string("POST /?code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
                                     std::string("get /?code=c HTTP/1.1\r\n\r\n"), std::string("GET\r\n\r\n"),
                                     std::string(16'384, 'G'), std::string()}) {
    SCOPED_TRACE(request.substr(0, 40));
    EXPECT_EQ(visit(port, request), kNotFound);
    // Waiting zero milliseconds just asks whether the result is there; `timeout` means that the
    // listener is still waiting.
    EXPECT_EQ(pending.wait_for(milliseconds(0)), std::future_status::timeout) << "the wait ended on a stray";
  }
  EXPECT_EQ(visit(port, get("/?code=c&state=s")), kConnected);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto query = pending.get();
  ASSERT_TRUE(query.ok()) << query.message();
  EXPECT_EQ(*query, "code=c&state=s");
}

TEST_F(LoopbackTest, AGivenStateMustMatchExactly) {
  const std::uint16_t port = start();
  auto pending = wait_for(port, 60, "Qm9uZG8tc3RhdGUtMTIz");
  // No state, a different one, one character short and one too many. The last two would pass a
  // comparison that looked only at the shorter text's length.
  for (const char* forged : {"/?code=c", "/?state=other&code=c", "/?state=Qm9uZG8tc3RhdGUtMTI&code=c",
                             "/?state=Qm9uZG8tc3RhdGUtMTIzX&code=c"}) {
    SCOPED_TRACE(forged);
    EXPECT_EQ(visit(port, get(forged)), kNotFound);
  }
  EXPECT_EQ(visit(port, get("/?state=Qm9uZG8tc3RhdGUtMTIz&code=c")), kConnected);
  const auto answer = settle(pending);
  ASSERT_FALSE(answer.is_error()) << answer.error();
  EXPECT_EQ(answer.json(), "state=Qm9uZG8tc3RhdGUtMTIz&code=c");
}

TEST_F(LoopbackTest, ACancelEndsAWaitWithinAPoll) {
  const std::uint16_t port = start();
  auto pending = wait_for(port);
  EXPECT_EQ(visit(port, get("/favicon.ico")), kNotFound);  // the wait is running
  const auto cancelled = Clock::now();
  ASSERT_FALSE(harness_.call("oauth_loopback_cancel", {{"port", port}})->is_error());
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Measured from before the cancel is sent, so the 300 ms cover the command as well. The 5 s
  // above only keep the test from hanging.
  EXPECT_LT(Clock::now() - cancelled, milliseconds(300));
  EXPECT_EQ(pending.get().error(), "Google sign-in was cancelled.");
  EXPECT_EQ(visit(port, get("/?code=c")), "(refused)");
  // A cancel of a port that is gone does nothing.
  EXPECT_EQ(harness_.call("oauth_loopback_cancel", {{"port", port}})->json(), nullptr);
}

TEST_F(LoopbackTest, WaitsHoldNoThreadTheOtherCommandsNeed) {
  std::vector<std::uint16_t> ports;
  std::vector<std::future<testing::Answer>> waits;
  // Twenty waits stay open together. If each held a thread of a shared pool, the commands below
  // would be left without one.
  for (int i = 0; i < 20; ++i) {
    ports.push_back(start());
    waits.push_back(wait_for(ports.back()));
  }
  for (int i = 0; i < 20; ++i) {  // asynchronous commands still answer at once
    const auto began = Clock::now();
    // Needs no network and answers the same each time, so a slow reply can only come from the open
    // waits.
    EXPECT_EQ(harness_.call("cloudkit_status", {{"container", "iCloud.x"}})->json(), "unsupported");
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(2));
  }
  // Ends the waits now; otherwise each would run on to its 60 s limit.
  for (const auto port : ports) harness_.call("oauth_loopback_cancel", {{"port", port}});
  for (auto& wait : waits) EXPECT_EQ(settle(wait).error(), "Google sign-in was cancelled.");
}

TEST_F(LoopbackTest, AQuietWaitTimesOutAfterTenSecondsAndClosesThePort) {
  const std::uint16_t port = start();
  const auto began = Clock::now();
  // Zero is raised to the minimum of ten seconds, so this test takes at least that long. The clock
  // starts before the wait, which keeps the lower bound below exact.
  auto pending = wait_for(port, 0);
  // Allows more than the default 15 s, so a late timeout is reported by the checks below and not
  // as a missing answer.
  const auto answer = settle(pending, std::chrono::seconds(20));
  const auto took = Clock::now() - began;
  EXPECT_EQ(answer.error(), "Google sign-in timed out. Try again.");
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(13));
  EXPECT_EQ(visit(port, get("/?code=c")), "(refused)");
}

TEST_F(LoopbackTest, TheICloudCommandsSayICloudIsForMacOS) {
  const json save = {{"container", "iCloud.app"},
                     {"recordName", "r"},
                     {"deviceId", "d"},
                     {"createdAt", "2026-01-01T00:00:00Z"},
                     {"metadata", {{"a", 1}}}};
  auto with_name = [&](const std::string& name) {
    json args = save;
    args["name"] = name;
    return harness_.call("cloudkit_save_archive", args)->error();
  };
  // The archive name is checked before the platform, so a bad name gets its own sentence here too.
  // The next one is well formed but has no file, and the platform's sentence comes first.
  EXPECT_EQ(with_name("../x.vondo"), "Not a backup archive.");
  EXPECT_EQ(with_name(std::string(32, 'a') + ".vondo"), "iCloud backup is available only on macOS.");
  // Asking for the status is no error here, even with an empty container: the page learns
  // "unsupported" from a normal reply, while the commands that would do something fail.
  EXPECT_EQ(harness_.call("cloudkit_status", {{"container", ""}})->json(), "unsupported");
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"cloudkit_list", {{"container", "c"}}},
           {"cloudkit_delete", {{"container", "c"}, {"recordName", "r"}}},
           {"cloudkit_fetch_archive", {{"container", "c"}, {"recordName", "r"}}}}) {
    EXPECT_EQ(harness_.call(command, args)->error(), "iCloud backup is available only on macOS.") << command;
  }
  // Arguments are decoded before the platform is considered, so a missing container is reported as
  // such.
  EXPECT_TRUE(harness_.call("cloudkit_list", json::object())->error().starts_with("invalid args `container`"));
}

}  // namespace
}  // namespace vondo::backup
