// Session detection over a table of environments, the three accelerator notations, and the portal and
// tray-host questions on the test session's bus (a python3-dbusmock portal where one is needed).
#include "linux_portal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "environment.hpp"
#include "gnome_shortcut.hpp"
#include "native.hpp"
#include "support/dbus_mock.hpp"

namespace vondo::linux_portal {
namespace {

using environment::MapEnvironment;
using Opt = std::optional<std::string>;

// One environment and the four answers expected from it. The answers are listed separately because
// they can disagree: with type "x11" and a Wayland display set, the session counts as Wayland but
// its reported type is still "x11".
struct SessionCase {
  const char* name;
  std::map<std::string, std::string> env;
  bool wayland;
  // Differs from `wayland` when `GDK_BACKEND` puts x11 first, which moves the windows to X11
  // inside a Wayland session. The reverse does not hold: `GDK_BACKEND` set to wayland in an X11
  // session leaves this false.
  bool windows_wayland;
  // The type is reported as written, so "Wayland" and " wayland" come back unchanged. A blank or
  // non-text type is passed over, and the answer then comes from which display variable is set,
  // even to an empty value.
  Opt session;
  Opt desktop;
};

// The type is compared without regard to case but is not trimmed, so " wayland" does not match.
// `WAYLAND_DISPLAY` counts by being set at all, even when empty or not text. `GDK_BACKEND`, by
// contrast, is trimmed, and the first entry of its list decides: "x11,wayland" means X11,
// "wayland,x11" means Wayland.
TEST(SessionDetectionTest, EnvironmentTable) {
  // For the desktop name, blank and unreadable are different: a blank `XDG_CURRENT_DESKTOP` ends
  // the search with no name, while one that is not text is treated as unset and lets
  // `DESKTOP_SESSION` answer.
  const std::vector<SessionCase> cases = {
      {"nothing set", {}, false, false, std::nullopt, std::nullopt},
      {"Wayland in another case", {{"XDG_SESSION_TYPE", "Wayland"}}, true, true, "Wayland", std::nullopt},
      {"a blank before wayland", {{"XDG_SESSION_TYPE", " wayland"}}, false, false, " wayland", std::nullopt},
      {"x11 type with a Wayland display",
       {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       true,
       true,
       "x11",
       std::nullopt},
      {"only an empty WAYLAND_DISPLAY", {{"WAYLAND_DISPLAY", ""}}, true, true, "wayland", std::nullopt},
      {"WAYLAND_DISPLAY that is not text", {{"WAYLAND_DISPLAY", "\xff\xfe"}}, true, true, std::nullopt, std::nullopt},
      {"tty", {{"XDG_SESSION_TYPE", "tty"}}, false, false, "tty", std::nullopt},
      {"blank type, DISPLAY set", {{"XDG_SESSION_TYPE", " \t"}, {"DISPLAY", ":0"}}, false, false, "x11", std::nullopt},
      {"type that is not text, empty DISPLAY",
       {{"XDG_SESSION_TYPE", "way\xffland"}, {"DISPLAY", ""}},
       false,
       false,
       "x11",
       std::nullopt},
      {"GDK_BACKEND x11", {{"WAYLAND_DISPLAY", "w"}, {"GDK_BACKEND", "x11"}}, true, false, "wayland", std::nullopt},
      {"GDK_BACKEND X11 between blanks",
       {{"WAYLAND_DISPLAY", "w"}, {"GDK_BACKEND", "  X11 "}},
       true,
       false,
       "wayland",
       std::nullopt},
      {"GDK_BACKEND list from x11",
       {{"WAYLAND_DISPLAY", "w"}, {"GDK_BACKEND", "x11,wayland"}},
       true,
       false,
       "wayland",
       std::nullopt},
      {"GDK_BACKEND list from wayland",
       {{"WAYLAND_DISPLAY", "w"}, {"GDK_BACKEND", "wayland,x11"}},
       true,
       true,
       "wayland",
       std::nullopt},
      {"GDK_BACKEND blank",
       {{"WAYLAND_DISPLAY", "w"}, {"GDK_BACKEND", "\u2003 "}},
       true,
       true,
       "wayland",
       std::nullopt},
      {"GDK_BACKEND wayland on X11",
       {{"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}},
       false,
       false,
       "x11",
       std::nullopt},
      {"desktop list stays whole",
       {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       false,
       false,
       std::nullopt,
       "ubuntu:GNOME"},
      {"blank desktop hides DESKTOP_SESSION",
       {{"XDG_CURRENT_DESKTOP", "  "}, {"DESKTOP_SESSION", "plasma"}},
       false,
       false,
       std::nullopt,
       std::nullopt},
      {"DESKTOP_SESSION trimmed", {{"DESKTOP_SESSION", "\u00a0xfce \n"}}, false, false, std::nullopt, "xfce"},
      {"desktop that is not text falls to DESKTOP_SESSION",
       {{"XDG_CURRENT_DESKTOP", "\xc3"}, {"DESKTOP_SESSION", "lxqt"}},
       false,
       false,
       std::nullopt,
       "lxqt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapEnvironment env(c.env);
    EXPECT_EQ(is_wayland(env), c.wayland);
    EXPECT_EQ(windows_on_wayland(env), c.windows_wayland);
    EXPECT_EQ(native::linux::session_type(env), c.session);
    EXPECT_EQ(native::linux::desktop_name(env), c.desktop);
  }
}

// One accelerator and its two translations; `std::nullopt` means the converter refuses it. The two
// are independent, so an accelerator may have a portal trigger and no GNOME binding.
struct ConversionCase {
  const char* accelerator;
  Opt trigger;
  Opt binding;
};

TEST(AcceleratorConversionTest, PortalTriggerAndGnomeBinding) {
  // Both converters need exactly one key: "Ctrl+Alt" has none and "Ctrl+V+X" has two. Blanks round
  // the parts and an empty part, as in "Ctrl++Quote", are ignored, and a repeated modifier is kept
  // twice. The GNOME side is stricter: it also refuses a bare key, the spelling "CmdOrControl" and
  // the key "ArrowUp". The names differ too: "Digit5" is `digit5` for the portal and `5` for
  // GNOME.
  const std::vector<ConversionCase> cases = {
      {"CmdOrCtrl+Alt+V", "CTRL+ALT+v", "<Control><Alt>v"},
      {" Ctrl + Shift + PageDown ", "CTRL+SHIFT+Page_Down", "<Control><Shift>Page_Down"},
      {"Super+F12", "LOGO+F12", "<Super>F12"},
      {"Alt+Space", "ALT+space", "<Alt>space"},
      {"Ctrl+Shift+Digit5", "CTRL+SHIFT+digit5", "<Control><Shift>5"},
      {"Super+KeyN", "LOGO+keyn", "<Super>n"},
      {"V", "v", std::nullopt},
      {"Ctrl+Alt", std::nullopt, std::nullopt},
      {"Ctrl+V+X", std::nullopt, std::nullopt},
      {"CmdOrControl+V", "CTRL+v", std::nullopt},
      {"Ctrl+ArrowUp", "CTRL+Up", std::nullopt},
      {"Ctrl+,", "CTRL+,", std::nullopt},
      {"Alt+Option+V", "ALT+ALT+v", "<Alt><Alt>v"},
      {"Meta+Esc", "LOGO+Escape", std::nullopt},
      {"Ctrl+f5", "CTRL+F5", std::nullopt},
      {"Shift+backspace", "SHIFT+BackSpace", "<Shift>BackSpace"},
      {"Ctrl++Quote", "CTRL+quote", "<Control>apostrophe"},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    EXPECT_EQ(portal_trigger(c.accelerator), c.trigger);
    EXPECT_EQ(gnome_shortcut::to_gnome_binding(c.accelerator), c.binding);
  }
}

TEST(AcceleratorConversionTest, GnomeBindingReadBack) {
  // Reading back is not an exact inverse. `<Primary>` and `<Control>` both become "CmdOrCtrl", and
  // a key without a known translation, such as `KP_Add`, passes through unchanged. A binding with
  // no modifier, an unknown modifier, an unclosed bracket or no key gives nothing.
  const std::vector<std::pair<const char*, Opt>> cases = {
      {"<Control><Alt>v", "CmdOrCtrl+Alt+V"},
      {"<Primary><Shift>Page_Up", "CmdOrCtrl+Shift+PageUp"},
      {"<Control>Return", "CmdOrCtrl+Enter"},
      {"<Super>space", "Super+Space"},
      {"<Control>F5", "CmdOrCtrl+F5"},
      {"<Control>KP_Add", "CmdOrCtrl+KP_Add"},
      {"<control>x", "CmdOrCtrl+X"},
      {"  <Alt>apostrophe\n", "Alt+Quote"},
      {"v", std::nullopt},
      {"<Meta>v", std::nullopt},
      {"<Control v", std::nullopt},
      {"<Control>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [binding, accelerator] : cases) {
    SCOPED_TRACE(binding);
    EXPECT_EQ(gnome_shortcut::from_gnome_binding(binding), accelerator);
  }
}

// ---- On the bus ---------------------------------------------------------------------------------------

GDBusConnection* test_bus() {
  // GLib hands out one shared connection per bus with a new reference for each call, so every
  // caller has to unref what it gets.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // `ASSERT_NE` cannot be used in a function that returns a value, so a failure is recorded here
  // and null is still returned; tests that go on to use the bus assert on it themselves.
  EXPECT_NE(bus, nullptr) << "run under scripts/desktop-session";
  return bus;
}

// Tells only whether the mock answered without an error within five seconds; the error itself is
// dropped. The call takes over `parameters` when it is a floating variant, as the ones built
// inline below are.
bool mock_call(GDBusConnection* bus, const char* method, GVariant* parameters) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop",
                                                "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Mock", method,
                                                parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

/**
 * A portal service that has FileChooser 3 and Background 1, a Notification interface without a version,
 * and answers a read of GlobalShortcuts the way a portal without it does: InvalidArgs naming it.
 */
class MockPortal {
 public:
  // A constructor cannot end the test, so failures are left in `ready_` for the test to assert on.
  MockPortal() {
    const char* argv[] = {"/usr/bin/python3",
                          "-m",
                          "dbusmock",
                          "org.freedesktop.portal.Desktop",
                          "/org/freedesktop/portal/desktop",
                          "org.freedesktop.portal.FileChooser",
                          nullptr};
    // `G_SPAWN_DO_NOT_REAP_CHILD` leaves the pid with this object, so the destructor can signal
    // it. If spawning fails, the early return leaves `pid_` zero and `bus_` null, and the
    // destructor skips both.
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, nullptr)) {
      return;
    }
    bus_ = test_bus();
    // Spawning returns before Python has claimed the bus name, so the name is polled for up to 150
    // times 100 ms, about 15 seconds. The loop only waits; the calls below decide readiness.
    for (int i = 0; i < 150 && !testing::name_has_owner(bus_, "org.freedesktop.portal.Desktop"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The chain stops at the first failed call, so `ready_` is true only when the whole setup went
    // through. Notification gets a property other than `version`, so the scripted `Get` fails on
    // the missing key, whereas for GlobalShortcuts it raises InvalidArgs. The probe has to tell
    // these two failures apart.
    ready_ = mock_call(bus_, "AddProperties",
                       g_variant_new_parsed("('org.freedesktop.portal.FileChooser', {'version': <uint32 3>})")) &&
             mock_call(bus_, "AddProperties",
                       g_variant_new_parsed("('org.freedesktop.portal.Background', {'version': <uint32 1>})")) &&
             mock_call(bus_, "AddProperties",
                       g_variant_new_parsed("('org.freedesktop.portal.Notification', {'other': <uint32 7>})")) &&
             mock_call(bus_, "AddMethod",
                       g_variant_new("(sssss)", "org.freedesktop.DBus.Properties", "Get", "ss", "v",
                                     "if args[0] == 'org.freedesktop.portal.GlobalShortcuts':\n"
                                     "    raise dbus.exceptions.DBusException('No such interface \"' + args[0] + '\"', "
                                     "name='org.freedesktop.DBus.Error.InvalidArgs')\n"
                                     "ret = self.GetAll(args[0])[args[1]]\n"));
  }
  ~MockPortal() {
    if (pid_) {
      kill(pid_, SIGTERM);
      g_spawn_close_pid(pid_);
    }
    if (bus_) {
      // SIGTERM takes effect only after a while. Waiting for the name to vanish keeps this portal
      // out of a following test that requires none, and the connection is needed for that wait, so
      // it is released last.
      testing::wait_until_name_is_gone(bus_, "org.freedesktop.portal.Desktop");
      g_object_unref(bus_);
    }
  }
  bool ready() const { return ready_; }

 private:
  GPid pid_ = 0;
  GDBusConnection* bus_ = nullptr;
  bool ready_ = false;
};

TEST(PortalProbeTest, APortalWithoutGlobalShortcutsLeavesOnlyThatAbsent) {
  MockPortal portal;
  ASSERT_TRUE(portal.ready()) << "python3-dbusmock did not come up on the session bus";
  const PortalProbe found = probe();
  EXPECT_EQ(found.file_chooser, 3u);
  EXPECT_EQ(found.background, 1u);
  // The interface is there but its version cannot be read, so it is reported as 1 rather than
  // absent.
  EXPECT_EQ(found.notification, 1u) << "a portal without the version property still provides the interface";
  EXPECT_EQ(found.global_shortcuts, std::nullopt);
}

TEST(PortalProbeTest, ABusWithoutAPortalAnswersNothing) {
  GDBusConnection* bus = test_bus();
  ASSERT_NE(bus, nullptr);
  // A real portal on the session bus would make the empty probe below meaningless, so its absence
  // is a precondition and not a result.
  ASSERT_FALSE(testing::name_has_owner(bus, "org.freedesktop.portal.Desktop"));
  EXPECT_EQ(probe(), PortalProbe{});
  EXPECT_FALSE(tray_host_present()) << "nothing owns the watcher on the test bus";
  g_object_unref(bus);
}

TEST(PortalProbeTest, TheWatcherIsFoundWhenOwned) {
  GDBusConnection* bus = test_bus();
  ASSERT_NE(bus, nullptr);
  // Owning a name is asynchronous: this returns an id at once, before the bus has granted the
  // name.
  const guint owned = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < 100 && !testing::name_has_owner(bus, "org.kde.StatusNotifierWatcher"); ++i) {
    // GLib delivers the outcome of the name request through the main context, so it is run here
    // without blocking. The wait is bounded at 100 rounds of 20 ms, about two seconds.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(tray_host_present());
  // Releases the name while the connection is still held, so later tests do not find a watcher
  // left over.
  g_bus_unown_name(owned);
  g_object_unref(bus);
}

// The address names a socket that does not exist, so a new connection fails. GLib may hand back a
// session connection that is still alive in spite of the changed variable, which is one reason the
// tests above drop their references.
TEST(PortalProbeTest, WithoutABusNothingAnswersAndATrayHostCountsAsPresent) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vondo-no-bus", 1);
  EXPECT_EQ(probe(), PortalProbe{});
  // Without a bus the question cannot be answered, and unknown counts as present. This is the
  // opposite of a bus that works but has no watcher, where the answer is false.
  EXPECT_TRUE(tray_host_present());
}

}  // namespace
}  // namespace vondo::linux_portal
