// The LAN commands through the command table, as the main window calls them: raw bodies with headers,
// the lifecycle on the blocking pool one command at a time, and the error texts.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "shell/application.hpp"
#include "tests/sync/support.hpp"

namespace vondo::sync::testing {
namespace {

using Answer = shell::Responder::Answer;
using Headers = std::map<std::string, std::string>;

class LanCommandsTest : public ::testing::Test {
 protected:
  // The recorder's host and the fake discovery's factory go into the state before the commands are
  // registered on it, so a start dispatched by a test reaches the fakes rather than real
  // discovery.
  LanCommandsTest() {
    state_.set_host(recorder_.host());
    state_.responder_factory = discovery_.factory();
    register_commands(table_, state_);
  }

  // Dispatches one command and returns at once with a future. A test can therefore queue many
  // commands before it reads any answer, which the overlap check relies on; `call` is the waiting
  // form.
  std::future<Answer> post(const std::string& name, std::variant<json, Bytes> payload, Headers headers = {}) {
    // The promise is shared because std::promise can only be moved, while the lambda holding it
    // has to be copyable. It also keeps the promise alive after this function returns, until the
    // answer arrives. A second answer would throw, since a promise takes one value.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    shell::Responder responder([promise](Answer value) { promise->set_value(std::move(value)); });
    shell::Call call{name, "main", std::move(payload), std::move(headers)};
    EXPECT_TRUE(table_.dispatch(app_, call, responder)) << name;
    return answer;
  }
  Answer call(const std::string& name, std::variant<json, Bytes> payload, Headers headers = {}) {
    auto answer = post(name, std::move(payload), std::move(headers));
    // A command that never answers becomes an error text after 20 seconds, so the test fails on a
    // readable comparison instead of hanging.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::string("no answer");
    return answer.get();
  }
  // A rejection travels as the string alternative of the answer. The fixed text for the other
  // alternatives lets a test compare against "(no error)" to assert success.
  static std::string error_of(const Answer& answer) {
    if (const auto* text = std::get_if<std::string>(&answer)) return *text;
    return "(no error)";
  }
  // A reply that is not JSON turns into a JSON string holding the rejection, so a failed
  // comparison prints the cause.
  static json json_of(const Answer& answer) {
    if (const auto* value = std::get_if<json>(&answer)) return *value;
    return "(not JSON: " + error_of(answer) + ")";
  }

  Recorder recorder_;
  FakeDiscovery discovery_;
  P2pState state_;
  shell::Application app_{shell::ApplicationContext{}, shell::Application::Handlers{}};
  commands::CommandTable table_;
};

TEST_F(LanCommandsTest, FrameCommandsCheckTheirBodyAndHeader) {
  struct Case {
    const char* command;
    std::variant<json, Bytes> payload;
    Headers headers;
    json reply;  // a text: the rejection
  };
  // No peer is connected here, so an accepted frame answers 0. That includes a payload one byte
  // over kMaxPayload and an empty broadcast: neither is a rejection. A missing, empty or non-ASCII
  // peer id shares one text, and a JSON body is refused even when the header is good.
  const std::vector<Case> cases = {
      {"send_p2p_frame", json::object(), {{"vondo-peer-id", "B"}}, "send_p2p_frame takes a binary body"},
      {"send_p2p_frame", Bytes{1, 2}, {}, "send_p2p_frame needs a vondo-peer-id header"},
      {"send_p2p_frame", Bytes{1, 2}, {{"vondo-peer-id", ""}}, "send_p2p_frame needs a vondo-peer-id header"},
      {"send_p2p_frame", Bytes{1, 2}, {{"vondo-peer-id", "\xc3\xa9"}}, "send_p2p_frame needs a vondo-peer-id header"},
      {"send_p2p_frame", Bytes{1, 2}, {{"vondo-peer-id", "B"}}, 0},
      {"send_p2p_frame", Bytes(lan_frame::kMaxPayload + 1), {{"vondo-peer-id", "B"}}, 0},
      {"broadcast_p2p_frame", json::object(), {}, "broadcast_p2p_frame takes a binary body"},
      {"broadcast_p2p_frame", Bytes{}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.reply.dump());
    const Answer answer = call(c.command, c.payload, c.headers);
    if (c.reply.is_string())
      EXPECT_EQ(error_of(answer), c.reply.get<std::string>());
    else
      EXPECT_EQ(json_of(answer), c.reply);
  }
}

TEST_F(LanCommandsTest, LifecycleCommandsAnswerInTurn) {
  EXPECT_EQ(error_of(call("set_p2p_discovery_tag", json{{"discoveryTag", "t"}})), "p2p sync has not been started");
  // Stopping what was never started succeeds with null, unlike setting a tag, which needs a
  // running sync.
  EXPECT_EQ(json_of(call("stop_p2p_sync", json::object())), nullptr);
  const json port = json_of(call("start_p2p_sync", json{{"deviceId", "A"}, {"discoveryTag", "t"}}));
  // Later checks compare against this port, so the test ends here if the start was rejected; a
  // rejection would arrive as a JSON string.
  ASSERT_TRUE(port.is_number_unsigned()) << port;
  // Starting again while running is no error and reports the same port.
  EXPECT_EQ(json_of(call("start_p2p_sync", json{{"deviceId", "A"}, {"discoveryTag", "t"}})), port);
  EXPECT_NE(error_of(call("start_p2p_sync", json{{"deviceId", 5}, {"discoveryTag", "t"}})), "(no error)");

  // Discovery starts and shutdowns never overlap however the commands arrive.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  state_.responder_factory = [&](const DiscoveryStart&,
                                 std::shared_ptr<BrowseEvents> events) -> Result<std::unique_ptr<Responder>> {
    // fetch_add returns the count before the increment, so anything but 0 means another start is
    // still inside the factory. The yield widens that window for a competing thread.
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    --inside;
    return std::unique_ptr<Responder>(std::make_unique<FakeDiscovery::Running>(discovery_, std::move(events)));
  };
  std::vector<std::future<Answer>> answers;
  // Each round posts stop, start, then tag without waiting. Order matters: for i = 0, 1, 2 the tag
  // follows a start, but if it ran straight after the stop it would answer "p2p sync has not been
  // started" and fail the check below. The last round, i = 27 to 29, leaves sync running.
  for (int i = 0; i < 30; ++i) {
    if (i % 3 == 0) answers.push_back(post("stop_p2p_sync", json::object()));
    if (i % 3 == 1) answers.push_back(post("start_p2p_sync", json{{"deviceId", "A"}, {"discoveryTag", "u"}}));
    if (i % 3 == 2) answers.push_back(post("set_p2p_discovery_tag", json{{"discoveryTag", "v"}}));
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Answer value = answer.get();
    EXPECT_EQ(error_of(value), "(no error)");
  }
  EXPECT_FALSE(overlapped);
  // The port has survived ten stops and restarts, and a start under another device id still
  // reports it.
  EXPECT_EQ(json_of(call("start_p2p_sync", json{{"deviceId", "B"}, {"discoveryTag", "t"}})), port);
}

}  // namespace
}  // namespace vondo::sync::testing
