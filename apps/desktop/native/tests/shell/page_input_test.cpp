// What a compromised strip or HUD page can send, in real windows over the real command table: arguments
// nested past the limit or larger than it, over the ipc scheme and as script messages. Each is refused
// with its text before the shell or a command copies or prints it, and the window's next call is
// answered, so the program is still running.
#include <gtest/gtest.h>

#include <string>

#include "state.hpp"
#include "storage.hpp"
#include "tests/shell/command_pages.hpp"
#include "tests/support/temp_home.hpp"

namespace vondo::lib {
namespace {

using json = nlohmann::json;

/** The largest request the windows of these tests take: small, so that the pages need not send 256 MiB. */
constexpr std::size_t kLargest = 1024 * 1024;

/**
 * Sends ARGS (script giving the arguments' JSON text) for COMMAND over ROAD ("scheme" or "message"); the
 * page gets ["ok", reply] or ["error", text].
 */
constexpr const char* kSend = R"(
  const text = ARGS;
  if (ROAD === 'scheme') {
    const response = await fetch('ipc://localhost/' + encodeURIComponent(COMMAND), {
      method: 'POST', body: text, headers: {'content-type': 'application/json'}, cache: 'no-store',
    });
    const answer = await response.text();
    return response.ok ? ['ok', JSON.parse(answer)] : ['error', answer];
  }
  const reply = await window.webkit.messageHandlers.vondo.postMessage(JSON.stringify(COMMAND) + '\n' + text);
  return reply[0] === 'e' ? ['error', reply.slice(1)] : ['ok', JSON.parse(reply.slice(1))];)";

class PageInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::CommandPages::init_gtk(); }

  void SetUp() override {
    storage::queue_open(state_.database, nullptr);  // as start-up does: readers wait for this open
    shell::WebHost::Options options;
    options.largest_request = kLargest;
    pages_.open(state_, {"main", "strip", "toast"}, std::move(options));
  }

  json send(const std::string& label, const std::string& road, const std::string& command, const std::string& args) {
    std::string script = kSend;
    for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"ARGS", args},
                                             {"ROAD", json(road).dump()},
                                             {"COMMAND", json(command).dump()}}) {
      for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at))
        script.replace(at, placeholder.size(), value);
    }
    auto result = testing::run_script(pages_.view(label), script);
    return result.ok ? json::parse(result.value) : json::array({"script failed", result.value});
  }

  testing::TempHome home_;  // before the state: the library lives in it
  AppState state_;
  testing::CommandPages pages_;
};

TEST_F(PageInputTest, DeepOrLargeArgumentsAreRefusedOnBothRoads) {
  // A page's text, built in the page: 400000 arrays in one another, and a string of just past the limit.
  const std::string deep = "'['.repeat(400000) + ']'.repeat(400000)";
  const std::string pad = "'x'.repeat(" + std::to_string(kLargest) + ")";
  const std::string select_one = R"('{"sql": "SELECT 1 AS one", "params": []')";
  struct Case {
    const char* window;
    const char* command;
    std::string args;  // script giving the JSON text
    std::string refusal;
  };
  const Case cases[] = {
      {"strip", "database_select", R"('{"sql": "SELECT 1 AS one", "params": ' + )" + deep + " + '}'",
       "database_select received arguments that are nested deeper than 64 levels."},
      {"toast", "database_select", R"('{"sql": "SELECT 1 AS one", "params": [' + )" + deep + " + ']}'",
       "database_select received arguments that are nested deeper than 64 levels."},
      // An event the strip may send: its payload would be copied and written into every page's script.
      {"strip", "plugin:event|emit", R"('{"event": "vondo://stack", "payload": ' + )" + deep + " + '}'",
       "plugin:event|emit received arguments that are nested deeper than 64 levels."},
      {"strip", "database_select", select_one + R"( + ', "pad": "' + )" + pad + " + '\"}'",
       "database_select received a body larger than Vondo accepts."},
      {"toast", "plugin:event|emit", R"('{"event": "vondo://stack", "payload": "' + )" + pad + " + '\"}'",
       "plugin:event|emit received a body larger than Vondo accepts."},
  };
  for (const auto& c : cases) {
    for (const char* road : {"scheme", "message"}) {
      SCOPED_TRACE(std::string(c.window) + " " + c.command + " over the " + road);
      EXPECT_EQ(send(c.window, road, c.command, c.args), json::array({"error", c.refusal}));
    }
  }
  // Within the limits the same calls are answered, and every window still reads.
  for (const char* label : {"main", "strip", "toast"}) {
    for (const char* road : {"scheme", "message"}) {
      SCOPED_TRACE(std::string(label) + " over the " + road);
      EXPECT_EQ(send(label, road, "database_select", select_one + R"( + ', "pad": "' + 'x'.repeat(1000) + '"}')"),
                json::parse(R"(["ok", [{"one": 1}]])"));
      EXPECT_EQ(send(label, road, "database_select",
                     R"('{"sql": "SELECT 1 AS one", "params": [], "pad": ' + '['.repeat(61) + ']'.repeat(61) + '}')"),
                json::parse(R"(["ok", [{"one": 1}]])"));
    }
  }
}

}  // namespace
}  // namespace vondo::lib
