// The capability report from observed facts (a table of sessions), and one live call on the test session.
#include "capabilities.hpp"

#include <gtest/gtest.h>

#include "capture.hpp"
#include "environment.hpp"
#include "hotkeys.hpp"
#include "support/dbus_mock.hpp"

namespace vondo::capabilities {
namespace {

using environment::MapEnvironment;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Builds the facts from a map instead of the process environment, so a case depends on the
// variables it lists and not on the session running the tests. Facts that don't come from the
// environment keep their defaults until a test sets them.
Observations session(std::map<std::string, std::string> env) {
  Observations seen;
  observe_session(MapEnvironment(std::move(env)), seen);
  return seen;
}

TEST(CapabilityReportTest, SessionsGiveTheirTierAndRows) {
  struct Case {
    const char* name;
    Observations seen;
    const char* tier;
    const char* session;
    const char* synthetic;
    const char* hotkey_status;
    const char* hotkey_backend;
  };
  Observations gnome_wayland = session({{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}});
  gnome_wayland.gnome_keybinding = true;
  // DISPLAY alone is enough for an X11 session; XDG_SESSION_TYPE is not set here.
  Observations x11_grabbed = session({{"DISPLAY", ":0"}});
  x11_grabbed.native_summon = true;
  // The grab and the keybinding are both present, so the case shows which one the report names.
  Observations wayland_grabbed = session({{"WAYLAND_DISPLAY", "wayland-0"}});
  wayland_grabbed.native_summon = true;
  wayland_grabbed.gnome_keybinding = true;
  // A Wayland session whose portal and native shortcuts are both set: the report must name the
  // portal.
  Observations portal_bound = session({{"WAYLAND_DISPLAY", "wayland-0"}});
  portal_bound.portal_shortcuts = true;
  portal_bound.native_summon = true;
  // After the name and the facts come the expected tier, session type, paste status, hotkey status
  // and hotkey backend. A backend is named even when the hotkey is unavailable. The session type
  // is reported as the variable spells it, so "X11" stays in capitals although its tier is the
  // same as for "x11".
  const std::vector<Case> cases = {
      {"X11 by its DISPLAY", x11_grabbed, "x11-fuller", "x11", "degraded", "available", "native X11 grab"},
      {"x11 type in another case, no DISPLAY", session({{"XDG_SESSION_TYPE", "X11"}}), "x11-fuller", "X11", "degraded",
       "unavailable", "native X11 grab"},
      {"an empty DISPLAY still counts", session({{"DISPLAY", ""}}), "x11-fuller", "x11", "degraded", "unavailable",
       "native X11 grab"},
      {"no display variables", session({}), "headless-or-unknown", "unknown", "unavailable", "unavailable",
       "native X11 grab"},
      {"tty session", session({{"XDG_SESSION_TYPE", "tty"}}), "headless-or-unknown", "tty", "unavailable",
       "unavailable", "native X11 grab"},
      {"GNOME Wayland with our keybinding", gnome_wayland, "wayland-restricted", "wayland", "unavailable", "available",
       "GNOME custom shortcut"},
      {"Wayland with an X11 grab beats the keybinding", wayland_grabbed, "wayland-restricted", "wayland", "unavailable",
       "available", "compositor native fallback"},
      {"a bound portal session comes first", portal_bound, "wayland-restricted", "wayland", "unavailable", "available",
       "GlobalShortcuts portal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json report = build_report(c.seen);
    EXPECT_EQ(report["tier"], c.tier);
    EXPECT_EQ(report["sessionType"], c.session);
    EXPECT_EQ(report["syntheticPaste"]["status"], c.synthetic);
    // Paste counts as available exactly when its status is "degraded", so the flag is worked out
    // from the status column and needs none of its own.
    EXPECT_EQ(report["syntheticPaste"]["available"], std::string(c.synthetic) == "degraded");
    EXPECT_EQ(report["syntheticPaste"]["tested"], false);
    EXPECT_EQ(report["globalHotkey"]["status"], c.hotkey_status);
    EXPECT_EQ(report["globalHotkey"]["backend"], c.hotkey_backend);
  }
}

TEST(CapabilityReportTest, KeysAndRowsKeepTheirOrder) {
  // The ordered_json alias keeps keys in the order they were inserted. The plain json type sorts
  // them by name, which would make the comparisons below meaningless.
  const json report = build_report(session({{"DISPLAY", ":0"}}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "sessionType", "desktop", "tier", "globalHotkey",
                                            "activeAppDetection", "clipboardMonitoring", "syntheticPaste", "portals",
                                            "portalFileChooser", "portalBackground", "portalNotifications",
                                            "portalGlobalShortcuts", "cliFallback", "tray", "guidance"}));
  std::vector<std::string> row;
  for (const auto& [key, value] : report["tray"].items()) row.push_back(key);
  EXPECT_EQ(row, (std::vector<std::string>{"available", "status", "tested", "backend", "detail"}));
  // With no desktop variable set the key is still there, holding null and not an empty string.
  EXPECT_EQ(report["desktop"], nullptr);
}

TEST(CapabilityReportTest, TheCliRowNeverAsksToStartTheRunningApp) {
  // Default facts have no endpoint file, so the first report shows the row without one; setting
  // that single flag is enough to change the status.
  Observations seen;
  EXPECT_EQ(build_report(seen)["cliFallback"]["status"], "unavailable");
  EXPECT_EQ(build_report(seen)["cliFallback"]["detail"],
            "This build has no local command-line endpoint; use the shortcuts or the window instead.");
  seen.endpoint_file = true;
  EXPECT_EQ(build_report(seen)["cliFallback"]["status"], "available");
}

TEST(CapabilityReportTest, HeartbeatIsFreshBelowFiveSeconds) {
  // The limit is exclusive: 4900 ms is still fresh, 5000 ms is not. No heartbeat at all counts the
  // same as one that is too old.
  const std::vector<std::pair<std::optional<std::chrono::milliseconds>, const char*>> cases = {
      {0ms, "available"}, {4900ms, "available"}, {5000ms, "unavailable"}, {std::nullopt, "unavailable"}};
  for (const auto& [age, status] : cases) {
    SCOPED_TRACE(age ? std::to_string(age->count()) + " ms" : "no heartbeat");
    Observations seen;
    seen.heartbeat_age = age;
    EXPECT_EQ(build_report(seen)["clipboardMonitoring"]["status"], status);
  }
}

TEST(CapabilityReportTest, PortalRowsFollowTheProbe) {
  Observations seen;
  // One portal with a version is enough to make the general row available. The version also ends
  // up in the backend name, so 1 gives "Background v1", while the notification portal, which has
  // none, is named without a number.
  seen.portals.background = 1;
  const json some = build_report(seen);
  EXPECT_EQ(some["portals"]["status"], "available");
  EXPECT_EQ(some["portalBackground"]["backend"], "xdg-desktop-portal Background v1");
  EXPECT_EQ(some["portalNotifications"]["backend"], "xdg-desktop-portal Notification");
  EXPECT_EQ(some["portalNotifications"]["status"], "unavailable");
  EXPECT_EQ(build_report(Observations{})["portals"]["status"], "unavailable");
}

TEST(CapabilityReportTest, GuidanceFollowsSessionAndDesktop) {
  struct Case {
    const char* name;
    Observations seen;
    std::vector<std::string> extra;  // after the two sentences every report has
  };
  const std::string wayland_line =
      "Wayland compositors may block global hotkeys, active-window lookup, clipboard monitoring, and synthetic paste "
      "unless the compositor/portal grants them.";
  const std::string kde_line =
      "KDE Plasma generally supports StatusNotifier tray icons; verify autostart in System Settings > Autostart.";
  // XDG_CURRENT_DESKTOP is a colon-separated list, and GNOME stands second in it here.
  Observations gnome_tray = session({{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "GNOME-Classic:GNOME"}});
  gnome_tray.tray_host = true;
  // The cases name just the lines they add. The KDE one sets DESKTOP_SESSION alone, so
  // "plasma-kde" must be recognised without XDG_CURRENT_DESKTOP, and with no display variables it
  // gets no Wayland line.
  const std::vector<Case> cases = {
      {"plain X11", session({{"DISPLAY", ":0"}}), {}},
      {"GNOME with a tray host", gnome_tray, {"Autostart uses XDG desktop entries."}},
      {"GNOME Wayland without one",
       session({{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}),
       {wayland_line,
        "This GNOME shows no tray icons: open Vondo from the app grid, or add the AppIndicator extension for a tray "
        "icon. Autostart uses XDG desktop entries."}},
      {"KDE", session({{"DESKTOP_SESSION", "plasma-kde"}}), {kde_line}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json lines = build_report(c.seen)["guidance"];
    // The exact count makes a surplus line fail as well as a missing one: GNOME on Wayland without
    // a tray host adds two, so four are expected. The additions are then compared in order from
    // index 2, past the two common sentences.
    ASSERT_EQ(lines.size(), 2 + c.extra.size());
    for (size_t i = 0; i < c.extra.size(); ++i) EXPECT_EQ(lines[2 + i], c.extra[i]);
  }
}

// The live call on the test session: no portal and no tray host on its bus, no capture thread running.
TEST(CapabilityReportTest, LiveCallOnTheTestSession) {
  hotkeys::Accelerators shortcuts;
  capture::CaptureService capture;
  // Neither object has been started: no shortcut is bound and no capture thread gives a heartbeat,
  // so both rows must be unavailable even though the session itself is X11.
  const json report = build_report(observe(shortcuts, capture));
  EXPECT_EQ(report["tier"], "x11-fuller");
  EXPECT_EQ(report["portals"]["status"], "unavailable");
  EXPECT_EQ(report["tray"]["status"], "unavailable");
  EXPECT_EQ(report["clipboardMonitoring"]["status"], "unavailable");
  EXPECT_EQ(report["globalHotkey"]["status"], "unavailable");
}

// The portal's answers are kept only while the same process owns the portal's name: a portal that comes
// or goes between two reports is seen by the second.
TEST(CapabilityReportTest, PortalRowsFollowAPortalThatComesAndGoes) {
  hotkeys::Accelerators shortcuts;
  capture::CaptureService capture;
  // Each call observes again with the same two objects. It is made twice in the first two states,
  // so that an answer kept from one report is also tried in the next.
  auto background = [&] { return build_report(observe(shortcuts, capture))["portalBackground"]["status"]; };
  EXPECT_EQ(background(), "unavailable");
  EXPECT_EQ(background(), "unavailable");
  {
    // The mock owns the portal's bus name for as long as this block lasts. Its end takes the name
    // away, which is the change the last check depends on.
    testing::DbusMock portal(testing::portal_mock_template(), "org.freedesktop.portal.Desktop",
                             "/org/freedesktop/portal/desktop");
    ASSERT_TRUE(portal.ready()) << "python3-dbusmock did not come up on the session bus";
    EXPECT_EQ(background(), "available");
    EXPECT_EQ(background(), "available");
  }
  EXPECT_EQ(background(), "unavailable");
}

// Without a session bus the portal rows say unavailable and the tray counts as hosted.
TEST(CapabilityReportTest, WithoutABusPortalsAreUnavailableAndTheTrayAvailable) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vondo-no-bus", 1);
  hotkeys::Accelerators shortcuts;
  capture::CaptureService capture;
  const json report = build_report(observe(shortcuts, capture));
  // The general row and the four single portals are checked one by one, and the row name in the
  // message tells which failed.
  for (const char* row :
       {"portals", "portalFileChooser", "portalBackground", "portalNotifications", "portalGlobalShortcuts"}) {
    EXPECT_EQ(report[row]["status"], "unavailable") << row;
  }
  // This differs from the live test above, where a bus that can be reached but has no tray host
  // gives "unavailable".
  EXPECT_EQ(report["tray"]["status"], "available");
}

}  // namespace
}  // namespace vondo::capabilities
