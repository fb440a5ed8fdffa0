// The local endpoint's listener over real loopback connections: the descriptor file, the token check,
// the framing of request and reply lines, the size and time limits and the connection limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli_server.hpp"
#include "paths.hpp"
#include "strip.hpp"
#include "tests/cli_server/client.hpp"
#include "tests/support/temp_home.hpp"

namespace vondo::cli_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Client;
using test::exchange_line;
using test::request_line;

// Most tests here run against a listener whose handler is echo(), so a reply shows how the request
// line was read and not what a command does. The fixture starts it on a temporary home and takes
// the token from the cli.json that the start wrote, so the descriptor has to exist before any
// request can be made. Simple cases use one connection per request, while the time and connection
// limits hold Client objects open and watch the listener's state. Tests that need a stopped or
// second listener stop the fixture's own first.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type bits, leaving a value that compares with 0600 or 0700. If stat
  // fails, info is still zeroed and the result is 0, which matches neither.
  return info.st_mode & 0777;
}

json read_descriptor(const fs::path& home) {
  std::ifstream in(home / "cli.json");
  return json::parse(in);
}

/** Waits (bounded) until the condition holds. */
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

/** Answers with what reached it, so the tests see how the request was read. */
Json echo(const CliRequest& request) {
  // A request without args is echoed as the text "absent", which keeps it apart from one that
  // carries a value.
  return ok_reply(Json{{"args", request.args.value_or(Json("absent"))}, {"command", request.command}});
}

class CliServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_cli_server(state_, vondo_home(), echo).ok());
    // Only valid after the start, which writes a token to the file; a restart makes this copy
    // stale.
    token_ = read_descriptor(vondo_home())["token"].get<std::string>();
  }
  fs::path vondo_home() const { return home_.path() / ".vondo"; }
  std::uint16_t port() const { return state_.port; }

  // Declared before state_, so the folder is there first and is removed last.
  vondo::testing::TempHome home_;
  CliServerState state_;
  std::string token_;
};

TEST_F(CliServerTest, DescriptorIsPrivateAndNamesTheListener) {
  std::ifstream in(vondo_home() / "cli.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared byte for byte: the order of the fields, the indent of two blanks and the lack of a
  // final line feed are all part of the format.
  EXPECT_EQ(text, "{\n  \"protocol\": 1,\n  \"host\": \"127.0.0.1\",\n  \"port\": " + std::to_string(port()) +
                      ",\n  \"token\": \"" + token_ + "\"\n}");
  // npos means no character outside the lower-case hex digits; with the length of 64 that makes 32
  // bytes written as hex.
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_EQ(mode_of(vondo_home() / "cli.json"), 0600u);
  EXPECT_EQ(mode_of(vondo_home()), 0700u);
  EXPECT_EQ(exchange_line(port(), request_line(token_, "status")),
            R"({"data":{"args":"absent","command":"status"},"ok":true})"
            "\n");
}

TEST_F(CliServerTest, RestartDrawsANewPortAndTokenOverLooserFiles) {
  // Stopping leaves cli.json in place, which the test relies on: fs::permissions below throws for
  // a missing file.
  stop_cli_server(state_);
  // Both modes are loosened on purpose, so finding 0700 and 0600 after the restart proves that the
  // start tightens a folder and file that already exist.
  fs::permissions(vondo_home(), fs::perms(0755));
  fs::permissions(vondo_home() / "cli.json", fs::perms(0644));
  const std::string old_token = token_;

  CliServerState again;
  ASSERT_TRUE(start_cli_server(again, vondo_home(), echo).ok());
  const json descriptor = read_descriptor(vondo_home());
  EXPECT_NE(descriptor["token"], old_token);
  EXPECT_EQ(descriptor["port"], again.port);
  EXPECT_EQ(mode_of(vondo_home() / "cli.json"), 0600u);
  EXPECT_EQ(mode_of(vondo_home()), 0700u);
  // The new listener accepts only the token it wrote itself; the one from before the restart is
  // refused.
  EXPECT_EQ(json::parse(exchange_line(again.port, request_line(old_token, "status")))["error"], "unauthorized");
  EXPECT_EQ(json::parse(exchange_line(again.port, request_line(descriptor["token"], "status")))["ok"], true);
}

TEST(CliServerStartTest, ADescriptorThatIsAFolderFailsTheStart) {
  vondo::testing::TempHome home;
  const fs::path dir = home.path() / ".vondo";
  // A folder in the descriptor's place cannot be opened for writing, which fails the start after
  // its other steps could succeed.
  fs::create_directories(dir / "cli.json");
  CliServerState state;
  auto started = start_cli_server(state, dir, echo);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.message().starts_with("Unable to write CLI endpoint: ")) << started.message();
  // A failed start must not leave a listening socket behind in the state.
  EXPECT_EQ(state.listener, -1);
}

TEST_F(CliServerTest, RequestLinesAndTheirReplies) {
  std::string shorter = token_.substr(1);
  std::string off_by_one = token_;
  // Swapping between "0" and "1" ensures the last character really changes, whatever the token is;
  // all the characters before it still match.
  off_by_one.back() = off_by_one.back() == '0' ? '1' : '0';
  struct Case {
    std::string name, line, reply_prefix;
  };
  // Args may be left out or null in the object form, and both read as absent, but the array form
  // needs all three elements. Only the start of a reply is fixed, since the parser's own wording
  // may follow "invalid request: ".
  const std::vector<Case> cases{
      {"a token one byte off", request_line(off_by_one, "status"), R"({"error":"unauthorized","ok":false})"},
      {"a token one character short", request_line(shorter, "status"), R"({"error":"unauthorized","ok":false})"},
      {"no token",
       R"({"command":"status"})"
       "\n",
       R"({"error":"invalid request: missing field `token`")"},
      {"the token given twice",
       R"({"token":"x","token":")" + token_ +
           R"(","command":"status"})"
           "\n",
       R"({"error":"invalid request: duplicate field `token`")"},
      {"two objects on one line", json{{"token", token_}, {"command", "status"}}.dump() + "{}\n",
       R"({"error":"invalid request: )"},
      {"not JSON", "hello\n", R"({"error":"invalid request: )"},
      {"carriage return and line feed", json{{"token", token_}, {"command", "status"}}.dump() + "\r\n",
       R"({"data":{"args":"absent","command":"status"},"ok":true})"},
      {"leading blanks", "  \t" + request_line(token_, "status"), R"({"data":{"args":"absent")"},
      {"args null", json{{"token", token_}, {"command", "c"}, {"args", nullptr}}.dump() + "\n",
       R"({"data":{"args":"absent","command":"c"},"ok":true})"},
      {"the array form", json::array({token_, "c", {{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}}).dump() + "\n",
       R"({"data":{"args":{"a":{"y":2,"z":1},"b":1},"command":"c"},"ok":true})"},
      {"an array of two", json::array({token_, "c"}).dump() + "\n", R"({"error":"invalid request: invalid length)"},
      {"a second line is never read", request_line(token_, "first") + request_line(token_, "second"),
       R"({"data":{"args":"absent","command":"first"},"ok":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = exchange_line(port(), c.line);
    // The whole reply is printed on failure, as the prefix alone would not show what came instead.
    EXPECT_TRUE(reply.starts_with(c.reply_prefix)) << reply;
    // Exactly one line, ended by a line feed.
    EXPECT_EQ(reply.find('\n'), reply.size() - 1) << reply;
  }
}

TEST_F(CliServerTest, AShutSendingSideEndsTheRequest) {
  Client client(port());
  // No line feed is sent, so only the end of the stream can tell the endpoint that the request is
  // complete.
  client.send(json{{"token", token_}, {"command", "status"}}.dump());
  // Closes the sending direction only; the reply still comes back on the same socket.
  client.shut_sending_side();
  EXPECT_EQ(json::parse(client.read_all())["ok"], true);
}

TEST_F(CliServerTest, BytesThatAreNotUtf8CloseTheConnectionUnanswered) {
  // The line is spelled out by hand because json's dump() throws on invalid UTF-8. An empty result
  // means that not even an error line was written.
  EXPECT_EQ(exchange_line(port(), "{\"token\":\"\xff\xfe\",\"command\":\"status\"}\n"), "");
}

TEST_F(CliServerTest, TheLineLimitCountsItsLineFeed) {
  const std::string request = json{{"token", token_}, {"command", "status"}}.dump();
  // Padding, request and line feed add up to exactly kMaxRequestBytes; the blanks come first,
  // where JSON ignores them.
  const std::string at_limit = std::string(kMaxRequestBytes - request.size() - 1, ' ') + request + "\n";
  ASSERT_EQ(at_limit.size(), kMaxRequestBytes);
  EXPECT_EQ(json::parse(exchange_line(port(), at_limit))["ok"], true);

  // The same line in small pieces: the limit is on the line, not on any one read.
  {
    Client slow(port());
    // substr cuts the last piece to what is left, so the pieces add up to the same line.
    for (std::size_t at = 0; at < at_limit.size(); at += 1000) slow.send(std::string_view(at_limit).substr(at, 1000));
    EXPECT_EQ(json::parse(slow.read_all())["ok"], true);
  }
  // One more blank makes the line kMaxRequestBytes + 1 long, and the request is refused although
  // its JSON is unchanged.
  EXPECT_EQ(exchange_line(port(), " " + at_limit), R"({"error":"request too large","ok":false})"
                                                   "\n");
}

TEST_F(CliServerTest, ASilentClientIsDroppedWhileASlowOneIsServed) {
  // The 20 s limit keeps the client from giving up first, so the end it sees comes from the
  // endpoint.
  Client silent(port(), 20);
  Client slow(port(), 20);
  const std::string line = request_line(token_, "status");
  // Taken after both connections are made, when the endpoint may already be counting; the lower
  // bound below is therefore 4.5 s and not 5 s.
  const auto start = std::chrono::steady_clock::now();
  std::string silent_reply;
  std::chrono::steady_clock::duration silent_for{};
  // read_all blocks until the connection ends, so it needs its own thread while this one feeds the
  // slow client.
  std::thread reader([&] {
    silent_reply = silent.read_all();
    silent_for = std::chrono::steady_clock::now() - start;
  });
  // One byte each 4 s: every read gets a byte within its 5 s.
  for (std::size_t i = 0; i < 3; ++i) {
    slow.send(line.substr(i, 1));
    std::this_thread::sleep_for(std::chrono::seconds(4));
  }
  // The rest goes out about 12 s after the first byte, well past 5 s in total, so the limit must
  // apply to each read and not to the whole request.
  slow.send(line.substr(3));
  EXPECT_EQ(json::parse(slow.read_all())["ok"], true);
  // The thread writes silent_reply and silent_for without a lock; they may be read only after this
  // join.
  reader.join();
  EXPECT_EQ(silent_reply, "");
  // Dropped by the endpoint's 5 s, long before the client's own 20 s.
  EXPECT_GE(silent_for, std::chrono::milliseconds(4500));
  EXPECT_LT(silent_for, std::chrono::seconds(9));
}

TEST_F(CliServerTest, TheThirtyThirdConnectionIsRefusedUntilOneEnds) {
  std::vector<std::unique_ptr<Client>> held;
  for (unsigned i = 0; i < kMaxConnections; ++i) {
    // Held by pointer because a Client can be neither copied nor moved.
    held.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(held.back()->connected());
  }
  // connect() succeeds once the system has queued the connection, before the endpoint has taken
  // it, so the test waits for the count. The held clients are silent, so the steps up to the
  // refusal have to fit within the 5 s such a client is kept.
  ASSERT_TRUE(eventually([&] { return state_.connections() == kMaxConnections; }));
  EXPECT_EQ(exchange_line(port(), request_line(token_, "status")),
            R"({"error":"too many concurrent CLI connections","ok":false})"
            "\n");

  held.front()->send(request_line(token_, "status"));
  EXPECT_EQ(json::parse(held.front()->read_all())["ok"], true);
  // The client can see the end of its reply before the endpoint has lowered its count, so the free
  // place is waited for, not assumed.
  ASSERT_TRUE(eventually([&] { return state_.connections() == kMaxConnections - 1; }));
  EXPECT_EQ(json::parse(exchange_line(port(), request_line(token_, "status")))["ok"], true);
  // Closing the remaining clients ends their connections, and the count has to return to 0.
  held.clear();
  EXPECT_TRUE(eventually([&] { return state_.connections() == 0; }));
}

TEST_F(CliServerTest, TheStripRoleReachesTheEndpointAndFallsBackWithoutIt) {
  // argv needs writable characters, so these are arrays and not string literals; the list ends
  // with a null pointer.
  char program[] = "vondo";
  char strip[] = "--strip";
  char* argv[] = {program, strip, nullptr};
  EXPECT_TRUE(strip::run_strip_toggle(2, argv));
  // A stale descriptor (the endpoint is gone) or none: the role declines, and the launch hands over.
  stop_cli_server(state_);
  // cli.json still names the old port here, but nothing listens on it any more.
  EXPECT_FALSE(strip::run_strip_toggle(2, argv));
  fs::remove(vondo_home() / "cli.json");
  EXPECT_FALSE(strip::run_strip_toggle(2, argv));
}

TEST(CliRequestTest, TokensMatchOnlyWhenEqual) {
  EXPECT_TRUE(tokens_match("abc", "abc"));
  EXPECT_FALSE(tokens_match("abd", "abc"));
  // A proper prefix of the expected token is no match, and neither is an empty one.
  EXPECT_FALSE(tokens_match("ab", "abc"));
  EXPECT_FALSE(tokens_match("", "abc"));
}

}  // namespace
}  // namespace vondo::cli_server
