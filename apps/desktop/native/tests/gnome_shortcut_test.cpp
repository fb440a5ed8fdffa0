// The GNOME keybinding's text forms, and installing, reading back and removing it through a stand-in
// gsettings on PATH that keeps its values in a scratch folder.
#include "gnome_shortcut.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "environment.hpp"
#include "hotkeys.hpp"
#include "os_integration/helpers_fixture.hpp"

namespace vondo::gnome_shortcut {
namespace {

using environment::MapEnvironment;
using Env = std::map<std::string, std::string>;
using testing::ScratchDir;
// Held as a std::string so that the expected lists below can be put together with +.
const std::string kOurs = kStripKeybindingPath;

TEST(GnomeShortcutTextTest, GVariantStringsBothWays) {
  // Each text is wrapped in single quotes, with every quote and backslash inside escaped by a
  // backslash. The last row is quoted twice: the shell's own '\'' inside a launch command turns
  // into \'\\\'\' once the whole command becomes a GVariant string.
  const std::vector<std::pair<std::string, std::string>> written = {
      {"Vondo paste strip", "'Vondo paste strip'"},
      {"it's", "'it\\'s'"},
      {"a\\b", "'a\\\\b'"},
      {"'/o/it'\\''s' --strip", "'\\'/o/it\\'\\\\\\'\\'s\\' --strip'"},
  };
  for (const auto& [text, form] : written) {
    SCOPED_TRACE(text);
    EXPECT_EQ(gvariant_string(text), form);
    EXPECT_EQ(parse_gvariant_string(form), text) << "what we write reads back";
  }
  // Reading takes more forms than writing produces: double quotes and surrounding white space are
  // accepted. '' is an empty value, not a failure, while a lone quote, mismatched quotes and bare
  // text give nullopt. In 'x\' the last quote closes the string even after a backslash, and that
  // backslash is dropped.
  const std::vector<std::pair<std::string, std::optional<std::string>>> read = {
      {"  \"<Super>v\"\n", "<Super>v"}, {"''", ""},          {"'x\\'", "x"}, {"'", std::nullopt},
      {"'x\"", std::nullopt},           {"x", std::nullopt},
  };
  for (const auto& [output, value] : read) {
    SCOPED_TRACE(output);
    EXPECT_EQ(parse_gvariant_string(output), value);
  }
}

TEST(GnomeShortcutTextTest, PathLists) {
  // An empty array needs the @as prefix in GVariant text, since a bare [] does not tell its
  // element type.
  EXPECT_TRUE(parse_path_list("@as []").empty());
  EXPECT_EQ(parse_path_list("['/a/', '/b/']"), (std::vector<std::string>{"/a/", "/b/"}));
  EXPECT_EQ(format_path_list({}), "@as []");
  EXPECT_EQ(format_path_list({"/a/", kOurs}), "['/a/', '" + kOurs + "']");
}

TEST(GnomeShortcutTextTest, LaunchCommandQuotesOnlyWhatNeedsIt) {
  // Plain path characters such as - _ + . stay unquoted. A space, a quote or $( ) puts the whole
  // path in single quotes, so the shell takes $(reboot) literally. A quote inside ends the quoted
  // part, adds \' and starts a new one: /o/it's becomes '/o/it'\''s'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/x", "/usr/bin/x --strip"},
      {"/opt/Vondo-1.2_x86+64.AppImage", "/opt/Vondo-1.2_x86+64.AppImage --strip"},
      {"/home/me/My Apps/Vondo", "'/home/me/My Apps/Vondo' --strip"},
      {"/o/it's", "'/o/it'\\''s' --strip"},
      {"/o/$(reboot)", "'/o/$(reboot)' --strip"},
  };
  for (const auto& [path, command] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(launch_command(MapEnvironment(Env{{"APPIMAGE", path}})).value(), command);
  }
}

/** The stand-in gsettings first on PATH, its values under a scratch folder; APPIMAGE fixes the command. */
class FakeGsettings {
 public:
  // install(), refresh() and remove() take no environment argument, so the process's own variables
  // are set here, before any of them is called. The bin folder has to exist before the copy.
  FakeGsettings() {
    std::filesystem::create_directories(scratch / "bin");
    std::filesystem::copy_file(std::string(VONDO_TEST_SUPPORT_DIR) + "/fake_gsettings.sh", scratch / "bin/gsettings");
    ::setenv("PATH", ((scratch / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("FAKE_GSETTINGS_DIR", scratch.path().c_str(), 1);
    ::setenv("APPIMAGE", "/opt/My Vondo.AppImage", 1);
  }
  std::string value(const std::string& schema_key) const {
    std::ifstream in(scratch / schema_key);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string list() const { return value("org.gnome.settings-daemon.plugins.media-keys|custom-keybindings"); }
  // The keybinding's schema is addressed as SCHEMA:PATH; in the file name the colon and each slash
  // are written as underscores, hence the two after custom-keybinding and the one before the bar.
  std::string key(const std::string& name) const {
    return value(
        "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding__org_gnome_settings-daemon_plugins_media-"
        "keys_custom-keybindings_vondo-paste-strip_|" +
        name);
  }
  // Replaces the list directly, as a change made outside this program would, without a gsettings
  // call.
  void set_list(const std::string& text) const {
    std::ofstream(scratch / "org.gnome.settings-daemon.plugins.media-keys|custom-keybindings") << text << "\n";
  }
  std::string log() const { return value("log"); }

  ScratchDir scratch;
};

TEST(GnomeShortcutTest, InstallListsOursOnceAndRemoveTakesOnlyOurs) {
  FakeGsettings gsettings;
  // The answer is the normalised text, so Ctrl comes back as CmdOrCtrl, while GNOME's own form is
  // written to the binding key.
  EXPECT_EQ(install("Ctrl+Alt+V").value(), "CmdOrCtrl+Alt+V");
  EXPECT_EQ(gsettings.list(), "['" + kOurs + "']") << "the empty list gains our path";
  EXPECT_EQ(gsettings.key("name"), "'Vondo paste strip'");
  // Two layers of quoting: the space in the path calls for shell quotes, and those quotes are then
  // escaped inside the GVariant string.
  EXPECT_EQ(gsettings.key("command"), "'\\'/opt/My Vondo.AppImage\\' --strip'");
  EXPECT_EQ(gsettings.key("binding"), "'<Control><Alt>v'");
  EXPECT_EQ(installed(), "CmdOrCtrl+Alt+V");

  // Our path stands between two foreign ones, so a reinstall that moved it or a removal that took
  // a neighbour would show.
  gsettings.set_list("['/custom0/', '" + kOurs + "', '/custom1/']");
  EXPECT_EQ(install("Super+F5").value(), "Super+F5");
  EXPECT_EQ(gsettings.list(), "['/custom0/', '" + kOurs + "', '/custom1/']") << "installing again adds nothing";

  ASSERT_TRUE(remove().ok());
  EXPECT_EQ(gsettings.list(), "['/custom0/', '/custom1/']");
  EXPECT_EQ(gsettings.key("binding"), "") << "the keybinding's keys are reset";
  EXPECT_EQ(installed(), std::nullopt);
}

TEST(GnomeShortcutTest, RefreshFollowsTheUserAndTheExecutable) {
  FakeGsettings gsettings;
  ASSERT_TRUE(install("Ctrl+Alt+V").ok());
  // The user rebinds it in GNOME Settings, and the program moved since.
  std::ofstream(gsettings.scratch /
                ("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding__org_gnome_"
                 "settings-daemon_plugins_media-keys_custom-keybindings_vondo-paste-strip_|binding"))
      << "'<Super>v'\n";
  ::setenv("APPIMAGE", "/usr/bin/vondo", 1);
  // The trigger found in the keybinding wins over the one installed earlier, and only the command
  // is brought up to date with the new path.
  EXPECT_EQ(refresh(), "Super+V");
  EXPECT_EQ(gsettings.key("command"), "'/usr/bin/vondo --strip'");
  // The user deleted it there.
  gsettings.set_list("@as []");
  // The binding file still holds <Super>v at this point; absence from the list alone makes the
  // shortcut count as removed.
  EXPECT_EQ(refresh(), std::nullopt);
  EXPECT_EQ(installed(), std::nullopt);
}

TEST(GnomeShortcutTest, RefusalsComeBeforeAnyWrite) {
  FakeGsettings gsettings;
  // A key without a modifier, an arrow key and an empty text are refused. The empty one leaves two
  // spaces in the message.
  for (const char* accelerator : {"V", "Ctrl+ArrowUp", ""}) {
    auto answer = install(accelerator);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message(), std::string("GNOME can't use ") + accelerator + " as a shortcut.");
  }
  EXPECT_EQ(gsettings.log(), "") << "nothing ran";
  ::setenv("PATH", (gsettings.scratch / "nowhere").c_str(), 1);
  auto missing = install("Ctrl+Alt+V");
  ASSERT_FALSE(missing.ok());
  // rfind from position 0 tests for a prefix; the size check after it demands that some reason
  // follows.
  EXPECT_EQ(missing.message().rfind("gsettings is not available: ", 0), 0u) << missing.message();
  EXPECT_GT(missing.message().size(), std::string("gsettings is not available: ").size());
  EXPECT_FALSE(remove().ok());
}

TEST(GnomeShortcutTest, OfferedOnlyOnGnomeWaylandWithAWritableList) {
  FakeGsettings gsettings;
  // The desktop variable is a colon-separated list whose entries must match GNOME as a whole,
  // ignoring case but not spaces. So the second row passes through its last entry, while
  // GNOME-Flashback and " GNOME" fail. Either WAYLAND_DISPLAY or the session type shows that the
  // session is Wayland.
  const std::vector<std::pair<Env, bool>> cases = {
      {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"XDG_CURRENT_DESKTOP", "GNOME-Classic:gnome"}, {"XDG_SESSION_TYPE", "wayland"}}, true},
      {{{"XDG_CURRENT_DESKTOP", "GNOME-Flashback"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"XDG_CURRENT_DESKTOP", " GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"XDG_CURRENT_DESKTOP", "GNOME"}, {"DISPLAY", ":0"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, false},
  };
  for (const auto& [env, offered] : cases) {
    // The map is sorted by name, so the trace shows the first variable's value; several rows share
    // "wayland-0".
    SCOPED_TRACE(env.begin()->second);
    EXPECT_EQ(supported(MapEnvironment(env)), offered);
  }
  std::ofstream(gsettings.scratch / "writable") << "false\n";
  EXPECT_FALSE(supported(MapEnvironment(Env{{"XDG_CURRENT_DESKTOP", "GNOME"}, {"WAYLAND_DISPLAY", "w"}})));
}

// A slow gsettings must not hold up the event loop: on Wayland a summon rebind answers at once and the
// keybinding follows on its own thread.
TEST(GnomeShortcutTest, SummonRebindOnWaylandDoesNotWaitForGsettings) {
  FakeGsettings gsettings;
  // This has to run before the hold is set, or it would wait for a release that nobody gives.
  ASSERT_TRUE(install("Ctrl+Alt+V").ok());
  // gsettings is held until the answer is in: an answer that waited for it would never come back.
  const auto release = gsettings.scratch / "release";
  ::setenv("FAKE_GSETTINGS_HOLD", release.c_str(), 1);
  testing::CommandHarness harness;
  harness.state.accelerators.wayland_query = [] { return true; };
  hotkeys::register_commands(harness.table, harness.state.accelerators, harness.state.updates, harness.state.tray);
  auto answer = harness.call("register_summon_hotkey", {{"accelerator", "Ctrl+Shift+X"}});
  // Read from the file and not through installed(), which would run the held gsettings and block.
  EXPECT_EQ(gsettings.key("binding"), "'<Control><Alt>v'") << "the keybinding is written after the answer";
  // The release comes before the assertion on the answer, so a failing test does not leave the
  // worker held.
  std::ofstream(release).put('\n');
  ASSERT_TRUE(answer && !answer->is_error());
  EXPECT_EQ(answer->json(), "Ctrl+Shift+X");
  // The reinstall lands later; wait for it before the harness goes away.
  for (int i = 0; i < 300 && installed() != "CmdOrCtrl+Shift+X"; ++i) {
    // Up to 300 rounds of 100 ms, about 30 seconds, plus the time each gsettings call takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(gsettings.key("binding"), "'<Control><Shift>x'");
  // Nothing else holds the summon shortcut here, so the keybinding is what is in force.
  EXPECT_EQ(hotkeys::bound_hotkeys(harness.state.accelerators)["summon"], "CmdOrCtrl+Shift+X");
  ::unsetenv("FAKE_GSETTINGS_HOLD");
}

}  // namespace
}  // namespace vondo::gnome_shortcut
