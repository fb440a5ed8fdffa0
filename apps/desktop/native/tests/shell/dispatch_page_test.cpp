// The real command table called from a page in a real window, as the front end calls it.
#include <gtest/gtest.h>

#include "lib/registry.hpp"
#include "manifest/manifest.hpp"
#include "shell/main_loop.hpp"
#include "shell/web_host.hpp"
#include "state.hpp"
#include "web_support.hpp"

namespace vondo::lib {
namespace {

using commands::CommandTable;
using json = nlohmann::json;
using testing::run_script;

class DispatchPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/desktop-session";
    shell::mark_main_thread();
  }

  void SetUp() override {
    register_all_commands(table_, state_);
    assets_.add("/main.html", "<!doctype html><title>main</title>");
    assets_.add("/toast.html", "<!doctype html><title>toast</title>");
    context_ = manifest::build_application_context();
    context_.assets = assets_.map();
    host_ = std::make_unique<shell::WebHost>(
        context_,
        [this](shell::Call& call, const shell::Responder& responder) { return table_.dispatch(app_, call, responder); },
        shell::WebHost::Options{});
    for (const char* label : {"main", "toast"}) {
      auto window = host_->create_window(label);
      ASSERT_TRUE(window.ok()) << window.message();
      ASSERT_TRUE(testing::wait_for_load((*window)->web_view()));
    }
  }

  std::string call(const std::string& label, const std::string& command, const std::string& args = "{}") {
    return run_script(host_->window(label)->web_view(), "try { return ['ok', await __VONDO_SHELL__.invoke('" + command +
                                                            "', " + args + ")]; } catch (e) { return ['error', e]; }")
        .value;
  }

  shell::Application app_{shell::ApplicationContext{}, shell::Application::Handlers{}};
  AppState state_;
  CommandTable table_;
  testing::TestAssets assets_;
  shell::ApplicationContext context_;
  std::unique_ptr<shell::WebHost> host_;
};

TEST_F(DispatchPageTest, RepliesAndErrorTextsReachThePage) {
  EXPECT_EQ(
      call("main", "record_support_line"),
      R"(["error","invalid args `line` for command `record_support_line`: command record_support_line missing required key line"])");
  EXPECT_EQ(
      call("main", "record_support_line", "new Uint8Array([1,2])"),
      R"(["error","invalid args `line` for command `record_support_line`: command record_support_line expected a value for key line but the IPC call used a bytes payload"])");
  EXPECT_EQ(call("main", "record_support_line", "{line: 'page failed'}"), R"(["ok",null])");
  EXPECT_EQ(call("main", "support_log_lines"), R"(["ok",["page failed"]])");
  EXPECT_EQ(call("main", "quit_ap"), R"(["error","Command quit_ap not found"])");  // 7 bytes
  EXPECT_EQ(call("main", "open_accessibility_settings"), R"(["ok",null])");
  EXPECT_EQ(call("main", "windows_shell_capabilities_xyz1"),
            R"(["error","Command windows_shell_capabilities_xyz1 not found"])");  // 31 bytes
  EXPECT_EQ(call("main", "WINDOW_PRESENTED"), R"(["error","Command WINDOW_PRESENTED not found"])");
  EXPECT_EQ(call("main", "lan_firewall_blocked"), R"(["ok",[]])");
  EXPECT_EQ(call("main", "blob_put", "{id: 'x'}"), R"(["error","blob_put takes a binary body"])");
  EXPECT_EQ(call("main", "blob_has", "{id: '../../etc/passwd'}").substr(0, 9), R"(["error",)");
}

TEST_F(DispatchPageTest, WindowsAreLimitedToTheirCommands) {
  EXPECT_EQ(call("toast", "window_presented"), R"(["ok",false])");
  EXPECT_EQ(call("toast", "support_log_lines"), R"(["error","Command support_log_lines not allowed by ACL"])");
  EXPECT_EQ(call("toast", "quit_app"), R"(["error","Command quit_app not allowed by ACL"])");
}

}  // namespace
}  // namespace vondo::lib
