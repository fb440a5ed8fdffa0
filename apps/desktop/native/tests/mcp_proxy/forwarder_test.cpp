// The agent forwarder and the strip toggle against a stand-in endpoint: the real executable over pipes
// where the default waits serve, the forwarder in this process where a test needs shorter ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp_proxy.hpp"
#include "strip.hpp"
#include "tests/mcp_proxy/fake_endpoint.hpp"
#include "tests/support/temp_home.hpp"

namespace vondo::mcp_proxy {
namespace {

using nlohmann::json;
using test::FakeEndpoint;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// `status` is the exit code, or -1 when a signal ended the program, as after the deadline.
struct Ran {
  std::string out;
  std::string err;
  int status = -1;
};

/**
 * Runs the executable with `args`, `input` on its standard input, until it ends (at most 20 s). With
 * `reader_gone` nobody reads its standard output.
 */
Ran run_program(const std::vector<std::string>& args, const std::string& input, const fs::path& scratch,
                bool reader_gone = false) {
  int in[2], out[2];
  // Without close-on-exec the child would inherit the write end of its own input and wait for an
  // end that cannot come. The copies made by `dup2` do not carry the flag and survive the exec.
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const fs::path err_file = scratch / "stderr.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // Standard error goes to a file, so only one pipe has to be drained and a talkative child
    // cannot block on the other.
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(VONDO_EXECUTABLE)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Closed before any input is sent, so the child's very first answer already finds no reader.
  if (reader_gone) ::close(out[0]);
  // The whole input is written before any output is read, so it must fit the pipe's buffer.
  // Closing the write end afterwards is what ends the child's input.
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  Ran ran;
  // One deadline covers both reading the output and waiting for the exit, which keeps the total at
  // about 20 s.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  while (!reader_gone && Clock::now() < deadline) {
    pollfd entry{out[0], POLLIN, 0};
    // The short poll returns to the loop's condition, so a child that prints nothing cannot hold
    // the test past the deadline.
    if (::poll(&entry, 1, 100) <= 0) continue;
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    // Zero means that every write end is closed, normally because the child ended.
    if (got <= 0) break;
    ran.out.append(buffer, static_cast<std::size_t>(got));
  }
  if (!reader_gone) ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (Clock::now() >= deadline) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read after the child was reaped, when all it wrote is in the file.
  std::ifstream err(err_file);
  std::stringstream text;
  text << err.rdbuf();
  ran.err = text.str();
  return ran;
}

// A line that is not JSON throws and fails the test, so stray text on standard output cannot go
// unnoticed.
std::vector<json> lines_of(const std::string& text) {
  std::vector<json> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
  return out;
}

json not_serving_error(const json& id) { return rpc_error(id, -32000, kNotServing); }

class ForwarderTest : public ::testing::Test {
 protected:
  // Each test gets a new home, so a cli.json or mcp-state.json written by one is not seen by the
  // next.
  testing::TempHome home_;
};

TEST_F(ForwarderTest, ForwardsEachMessageAsItsAgentAndClosesItsSessionAtTheEnd) {
  struct Case {
    std::vector<std::string> args;
    std::string agent;
  };
  // A name with an uppercase letter or an underscore, or one of 33 characters, becomes "other",
  // while 32 characters still pass. With several `--agent` options the last valid one counts:
  // "BAD" leaves "claude" in place, "codex" replaces it.
  const std::vector<Case> cases{
      {{"mcp", "--agent", "claude"}, "claude"},
      {{"mcp", "--agent", "Claude"}, "other"},
      {{"mcp", "--agent", "my_agent"}, "other"},
      {{"mcp", "--agent", std::string(33, 'a')}, "other"},
      {{"mcp", "--agent", std::string(32, 'a')}, std::string(32, 'a')},
      {{"mcp", "--agent"}, "other"},
      {{"mcp", "--agent", "claude", "--agent", "BAD"}, "claude"},
      {{"mcp", "--agent", "claude", "--agent", "codex"}, "codex"},
      {{"mcp", "--verbose"}, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Every case has its own endpoint on a new port, whose constructor overwrites the cli.json of
    // the case before.
    FakeEndpoint endpoint(home_.path(), [](const json& request) -> std::optional<std::string> {
      if (request["command"] == "mcp.close") return FakeEndpoint::ok(nullptr);
      return FakeEndpoint::ok(
          json{{"id", request["args"]["message"]["id"]}, {"jsonrpc", "2.0"}, {"result", json::object()}});
    });
    // The line ends in a carriage return and a newline; neither reaches the message, and the
    // answer ends in a plain newline.
    const Ran ran = run_program(c.args, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\r\n", home_.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    const auto requests = endpoint.requests();
    // One message and one close, in that order. The close is sent because the input ended, not
    // because the agent asked for it.
    ASSERT_EQ(requests.size(), 2u);
    const json& message = requests[0];
    EXPECT_EQ(message["command"], "mcp.message");
    EXPECT_EQ(message["token"], FakeEndpoint::kToken);
    EXPECT_EQ(message["args"]["agent"], c.agent);
    EXPECT_EQ(message["args"]["message"], (json{{"id", 7}, {"jsonrpc", "2.0"}, {"method", "ping"}}));
    const std::string session = message["args"]["session"];
    EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{32}"))) << session;
    // Compares the whole request, so the close carries the message's session and no further
    // argument, such as the agent.
    EXPECT_EQ(requests[1],
              (json{{"args", {{"session", session}}}, {"command", "mcp.close"}, {"token", FakeEndpoint::kToken}}));
  }
}

TEST_F(ForwarderTest, LinesThatAreNoMessageAndTheEndpointsRefusalsBecomeTheirErrors) {
  // Each message says by its method what the endpoint answers.
  FakeEndpoint endpoint(home_.path(), [](const json& request) -> std::optional<std::string> {
    const json& message = request["args"]["message"];
    // `value` throws on anything but an object, and the text and the number below arrive here as
    // messages too. They get an empty method and so the last refusal.
    const std::string method = message.is_object() ? message.value("method", "") : "";
    if (method == "old") return FakeEndpoint::error("unsupported command");
    if (method == "big") return FakeEndpoint::error("request too large");
    // Broken off in mid-object and without a newline, which the forwarder reports as unreadable.
    // The next case is a complete refusal that lacks its error text.
    if (method == "cut") return std::string("{\"data\":{\"id\":");
    if (method == "bare") return std::string("{\"ok\":false}\n");
    if (method == "notice") return FakeEndpoint::ok(nullptr);
    return FakeEndpoint::error("unauthorized");
  });
  // Blank lines are skipped, and the lone brace and the array are answered without asking the
  // endpoint. The text and the number are forwarded although they are no objects. A null id still
  // counts as an id, so that message gets its refusal on standard output.
  const std::string input =
      "\n   \n{\n[{\"id\":1}]\n\"a text\"\n42\n"
      "{\"id\":1,\"method\":\"old\"}\n{\"id\":\"two\",\"method\":\"big\"}\n{\"id\":3,\"method\":\"cut\"}\n"
      "{\"id\":4,\"method\":\"bare\"}\n{\"id\":null,\"method\":\"x\"}\n{\"method\":\"notice\"}\n";
  const Ran ran = run_program({"mcp"}, input, home_.path());
  EXPECT_EQ(ran.status, 0);
  // Seven answers, in the order of the input. The text, the number and the notice add none: the
  // first two have no id to answer to, and the notice succeeded with null.
  const std::vector<json> expected{
      rpc_error(nullptr, -32700, "parse error"),  rpc_error(nullptr, -32600, "batched requests are not supported"),
      rpc_error(1, -32000, kCannotServe),         rpc_error("two", -32000, kTooLarge),
      rpc_error(3, -32000, kUnreadable),          rpc_error(4, -32000, kRefusedBare),
      rpc_error(nullptr, -32000, "unauthorized"),
  };
  EXPECT_EQ(lines_of(ran.out), expected) << ran.out;
  // The text and the number went as messages without an id: their refusal is on standard error only.
  const auto requests = endpoint.requests();
  // The first request recorded is the text, which shows that the blank, broken and batched lines
  // before it were not sent.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0]["args"]["message"], "a text");
  EXPECT_EQ(requests[1]["args"]["message"], 42);
  EXPECT_NE(ran.err.find("vondo mcp: unauthorized\n"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("vondo mcp: " + std::string(kCannotServe) + "\n"), std::string::npos) << ran.err;
}

TEST_F(ForwarderTest, InputThatIsNotUtf8EndsTheForwarderWithoutClosingItsSession) {
  FakeEndpoint endpoint(home_.path(), [](const json&) { return FakeEndpoint::ok(nullptr); });
  // The bytes 0xff and 0xfe occur in no UTF-8 text. The message before them is forwarded; the one
  // after them is not, although it is valid itself.
  const Ran ran = run_program({"mcp"}, "{\"method\":\"a\"}\n\xff\xfe\n{\"method\":\"b\"}\n", home_.path());
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "");
  // A single request also means that no `mcp.close` was sent, unlike when the input ends normally.
  ASSERT_EQ(endpoint.requests().size(), 1u);
  EXPECT_EQ(endpoint.requests()[0]["args"]["message"]["method"], "a");
  EXPECT_NE(ran.err.find("vondo mcp: "), std::string::npos);
}

TEST_F(ForwarderTest, NotServingAgentsStartsNothingAndAnswersEveryRequest) {
  fs::create_directories(home_.path() / ".vondo");
  // The state says that agents are not served, and no cli.json exists. The forwarder must then
  // answer by itself instead of starting the application.
  std::ofstream(home_.path() / ".vondo" / "mcp-state.json") << R"({"serving":false})";
  const fs::path record = home_.path() / "started.txt";
  const fs::path fake = home_.path() / "fake-vondo";
  // Stands in for the application through APPIMAGE and leaves a file behind if it is run, so the
  // missing file proves that nothing was started.
  std::ofstream(fake) << "#!/bin/sh\necho started >> '" << record.string() << "'\n";
  fs::permissions(fake, fs::perms::owner_all);
  ::setenv("APPIMAGE", fake.c_str(), 1);
  const Ran ran = run_program({"mcp"}, "{\"id\":1,\"method\":\"a\"}\n{\"id\":2,\"method\":\"b\"}\n", home_.path());
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(lines_of(ran.out), (std::vector<json>{not_serving_error(1), not_serving_error(2)}));
  EXPECT_FALSE(fs::exists(record));

  // With nothing at all to reach, the end of input still ends the forwarder with status 0.
  const Ran empty = run_program({"mcp"}, "", home_.path());
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");

  // Nobody reads the answers: the first one fails, which ends the forwarder, still with status 0.
  const Ran unread = run_program({"mcp"}, "{\"id\":1}\n{\"id\":2}\n", home_.path(), true);
  EXPECT_EQ(unread.status, 0);
  EXPECT_EQ(std::count(unread.err.begin(), unread.err.end(), '\n'), 2) << unread.err;  // one refusal, one write failure
}

TEST_F(ForwarderTest, AStartedApplicationThatNeverAnswersIsReportedOnceTheWaitPasses) {
  // The state file is missing: the forwarder starts APPIMAGE, which records how it was started.
  const fs::path folder = home_.path() / "apps";
  fs::create_directories(folder);
  const fs::path record = home_.path() / "started.txt";
  const fs::path fake = folder / "fake-vondo";
  // Records its arguments, process id, process group and working directory. It writes to a side
  // file and then renames it, so the test, which polls for the final name, cannot read a
  // half-written line.
  std::ofstream(fake) << "#!/bin/sh\necho \"$* $$ $(ps -o pgid= -p $$ | tr -d ' ') $(pwd)\" > '" << record.string()
                      << ".part' && mv '" << record.string() << ".part' '" << record.string() << "'\n";
  fs::permissions(fake, fs::perms::owner_all);
  ::setenv("APPIMAGE", fake.c_str(), 1);
  // Runs in this process because the executable offers the test no shorter start limit; here it is
  // cut to one second.
  Forwarder forwarder{.agent = "other", .session = std::string(32, 'a'), .limits = {}};
  forwarder.limits.start = std::chrono::milliseconds(1000);
  // 25 is the length of the line with its newline, without the terminating zero, which would
  // otherwise be read as input. The stream is opened for reading only, so the literal behind the
  // cast is not written to.
  std::FILE* in = ::fmemopen(const_cast<char*>("{\"id\":9,\"method\":\"ping\"}\n"), 25, "r");
  char* written = nullptr;
  std::size_t size = 0;
  // `written` and `size` are set only when the stream is flushed or closed, so they are read after
  // `fclose`. The buffer then belongs to the test, which frees it.
  std::FILE* out = ::open_memstream(&written, &size);
  std::FILE* err = std::tmpfile();
  const auto started = Clock::now();
  forward(forwarder, in, out, err);
  const auto took = Clock::now() - started;
  ::unsetenv("APPIMAGE");
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(std::string(written, size), rpc_error(9, -32000, kStartedTooSlow).dump() + "\n");
  std::free(written);
  // The lower bound shows that the forwarder did wait for the application it started; the upper
  // one, that the shortened limit was used.
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  // The started program runs independently of the forwarder and may finish later, so its record is
  // given up to 5 s (100 times 50 ms).
  for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream seen(record);
  std::string marker, pid, group, directory;
  seen >> marker >> pid >> group >> directory;
  EXPECT_EQ(marker, "--started-by-agent");
  // A process whose id equals its group id leads that group, so a signal sent to the agent's group
  // does not reach it.
  EXPECT_EQ(pid, group) << "the started program is not in a process group of its own";
  EXPECT_EQ(directory, folder.string());
}

TEST_F(ForwarderTest, AReplyPastItsTimeLimitAndADescriptorWithATextPort) {
  {
    // Accepts and reads the request but holds the connection, so the time limit of the reply is
    // tested and not that of the connect.
    FakeEndpoint silent(home_.path(), [](const json&) { return std::nullopt; });
    const auto started = Clock::now();
    const auto outcome = bridge_call("mcp.message", json::object(), std::chrono::milliseconds(300));
    ASSERT_TRUE(std::holds_alternative<BridgeError>(outcome));
    EXPECT_EQ(std::get<BridgeError>(outcome).text, kTooSlow);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  }
  // The port is a text instead of a number. The call must report that there is nothing to reach,
  // not convert "4000" and try it.
  std::ofstream(home_.path() / ".vondo" / "cli.json") << R"({"port":"4000","token":"x"})";
  const auto outcome = bridge_call("status", nullptr, std::chrono::milliseconds(300));
  ASSERT_TRUE(std::holds_alternative<BridgeError>(outcome));
  EXPECT_EQ(std::get<BridgeError>(outcome).kind, BridgeError::Kind::Unreachable);
}

/** A loopback port whose accept queue is full: a connect there is never answered. */
class FullListener {
 public:
  FullListener() {
    // A backlog of 0 leaves room for hardly any waiting connection, and nothing here calls
    // `accept`, so the queue does not empty.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Fill the queue: these connections complete, the next ones wait for an answer that never comes.
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because the connects beyond the queue's room do not complete and would hang
      // the constructor.
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      clients_.push_back(client);
    }
    // Gives the handshakes that can complete the time to do so, so the queue is full before a test
    // connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FullListener() {
    // The clients stay open until here, so the queue remains full for the listener's whole life.
    for (int client : clients_) ::close(client);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> clients_;
};

TEST_F(ForwarderTest, TheStripToggleGivesUpOnAnUnansweredConnectAndOnASilentEndpoint) {
  // Writable arrays, since `argv` holds plain `char*`; a string literal would not convert.
  char program[] = "vondo";
  char strip[] = "--strip";
  char* argv[] = {program, strip, nullptr};
  {
    FullListener full;
    fs::create_directories(home_.path() / ".vondo");
    // `FullListener` writes no descriptor itself, so the test points cli.json at its port.
    std::ofstream(home_.path() / ".vondo" / "cli.json") << json{{"port", full.port()}, {"token", "t"}}.dump();
    const auto started = Clock::now();
    EXPECT_FALSE(strip::run_strip_toggle(2, argv));
    const auto took = Clock::now() - started;
    // The toggle has to wait at least 0.7 s before it gives up on the connect, yet stay well below
    // the 5 s or so that it grants a connected endpoint.
    EXPECT_GE(took, std::chrono::milliseconds(700));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
  }
  // Overwrites cli.json with its own port and token. Here the connect succeeds, so the longer wait
  // for a reply is what runs out.
  FakeEndpoint silent(home_.path(), [](const json&) { return std::nullopt; });
  const auto started = Clock::now();
  EXPECT_FALSE(strip::run_strip_toggle(2, argv));
  const auto took = Clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(7000));
  // One request only: after the silence the toggle gives up and does not send a second, which
  // could toggle the strip twice.
  ASSERT_EQ(silent.requests().size(), 1u);
  EXPECT_EQ(silent.requests()[0],
            (json{{"args", json::object()}, {"command", "strip.toggle"}, {"token", FakeEndpoint::kToken}}));
}

}  // namespace
}  // namespace vondo::mcp_proxy
