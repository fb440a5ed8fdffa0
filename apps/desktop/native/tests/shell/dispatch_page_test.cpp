// The real command table called from a page in a real window, as the front end calls it.
#include <gtest/gtest.h>

#include "command_pages.hpp"

namespace vondo::lib {
namespace {

// Calls commands by script from real main and toast windows and compares the JSON text the page
// gets back, ["ok", reply] or ["error", text]. GTK is initialised once for the suite, while each
// test opens its own windows over its own AppState. A call thus passes through the page's bridge,
// the window's permissions and the command table before its result is compared.
class DispatchPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::CommandPages::init_gtk(); }
  void SetUp() override { pages_.open(state_, {"main", "toast"}); }

  std::string call(const std::string& label, const std::string& command, const std::string& args = "{}") {
    return pages_.call(label, command, args);
  }

  // Declared before pages_ and so destroyed after it, because the commands are registered on this
  // state.
  AppState state_;
  testing::CommandPages pages_;
};

TEST_F(DispatchPageTest, RepliesAndErrorTextsReachThePage) {
  EXPECT_EQ(
      call("main", "record_support_line"),
      R"(["error","invalid args `line` for command `record_support_line`: command record_support_line missing required key line"])");
  // A byte array as the argument travels as a binary body, which has no keys to look up, so the
  // error text differs from that for a missing key.
  EXPECT_EQ(
      call("main", "record_support_line", "new Uint8Array([1,2])"),
      R"(["error","invalid args `line` for command `record_support_line`: command record_support_line expected a value for key line but the IPC call used a bytes payload"])");
  EXPECT_EQ(call("main", "record_support_line", "{line: 'page failed'}"), R"(["ok",null])");
  // Reads back the line recorded by the call before, so the order of these two matters.
  EXPECT_EQ(call("main", "support_log_lines"), R"(["ok",["page failed"]])");
  EXPECT_EQ(call("main", "quit_ap"), R"(["error","Command quit_ap not found"])");  // 7 bytes
  EXPECT_EQ(call("main", "open_accessibility_settings"), R"(["ok",null])");
  EXPECT_EQ(call("main", "windows_shell_capabilities_xyz1"),
            R"(["error","Command windows_shell_capabilities_xyz1 not found"])");  // 31 bytes
  EXPECT_EQ(call("main", "WINDOW_PRESENTED"), R"(["error","Command WINDOW_PRESENTED not found"])");
  EXPECT_EQ(call("main", "lan_firewall_blocked"), R"(["ok",[]])");
  EXPECT_EQ(call("main", "blob_put", "{id: 'x'}"), R"(["error","blob_put takes a binary body"])");
  // Nine characters cover ["error", and no more: the id must be refused, but the wording is left
  // open.
  EXPECT_EQ(call("main", "blob_has", "{id: '../../etc/passwd'}").substr(0, 9), R"(["error",)");
}

TEST_F(DispatchPageTest, WindowsAreLimitedToTheirCommands) {
  EXPECT_EQ(call("toast", "window_presented"), R"(["ok",false])");
  // The main window can call this command, so the refusal comes from the toast's permissions and
  // not from a missing command.
  EXPECT_EQ(call("toast", "support_log_lines"), R"(["error","Command support_log_lines not allowed by ACL"])");
  EXPECT_EQ(call("toast", "quit_app"), R"(["error","Command quit_app not allowed by ACL"])");
}

}  // namespace
}  // namespace vondo::lib
