// Start at login through our autostart entry in a scratch XDG_CONFIG_HOME, and the sandbox road on the
// test session's bus.
#include "os_integration/autostart.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "../support/dbus_mock.hpp"
#include "environment.hpp"
#include "helpers_fixture.hpp"

namespace vondo::os_integration {
namespace {

using environment::MapEnvironment;
using testing::ScratchDir;

// Switches start at login on and off under scratch config folders, then looks at the answer, the
// entry file and the stored value. Without a sandbox variable the file autostart/vondo.desktop is
// the state; FLATPAK_ID or SNAP sends the request to the Background portal instead, whose answer
// is kept in stored. set_autostart returns the state in force afterwards, not whether the change
// worked, so several cases ask for one value and expect the other. The portal cases run against a
// mock on the session bus.
TEST(AutostartTest, TheEntryTurnsOnAndOff) {
  ScratchDir scratch;
  MapEnvironment env({{"XDG_CONFIG_HOME", scratch.path().string()}, {"APPIMAGE", "/opt/Vondo $1.AppImage"}});
  Guarded<std::optional<bool>> stored;
  EXPECT_FALSE(get_autostart(env, stored));
  EXPECT_TRUE(set_autostart(env, stored, true));
  EXPECT_TRUE(get_autostart(env, stored));
  std::ifstream in(scratch / "autostart/vondo.desktop");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nName=Vondo\n"), std::string::npos) << text;
  // The dollar sign is escaped for the quoted argument, and that backslash is escaped again for
  // the desktop file's string value, so the file holds two backslashes before $1.
  EXPECT_NE(text.find("\nExec=\"/opt/Vondo \\\\$1.AppImage\"\n"), std::string::npos) << text;
  EXPECT_FALSE(set_autostart(env, stored, false));
  EXPECT_FALSE(get_autostart(env, stored));
  EXPECT_FALSE(stored.lock_or_recover()->has_value()) << "the entry road never touches the portal's answer";
}

// Two layers of escaping add up: inside the quotes a double quote, backtick or backslash gets a
// backslash, then the backslashes are doubled. One backslash in the path thus becomes two, then
// four in the file. A percent sign is doubled because it would start a field code.
TEST(AutostartTest, ExecLinesQuoteWhatTheLauncherWouldReadOtherwise) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/vondo", "Exec=\"/usr/bin/vondo\""},
      {"/opt/a \"b\"/v", "Exec=\"/opt/a \\\\\"b\\\\\"/v\""},
      {"/x/100%/`v`", "Exec=\"/x/100%%/\\\\`v\\\\`\""},
      {"/x/back\\slash", "Exec=\"/x/back\\\\\\\\slash\""},
  };
  for (const auto& [program, line] : cases) {
    SCOPED_TRACE(program);
    auto text = autostart_entry_text(program);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("\n" + line + "\n"), std::string::npos) << *text;
  }
  EXPECT_FALSE(autostart_entry_text("/x\n[Other]\nExec=rm").ok()) << "a line break would add keys of its own";
}

// A change that cannot be made answers the state actually in force.
TEST(AutostartTest, AFailedChangeAnswersWhatIsInForce) {
  ScratchDir scratch;
  Guarded<std::optional<bool>> stored;
  // The entry's folder cannot be made: a file stands where it goes.
  scratch.write("blocked/autostart", "not a folder");
  MapEnvironment blocked({{"XDG_CONFIG_HOME", (scratch / "blocked").string()}});
  EXPECT_FALSE(set_autostart(blocked, stored, true));
  // The entry cannot be removed: a folder with something in it stands at its path.
  scratch.write("stuck/autostart/vondo.desktop/keep", "");
  MapEnvironment stuck({{"XDG_CONFIG_HOME", (scratch / "stuck").string()}});
  // Something still stands at the entry's path after the failed removal, and that counts as on.
  EXPECT_TRUE(set_autostart(stuck, stored, false));
  // Neither a config folder nor a home: nothing to write, nothing on.
  MapEnvironment nowhere(std::map<std::string, std::string>{{"XDG_CONFIG_HOME", "relative"}});
  // A relative XDG_CONFIG_HOME is not accepted as a folder, and the map has no HOME to fall back
  // on.
  EXPECT_FALSE(set_autostart(nowhere, stored, true));
}

// The test session has no portal: an empty FLATPAK_ID takes the portal road, which answers at once with the
// stored value, else the entry's state.
TEST(AutostartTest, ASandboxWithoutAPortalFallsBackWithoutHanging) {
  ScratchDir scratch;
  MapEnvironment env({{"XDG_CONFIG_HOME", scratch.path().string()}, {"FLATPAK_ID", ""}});
  Guarded<std::optional<bool>> stored;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(set_autostart(env, stored, true));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(std::filesystem::exists(scratch / "autostart/vondo.desktop")) << "the sandbox road writes no entry";
  *stored.lock_or_recover() = true;
  EXPECT_TRUE(set_autostart(env, stored, false)) << "a failed request keeps the stored answer";
  EXPECT_TRUE(get_autostart(env, stored));
  // The stored value is still true here; without a sandbox variable the missing entry file
  // decides.
  MapEnvironment outside({{"XDG_CONFIG_HOME", scratch.path().string()}});
  EXPECT_FALSE(get_autostart(outside, stored)) << "outside a sandbox the stored answer is not read";
}

// The command gets no environment map, so XDG_CONFIG_HOME is set in the process itself. The string
// "true" and a missing key are both refused, and the entry's absence is checked before the valid
// call.
TEST(AutostartTest, EnabledMustBeABoolean) {
  ScratchDir scratch;
  ::setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
  testing::CommandHarness harness;
  register_autostart_commands(harness.table, harness.state.os_integration.portal_autostart);
  for (const nlohmann::json& args : {nlohmann::json{{"enabled", "true"}}, nlohmann::json::object()}) {
    auto answer = harness.call("set_autostart", args);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_error()) << args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "autostart/vondo.desktop"));
  auto on = harness.call("set_autostart", {{"enabled", true}});
  ASSERT_TRUE(on && !on->is_error());
  EXPECT_EQ(on->json(), true);
  EXPECT_EQ(harness.call("get_autostart", nlohmann::json::object())->json(), true);
}

// The Background portal's answers, each from a portal of its own; the stored answer starts as true.
TEST(AutostartTest, TheBackgroundPortalDecidesInASandbox) {
  // enabled is what is asked for, reply what set_autostart must return, and stored what must be
  // kept afterwards. Code 0 takes over the portal's autostart value; codes 1 and 2 leave the
  // earlier true, so a cancelled request for false still answers true.
  struct Case {
    const char* name;
    const char* answer;  // the mock portal's parameters
    bool enabled;
    bool reply;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"granted", R"({"code": 0, "autostart": true})", true, true, true},
      {"background granted, autostart refused", R"({"code": 0, "background": true, "autostart": false})", true, false,
       false},
      {"turned off", R"({"code": 0, "autostart": false})", false, false, false},
      {"the user cancelled", R"({"code": 1, "autostart": false})", false, true, true},
      {"ended otherwise", R"({"code": 2, "autostart": false})", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DbusMock portal(testing::portal_mock_template(), "org.freedesktop.portal.Desktop",
                             "/org/freedesktop/portal/desktop", c.answer);
    ASSERT_TRUE(portal.ready()) << "python3-dbusmock did not come up on the session bus";
    ScratchDir scratch;
    MapEnvironment env({{"XDG_CONFIG_HOME", scratch.path().string()}, {"SNAP", "/snap/vondo/1"}});
    Guarded<std::optional<bool>> stored(std::optional<bool>(true));
    EXPECT_EQ(set_autostart(env, stored, c.enabled), c.reply);
    EXPECT_EQ(*stored.lock_or_recover(), std::optional<bool>(c.stored));
    EXPECT_EQ(get_autostart(env, stored), c.stored);
    const auto calls = portal.calls("RequestBackground");
    // Counted after both set and get, so a single call shows that get_autostart reads the stored
    // value and sends no request.
    ASSERT_EQ(calls.size(), 1u);
    const auto options_value = testing::DbusMock::arg(calls[0], 1);
    GVariant* options = options_value.get();
    // Starts as the opposite of the expected value, so a lookup that writes nothing cannot pass.
    gboolean asked = !c.enabled;
    const char* reason = nullptr;
    EXPECT_TRUE(g_variant_lookup(options, "autostart", "b", &asked));
    EXPECT_EQ(asked != FALSE, c.enabled);
    // "&s" borrows the string from the variant, so options_value must outlive reason.
    EXPECT_TRUE(g_variant_lookup(options, "reason", "&s", &reason));
    EXPECT_STREQ(reason, "Start Vondo at login so clipboard capture is ready");
  }
}

}  // namespace
}  // namespace vondo::os_integration
