// The agents' host side between connection threads and real `main` and `strip` windows, whose pages
// listen to the agent events and answer through the commands as the agent server does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli_server.hpp"
#include "cli_server/dispatch.hpp"
#include "mcp_host.hpp"
#include "tests/shell/command_pages.hpp"
#include "tests/support/temp_home.hpp"

namespace vondo::mcp_host {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::pump_until;
using testing::run_script;

/** Events to the window "main" of the pages' host, as the application's own sink sends them. */
MainWindowSink sink_to(shell::WebHost& host) {
  // The returned sink is meant for a thread other than the one running the loop: it posts the
  // window work and blocks until that ran. Called on the loop's own thread, it would wait for a
  // task only that thread can run. It keeps a reference to `host`, which must outlive every copy
  // of the sink.
  return [&host](const std::string& event, const json& payload) {
    // Shared ownership, because the caller stops waiting after five seconds while the posted
    // closure may run later and still sets the promise.
    auto taken = std::make_shared<std::promise<bool>>();
    auto answer = taken->get_future();
    shell::post_to_main([&host, taken, event, payload] {
      // The result says only that the window existed when the event was emitted, not that its page
      // heard or handled it.
      const bool present = host.window("main") != nullptr;
      if (present) host.emit_to("main", event, payload);
      taken->set_value(present);
    });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return false;
    }
  };
}

/** A message handled on a thread of its own, as a connection thread does. */
class Message {
 public:
  // `std::launch::async` forces a thread. A deferred call would report `deferred` to `done()`,
  // which would then stay false. `Host` is copied, but its state pointer is not followed, so that
  // state must outlive the message. The future's destructor also waits for the call, so a test
  // that leaves early still sits out the host's time limits.
  Message(const Host& host, std::optional<json> args)
      : reply_(std::async(std::launch::async, [host, args] { return handle_mcp_message(host, args); })) {}
  // A wait of zero only asks for the state, so this can serve as a pump condition without blocking
  // the loop.
  bool done() { return reply_.wait_for(milliseconds(0)) == std::future_status::ready; }
  // Pumps before it takes the result, since the pages and the sink's posted work need this
  // thread's loop. It may be called once per message, because `get()` empties the future.
  json reply(testing::CommandPages&) {
    EXPECT_TRUE(pump_until([this] { return done(); })) << "the message was never answered";
    return reply_.get();
  }

 private:
  std::future<json> reply_;
};

// Id and session are the same for every message, so two messages in flight differ only by method
// and by the `requestId` the host adds.
json args_of(const std::string& method) {
  return json{{"agent", "claude"}, {"message", {{"id", 1}, {"method", method}}}, {"session", "s1"}};
}

class McpHostPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::CommandPages::init_gtk(); }

  void SetUp() override {
    pages_.open(state_, {"main", "strip"});
    // The listeners go in before any test sends a message, so no event is missed. `window.got`
    // keeps pairs of event name and payload in order of arrival, which the tests index as
    // `got[n][0]` and `got[n][1]`.
    ASSERT_EQ(run_script(pages_.view("main"),
                         "window.got = []; for (const e of ['mcp://message', 'mcp://close']) "
                         "__VONDO_SHELL__.listen(e, (m) => window.got.push([e, m.payload])); return true;")
                  .value,
              "true");
    // The limits are, in order, for the main window to become ready, for its answer, and for both
    // together. Two waits of 5 s could add up to 10 s, but the shared limit ends them at 8 s.
    host_ = {&state_.mcp_host, sink_to(pages_.host()), {milliseconds(5000), milliseconds(5000), milliseconds(8000)}};
  }

  /** What the main page heard, as JSON. */
  json heard() { return json::parse(run_script(pages_.view("main"), "return window.got;").value); }
  // `count` is the total since `SetUp`, not the number of new events, so a test's second event
  // needs `heard_after(2)`.
  json heard_after(std::size_t count) {
    EXPECT_TRUE(pump_until([&] { return heard().size() >= count; })) << heard().dump();
    return heard();
  }
  /** Pumps the loop for a while and says whether the message is still waiting. */
  bool still_waiting(Message& message, milliseconds pause = milliseconds(300)) {
    // The condition stays false, so the loop runs for the full pause and an answer that should not
    // have got through has time to arrive.
    pump_until([] { return false; }, pause);
    return !message.done();
  }

  // Members are destroyed in reverse order: `host_`, with its pointer to the state and its sink
  // into the pages, goes first, then the pages, then the state they were opened on.
  AppState state_;
  testing::CommandPages pages_;
  Host host_;
};

TEST_F(McpHostPagesTest, AMessageWaitsForTheMainWindowsReadyAndGetsItsAnswer) {
  Message message(host_, args_of("initialize"));
  EXPECT_TRUE(still_waiting(message));
  // The strip may not say the main window is ready.
  EXPECT_NE(pages_.call("strip", "mcp_host_ready").find("\"error\""), std::string::npos);
  // The refusal alone is not enough: this shows that the strip's call did not release the message
  // as a side effect.
  EXPECT_TRUE(still_waiting(message));
  EXPECT_EQ(heard(), json::array());

  // `call` gives the command's outcome as JSON text, here a pair of "ok" and the command's null
  // result.
  EXPECT_EQ(pages_.call("main", "mcp_host_ready"), R"(["ok",null])");
  const json got = heard_after(1);
  ASSERT_EQ(got[0][0], "mcp://message");
  const json payload = got[0][1];
  EXPECT_EQ(payload["agent"], "claude");
  EXPECT_EQ(payload["session"], "s1");
  EXPECT_EQ(payload["message"], (json{{"id", 1}, {"method", "initialize"}}));
  // The host's own number for this wait, separate from the message's JSON-RPC `id`, which is 1
  // here and which agents may repeat.
  const auto id = payload["requestId"].get<std::uint64_t>();

  // Neither the strip's answer nor one for another id reaches the waiting message.
  const std::string answer = "{requestId: " + std::to_string(id) + ", reply: {id: 1, result: {}}}";
  EXPECT_NE(pages_.call("strip", "mcp_host_reply", answer).find("\"error\""), std::string::npos);
  // An id nobody waits for is accepted and dropped, so the page sees no difference between an
  // early, late or mistaken answer.
  EXPECT_EQ(pages_.call("main", "mcp_host_reply", "{requestId: " + std::to_string(id + 100) + ", reply: 1}"),
            R"(["ok",null])");
  EXPECT_TRUE(still_waiting(message));
  EXPECT_EQ(pages_.call("main", "mcp_host_reply", answer), R"(["ok",null])");
  // The page's reply arrives unchanged under `data`; the host adds only the envelope with `ok`.
  EXPECT_EQ(message.reply(pages_), (json{{"data", {{"id", 1}, {"result", json::object()}}}, {"ok", true}}));
  // A second answer for the same id, and one with a negative id, change nothing.
  EXPECT_EQ(pages_.call("main", "mcp_host_reply", answer), R"(["ok",null])");
  EXPECT_NE(pages_.call("main", "mcp_host_reply", "{requestId: -1}").find("invalid args `requestId`"),
            std::string::npos);
}

TEST_F(McpHostPagesTest, TwoMessagesAnsweredInReverseOrderAndAnAnswerWithoutReply) {
  // Marks the state ready directly, without the page's command, so both messages are emitted at
  // once.
  state_.mcp_host.set_ready();
  Message first(host_, args_of("first"));
  // Waiting for the first event before starting the second message fixes their order in
  // `window.got`; the two threads alone would not.
  const json one = heard_after(1)[0][1];
  Message second(host_, args_of("second"));
  const json two = heard_after(2)[1][1];
  EXPECT_NE(one["requestId"], two["requestId"]);
  EXPECT_EQ(pages_.call("main", "mcp_host_reply", "{requestId: " + two["requestId"].dump() + ", reply: 'two'}"),
            R"(["ok",null])");
  EXPECT_EQ(second.reply(pages_), (json{{"data", "two"}, {"ok", true}}));
  EXPECT_TRUE(still_waiting(first, milliseconds(50)));
  // The answer has no `reply` field. It still ends the wait, and the message gets null as its
  // data.
  EXPECT_EQ(pages_.call("main", "mcp_host_reply", "{requestId: " + one["requestId"].dump() + "}"), R"(["ok",null])");
  EXPECT_EQ(first.reply(pages_), (json{{"data", nullptr}, {"ok", true}}));
}

TEST_F(McpHostPagesTest, WaitsEndWithTheirTextsAndCloseEmitsItsSession) {
  // Runs on the loop's own thread, which works because missing arguments are refused before any
  // wait or event. The host is not ready yet, so a wait would have ended in `kStillStarting`
  // instead.
  EXPECT_EQ(handle_mcp_message(host_, std::nullopt), (json{{"error", kMessageMissing}, {"ok", false}}));

  // Never ready: the short ready wait passes.
  McpHostState never_ready;
  // A state of its own that nobody marks ready, with the fixture's sink. Only the first limit is
  // cut to 300 ms, so that is the one which ends the wait.
  Host starting{&never_ready, host_.to_main, {milliseconds(300), milliseconds(5000), milliseconds(8000)}};
  Message waiting(starting, args_of("ping"));
  EXPECT_EQ(waiting.reply(pages_), (json{{"error", kStillStarting}, {"ok", false}}));

  // Ready, never answered: the shared deadline ends the wait before the answer's own limit.
  McpHostState unanswered;
  unanswered.set_ready();
  // The answer's own limit is 5 s but the shared one is 600 ms, so the wait ends after about 0.6
  // s. The bound of 3 s below tells the two apart.
  Host silent{&unanswered, host_.to_main, {milliseconds(300), milliseconds(5000), milliseconds(600)}};
  const auto started = std::chrono::steady_clock::now();
  Message ignored(silent, args_of("ping"));
  EXPECT_EQ(ignored.reply(pages_), (json{{"error", kTooSlow}, {"ok", false}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(3000));
  // Its answer, once it came, is dropped.
  const auto late = heard_after(1).back()[1]["requestId"].get<std::uint64_t>();
  EXPECT_FALSE(unanswered.answer(late, 1));

  // This sink refuses without touching the loop, so the call can run on this thread. The state is
  // ready, so the failure comes from the sink and not from the ready wait.
  Host windowless{&unanswered, [](const std::string&, const json&) { return false; }, host_.waits};
  EXPECT_EQ(handle_mcp_message(windowless, args_of("ping")), (json{{"error", kWindowUnavailable}, {"ok", false}}));

  Message close(host_, std::nullopt);  // still "MCP message missing", nothing emitted
  EXPECT_EQ(close.reply(pages_)["error"], kMessageMissing);
  // Needs its own thread: the close event goes through `sink_to`, which waits for work that only
  // this thread's loop can run.
  std::future<json> closed = std::async(std::launch::async, [&] { return handle_mcp_close(host_, json::object()); });
  EXPECT_TRUE(pump_until([&] { return closed.wait_for(milliseconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(closed.get(), (json{{"data", nullptr}, {"ok", true}}));
  // The silent host's message was the first event and the close is the second; the refused calls
  // in between emitted nothing.
  const json got = heard_after(2);
  // The arguments were an empty object, and the missing session is passed on as null rather than
  // refused.
  EXPECT_EQ(got.back(), (json::array({"mcp://close", {{"session", nullptr}}})));
}

TEST_F(McpHostPagesTest, RecordServingWritesTheStateFileForTheForwarder) {
  testing::TempHome home;
  const auto file = home.path() / ".vondo" / "mcp-state.json";
  // The sizes pin the exact bytes: `{"serving":true}` is 16 characters and `{"serving":false}` is
  // 17, so a space or a final newline would fail. The order matters too, because the last check
  // relies on false having been written last.
  for (const auto& [serving, size] : {std::pair{"true", 16u}, std::pair{"false", 17u}}) {
    SCOPED_TRACE(serving);
    EXPECT_EQ(pages_.call("main", "mcp_record_serving", std::string("{serving: ") + serving + "}"), R"(["ok",null])");
    EXPECT_EQ(std::filesystem::file_size(file), size);
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may read and
    // write the file, and enter its folder.
    EXPECT_EQ(seen.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 0777, 0700u);
  }
  EXPECT_NE(pages_.call("main", "mcp_record_serving", "{serving: 'yes'}").find("invalid args `serving`"),
            std::string::npos);
  // The strip has no say in it.
  EXPECT_NE(pages_.call("strip", "mcp_record_serving", "{serving: true}").find("\"error\""), std::string::npos);
  // Still 17 bytes, the length for false. Had the strip's call written true, the file would now
  // have 16.
  EXPECT_EQ(std::filesystem::file_size(file), 17u);
}

/** The main page as the agent server answers: fixed results for initialize and ping, null for notifications. */
constexpr const char* kAgentServerPage = R"(
window.sessionsClosed = [];
__VONDO_SHELL__.listen('mcp://close', (m) => window.sessionsClosed.push(m.payload));
__VONDO_SHELL__.listen('mcp://message', (m) => {
  const { message, requestId } = m.payload;
  let reply = null;
  if (message.method === 'initialize') {
    reply = { jsonrpc: '2.0', id: message.id, result: { protocolVersion: message.params.protocolVersion,
      capabilities: {}, serverInfo: { name: 'vondo', version: '0.0.0' } } };
  } else if (message.method === 'ping') {
    reply = { jsonrpc: '2.0', id: message.id, result: {} };
  }
  void __VONDO_SHELL__.invoke('mcp_host_reply', { requestId, reply });
});
await __VONDO_SHELL__.invoke('mcp_host_ready', {});
return true;)";

TEST_F(McpHostPagesTest, AnAgentsClientReachesTheMainWindowThroughTheForwarderAndTheEndpoint) {
  testing::TempHome home;
  cli_server::CommandParts parts;
  // The endpoint's handler gets the same `Host` the other tests call directly, so a request from
  // outside takes the same path to the main window.
  parts.mcp = host_;
  ASSERT_TRUE(cli_server::start_cli_server(state_.cli_server, home.path() / ".vondo",
                                           [parts](const cli_server::CliRequest& request) {
                                             return cli_server::handle_cli_request(parts, request);
                                           })
                  .ok());
  // The script itself calls `mcp_host_ready`, after its listeners are in place, so the test need
  // not mark the state ready.
  ASSERT_EQ(run_script(pages_.view("main"), kAgentServerPage).value, "true");

  int out[2];
  // With close-on-exec the client keeps only the copy that `dup2` puts on its standard output. No
  // stray write end survives to hold back the end of file below.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // Built before the fork: this process has other threads, so the child should do no more than
  // `dup2`, `execlp` and `_exit`.
  const std::string script = std::string(VONDO_TEST_SUPPORT_DIR) + "/agent_client.mjs";
  const pid_t client = ::fork();
  if (client == 0) {
    ::dup2(out[1], 1);
    ::execlp("node", "node", script.c_str(), VONDO_EXECUTABLE, "2", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // Zero after the wait means a normal exit with code 0; 127 is the exit code when `node` could
  // not be started.
  int status = 0;
  // The page answers on this thread's loop while the client runs.
  EXPECT_TRUE(pump_until([&] { return ::waitpid(client, &status, WNOHANG) == client; }, std::chrono::seconds(30)));
  std::string printed;
  char buffer[4096];
  // The pipe is read only once the client has ended, so everything it prints must fit the pipe's
  // buffer; a longer output would block the client until the 30 s pass.
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
    printed.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(json::parse(printed), (json{{"connected", true}, {"error", nullptr}, {"exitCode", 0}, {"pings", 2}}))
      << printed;
  // The forwarder's end of input closed its session in the main window.
  const json closed = json::parse(run_script(pages_.view("main"), "return window.sessionsClosed;").value);
  // Exactly one close for the whole run: both pings went through a single session.
  ASSERT_EQ(closed.size(), 1u) << closed.dump();
  EXPECT_EQ(closed[0]["session"].get<std::string>().size(), 32u);
  // Stopped while the pages and the temporary home still exist, since the server's handler leads
  // to both the state and the windows.
  cli_server::stop_cli_server(state_.cli_server);
}

}  // namespace
}  // namespace vondo::mcp_host
