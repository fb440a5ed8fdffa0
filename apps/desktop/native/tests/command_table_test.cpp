/*
 * Checks how a command table finds a command by name, decodes its arguments and answers, by
 * sending calls through a harness. The fixture registers small bodies that echo what they decoded,
 * so a reply shows what became of a JSON argument, a header or a binary body. An empty optional
 * from a call means the table found no command to run; otherwise the answer holds a reply or an
 * error text. One test adds the program's own command groups, whose bodies share the harness's
 * state, so changing that state between calls changes their answers.
 */
#include <gtest/gtest.h>

#include "capture.hpp"
#include "commands.hpp"
#include "diagnostics.hpp"
#include "os_integration.hpp"
#include "platform.hpp"
#include "support/command_harness.hpp"
#include "windows.hpp"

namespace vondo::commands {
namespace {

using json = nlohmann::json;

// GoogleTest builds a new fixture for each test, so commands a test adds to the table do not reach
// the next one.
class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& table = harness.table;
    table.add("copy_text", Mode::Inline, [](CommandContext& c) -> Result<Reply> {
      auto text = arg<std::string>(c, "text");
      if (!text.ok()) return text.error();
      auto html = optional_arg<std::string>(c, "html");
      if (!html.ok()) return html.error();
      return Reply(json{{"text", *text}, {"html", html->value_or("<none>")}});
    });
    table.add("take_capture_bytes", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
      auto ticket = arg<std::uint64_t>(c, "ticket");
      if (!ticket.ok()) return ticket.error();
      // The ticket is decoded as 64 bits but cut to its low byte here: 7 comes back as 7, while
      // 256 would come back as 0.
      return Reply(shell::Bytes{1, 2, static_cast<std::uint8_t>(*ticket)});
    });
    table.add("blob_put", Mode::Async, [](CommandContext& c) -> Result<Reply> {
      // The body is checked before the header, so a call with JSON arguments fails on its payload
      // kind and the header is not looked at.
      auto body = binary_body(c);
      if (!body.ok()) return body.error();
      auto id = required_header(c, "vondo-blob-id");
      if (!id.ok()) return id.error();
      return Reply(json{{"size", (*body)->size()}, {"id", *id}});
    });
    table.add("set_capture_paused", Mode::Sync, [](CommandContext& c) -> Result<Reply> {
      auto minutes = optional_arg<std::uint32_t>(c, "minutes");
      if (!minutes.ok()) return minutes.error();
      // The first star opens the Result and the second the optional. Both branches are wrapped in
      // json because the conditional needs one common type.
      return Reply(json(minutes->has_value() ? json(**minutes) : json(nullptr)));
    });
    table.add("panicking_cmd", Mode::Async, [](CommandContext&) -> Result<Reply> { throw std::runtime_error("boom"); });
  }
  testing::CommandHarness harness;
};

TEST_F(CommandTableTest, NamesAreExactAndBounded) {
  EXPECT_FALSE(harness.call("Copy_text", json::object()).has_value());
  EXPECT_FALSE(harness.call("copy_tex", json::object()).has_value());
  // These names are 7 and 31 bytes long, and calls to them find nothing even after add. The 8-byte
  // blob_put is answered in other tests, so 8 is the shortest length that works.
  harness.table.add("seven_b", Mode::Sync, [](CommandContext&) { return null_reply(); });
  harness.table.add("thirty_one_bytes_long_command_x", Mode::Sync, [](CommandContext&) { return null_reply(); });
  EXPECT_FALSE(harness.call("seven_b", json::object()).has_value());
  EXPECT_FALSE(harness.call("thirty_one_bytes_long_command_x", json::object()).has_value());
}

TEST_F(CommandTableTest, ANameRegisteredTwiceKeepsItsFirstBodyAndIsListed) {
  EXPECT_EQ(harness.table.duplicates(), std::vector<std::string>{});
  // Adding the name twice more still lists it only once among the duplicates.
  for (int i = 0; i < 2; ++i) {
    harness.table.add("copy_text", Mode::Sync, [](CommandContext&) -> Result<Reply> { return Reply(json("second")); });
  }
  EXPECT_EQ(harness.call("copy_text", {{"text", "hi"}})->json(), (json{{"text", "hi"}, {"html", "<none>"}}));
  // The later adds asked for Sync, so Inline shows that the first mode is kept along with the
  // first body.
  EXPECT_EQ(harness.table.mode_of("copy_text"), Mode::Inline);
  EXPECT_EQ(harness.table.duplicates(), std::vector<std::string>{"copy_text"});
}

TEST_F(CommandTableTest, ArgumentErrors) {
  struct Case {
    const char* command;
    json args;
    const char* expected;
  };
  // The texts are compared whole, so their wording is part of the contract. A number of the right
  // kind but out of range is an "invalid value" (-1 for u64, or 4294967296, one past the largest
  // u32), while a wrong kind, such as 1.5 for u64, is an "invalid type".
  const std::vector<Case> cases = {
      {"copy_text", json::object(),
       "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
      {"copy_text",
       {{"text", 5}},
       "invalid args `text` for command `copy_text`: invalid type: integer `5`, expected a string"},
      {"take_capture_bytes",
       {{"ticket", -1}},
       "invalid args `ticket` for command `take_capture_bytes`: invalid value: integer `-1`, expected u64"},
      {"take_capture_bytes",
       {{"ticket", 1.5}},
       "invalid args `ticket` for command `take_capture_bytes`: invalid type: floating point `1.5`, expected u64"},
      {"set_capture_paused",
       {{"minutes", 4294967296ULL}},
       "invalid args `minutes` for command `set_capture_paused`: invalid value: integer `4294967296`, expected u32"},
      {"blob_put", {{"id", "x"}}, "blob_put takes a binary body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = harness.call(c.command, c.args);
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->is_error());
    EXPECT_EQ(answer->error(), c.expected);
  }
}

TEST_F(CommandTableTest, RepliesAndOptionalArguments) {
  auto copied = harness.call("copy_text", {{"text", "hi"}, {"html", nullptr}});
  ASSERT_FALSE(copied->is_error()) << copied->error();
  EXPECT_EQ(copied->json(), (json{{"text", "hi"}, {"html", "<none>"}}));
  EXPECT_EQ(harness.call("set_capture_paused", json::object())->json(), json(nullptr));
  EXPECT_EQ(harness.call("take_capture_bytes", {{"ticket", 7}})->bytes(), (shell::Bytes{1, 2, 7}));
}

TEST_F(CommandTableTest, BinaryBodiesAndHeaders) {
  auto stored = harness.call_bytes("blob_put", {1, 2, 3}, {{"vondo-blob-id", "abc"}});
  ASSERT_FALSE(stored->is_error()) << stored->error();
  EXPECT_EQ(stored->json(), (json{{"size", 3}, {"id", "abc"}}));
  EXPECT_EQ(harness.call_bytes("blob_put", {1})->error(), "blob_put needs a vondo-blob-id header");
  // A header value with a line break is treated as if the header were absent, hence the same
  // message as in the call without headers.
  EXPECT_EQ(harness.call_bytes("blob_put", {1}, {{"vondo-blob-id", "a\nb"}})->error(),
            "blob_put needs a vondo-blob-id header");
  // With a bytes payload there are no keys to look up, so the error names the payload kind instead
  // of reporting a missing key.
  EXPECT_EQ(harness.call_bytes("copy_text", {1})->error(),
            "invalid args `text` for command `copy_text`: command copy_text expected a value for key text but the IPC "
            "call used a bytes payload");
}

TEST_F(CommandTableTest, AThrowingBodyIsAnsweredOnce) {
  auto answer = harness.call("panicking_cmd", json::object());
  ASSERT_TRUE(answer->is_error());
  // The exception's own text, "boom", does not reach the caller; the answer names only the
  // command.
  EXPECT_EQ(answer->error(), "panicking_cmd failed unexpectedly");
}

TEST_F(CommandTableTest, ShellCommandsAnswer) {
  AppState& state = harness.state;
  windows::register_commands(harness.table, state.presentation);
  diagnostics::register_commands(harness.table);
  os_integration::register_commands(harness.table, state.os_integration);
  platform::register_commands(harness.table);
  capture::register_commands(harness.table, state.capture, state.clipboard, state.presentation, state.strip);
  EXPECT_EQ(harness.call("publish_handoff", {{"id", "x"}, {"kind", "clip"}})->json(), json(false));
  EXPECT_EQ(harness.call("paste_target_app", json::object())->json(), json(nullptr));
  // The answer for the strip window follows strip_visible in the shared state, which starts out
  // false; setting it by hand below turns the same call's answer to true.
  EXPECT_EQ(harness.call("window_presented", json::object(), "strip")->json(), json(false));
  state.presentation.strip_visible = true;
  EXPECT_EQ(harness.call("window_presented", json::object(), "strip")->json(), json(true));
  harness.call("record_support_line", {{"line", "front-end failed"}});
  // Only the last line is compared, so lines logged earlier do not matter.
  EXPECT_EQ(harness.call("support_log_lines", json::object())->json().back(), "front-end failed");
  EXPECT_EQ(harness.call("open_library", {{"target", 3}})->error(),
            "invalid args `target` for command `open_library`: invalid type: 3, expected struct LibraryTarget");
  // A target may also come as an array, but it must have all 3 elements; this one has 2 and fails
  // on its length, where the bare 3 above fails on its type.
  EXPECT_EQ(harness.call("open_library", {{"target", json::array({"c1", true})}})->error(),
            "invalid args `target` for command `open_library`: invalid length 2, expected struct LibraryTarget with 3 "
            "elements");
  // Queued straight into the shared state, under its lock, to stand in for an activation that
  // arrived earlier. The first take returns it and empties the queue, so the second gets an empty
  // array rather than null.
  state.os_integration.pending_activations.lock().value()->push_back("vondo://v1/view/latest");
  EXPECT_EQ(harness.call("take_pending_activations", json::object())->json(), json::array({"vondo://v1/view/latest"}));
  EXPECT_EQ(harness.call("take_pending_activations", json::object())->json(), json::array());
}

TEST(LibraryTargetTest, WritesEveryKeyInOrder) {
  windows::LibraryTarget target;
  target.search = true;
  // Fields left unset are written as null instead of being left out.
  EXPECT_EQ(target.to_json().dump(), R"({"collectionId":null,"search":true,"stack":null})");
}

}  // namespace
}  // namespace vondo::commands
