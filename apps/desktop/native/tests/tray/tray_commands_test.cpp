// The tray's two commands on the managed state: the update state relabels the row and stores the status
// word, a malformed one changes nothing; the badge sets the tooltip and, without a tray, still answers null.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"
#include "fake_tray.hpp"
#include "hotkeys.hpp"

namespace vondo::tray {
namespace {

using nlohmann::json;

// The constructor registers the commands against the harness state but attaches no tray. A test
// that wants one calls build() first; one that skips it exercises the commands without a tray.
class TrayCommandsTest : public ::testing::Test {
 protected:
  TrayCommandsTest() {
    hotkeys::register_commands(harness_.table, harness_.state.accelerators, harness_.state.updates,
                               harness_.state.tray);
  }
  void build() {
    // The facility must be set before build_tray runs. The fixture shares ownership of the fake,
    // so tests can read its rows and tooltip afterwards.
    harness_.state.tray.facility = fake_;
    ASSERT_TRUE(build_tray(harness_.state.tray, {}, false, [](const std::string&) {}).ok());
  }
  std::string status() { return *harness_.state.updates.status.lock_or_recover(); }

  vondo::testing::CommandHarness harness_;
  std::shared_ptr<testing::FakeTray> fake_ = std::make_shared<testing::FakeTray>();
};

TEST_F(TrayCommandsTest, UpdateStateRelabelsAndStores) {
  build();
  auto answer =
      harness_.call("set_tray_update_state",
                    {{"update", {{"status", "downloading"}, {"currentVersion", "0.6.0"}, {"progress", 0.456}}}});
  // An empty answer and an error answer are different failures, and the first has to be ruled out
  // before the answer is dereferenced.
  ASSERT_TRUE(answer && !answer->is_error()) << (answer ? answer->error() : "unknown");
  EXPECT_TRUE(answer->json().is_null());
  // 0.456 is 45.6 percent and the label reads 46, so the progress is rounded, not cut to 45.
  EXPECT_EQ(fake_->row("check_for_updates").text, "Downloading Update - 46%");
  EXPECT_EQ(status(), "downloading");

  // The same update may come as an array with its fields by position: status first, then version,
  // with null for the rest.
  answer = harness_.call("set_tray_update_state",
                         {{"update", json::array({"upToDate", "0.6.0", nullptr, nullptr, nullptr})}});
  ASSERT_TRUE(answer && !answer->is_error());
  EXPECT_EQ(fake_->row("check_for_updates").text, "Vondo 0.6.0 is Up to Date");

  // In turn: no version, a version that is a number, a progress that is text, an array of two
  // instead of five, and a bare string. Each says "failed", so a refused update that was stored
  // anyway would show in the status below.
  for (const json& bad : {json{{"status", "failed"}}, json{{"status", "failed"}, {"currentVersion", 6}},
                          json{{"status", "failed"}, {"currentVersion", "0.6.0"}, {"progress", "most"}},
                          json::array({"failed", "0.6.0"}), json("failed")}) {
    answer = harness_.call("set_tray_update_state", {{"update", bad}});
    ASSERT_TRUE(answer && answer->is_error()) << bad.dump();
    // Searching from position 0 makes this a prefix test; the detail after the prefix is left
    // open.
    EXPECT_EQ(answer->error().rfind("invalid args `update` for command `set_tray_update_state`", 0), 0U)
        << answer->error();
  }
  // Both values still come from the array update, the last one accepted.
  EXPECT_EQ(status(), "upToDate");
  EXPECT_EQ(fake_->row("check_for_updates").text, "Vondo 0.6.0 is Up to Date");
}

TEST_F(TrayCommandsTest, WithoutATrayTheCommandsStillAnswer) {
  // build() is not called, so no row exists to relabel; the status word is stored all the same.
  auto answer = harness_.call("set_tray_update_state", {{"update", {{"status", "checking"}, {"currentVersion", "1"}}}});
  ASSERT_TRUE(answer && !answer->is_error());
  EXPECT_EQ(status(), "checking");
  answer = harness_.call("set_tray_badge", {{"state", "error"}});
  ASSERT_TRUE(answer && !answer->is_error());
  EXPECT_TRUE(answer->json().is_null());
}

TEST_F(TrayCommandsTest, BadgeSetsTheTooltip) {
  build();
  ASSERT_TRUE(harness_.call("set_tray_badge", {{"state", "paused"}}));
  EXPECT_EQ(fake_->tooltip, "Vondo \u00b7 capture paused");
  // A call without a state is an error, and the tooltip keeps the text of the badge set before it.
  auto missing = harness_.call("set_tray_badge", json::object());
  ASSERT_TRUE(missing && missing->is_error());
  EXPECT_EQ(fake_->tooltip, "Vondo \u00b7 capture paused");
}

}  // namespace
}  // namespace vondo::tray
