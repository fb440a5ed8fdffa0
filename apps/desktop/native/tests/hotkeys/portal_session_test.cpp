// The four shortcuts through a GlobalShortcuts portal (our dbusmock template speaking the portal's
// interface on the test session's bus): one exchange for quick restarts, activations only from the
// portal's own session, and the fall back to key grabs when the portal does not bind all four.
#include <gtest/gtest.h>

#include <thread>

#include "../support/dbus_mock.hpp"
#include "diagnostics.hpp"
#include "hotkeys.hpp"
#include "linux_portal.hpp"

namespace vondo::hotkeys {
namespace {

using namespace std::chrono_literals;
using testing::DbusMock;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// The order is fixed: summon, paste-plain, create-clip, start-stack. start_global_shortcuts takes
// its texts by position.
const std::array<std::string, 4> kDefaults = {"Ctrl+Alt+V", "Ctrl+Shift+V", "Ctrl+Alt+N", "Ctrl+Alt+S"};

class RecordingHost : public ShortcutHost {
 public:
  // Guarded because the attempt and the portal's signals act from threads other than the test's.
  Guarded<std::vector<std::string>> actions;

  void log(const std::string&) override {}
  void emit_all(const std::string& event, const nlohmann::json& payload) override {
    record(event + " " + payload.dump());
  }
  void toggle_strip() override { record("toggle"); }
  void hide_strip() override { record("hide"); }
  void show_new_clip() override { record("new-clip"); }
  void advance_paste_stack() override { record("advance"); }
  std::optional<std::string> foreground_app() override { return std::nullopt; }

  // Copies the list under the lock, so callers can compare it while more actions arrive.
  std::vector<std::string> seen() { return *actions.lock_or_recover(); }

  /** Waits until `action` has been seen `times` times; false after five seconds. */
  bool wait_for(const std::string& action, size_t times = 1) {
    // 250 rounds of 20 ms. The count covers everything since the host was made, so waiting for a
    // second event means asking for 2, not for 1 again.
    for (int i = 0; i < 250; ++i) {
      const auto all = seen();
      if (static_cast<size_t>(std::count(all.begin(), all.end(), action)) >= times) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  void record(std::string action) { actions.lock_or_recover()->push_back(std::move(action)); }
};

// Sent once an attempt has ended, whether the portal bound the shortcuts or the key grabs took
// over, so the tests wait for it before they look at the outcome.
constexpr const char* kChanged = "platform://capabilities-changed null";

class FakeFacility : public ShortcutFacility {
 public:
  // The fallback grabs are made by the attempt's thread while the test reads the set, hence the
  // lock.
  Guarded<std::set<ShortcutCombo>> grabbed;
  // Grabbing a combination that is already held fails, unlike a plain insert into the set.
  bool register_combo(const ShortcutCombo& combo) override { return grabbed.lock_or_recover()->insert(combo).second; }
  bool unregister_combo(const ShortcutCombo& combo) override { return grabbed.lock_or_recover()->erase(combo) > 0; }
  bool is_combo_registered(const ShortcutCombo& combo) const override {
    // Locking needs a non-const object, while the interface declares this method const.
    return const_cast<FakeFacility*>(this)->grabbed.lock_or_recover()->count(combo) > 0;
  }
};

struct Wayland {
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  Accelerators state;
  // Forces the Wayland path whatever session the tests run in. A test that wants to look at the
  // grabs passes its own facility and keeps a pointer to it.
  explicit Wayland(std::shared_ptr<ShortcutFacility> facility = std::make_shared<FakeFacility>()) {
    state.wayland_query = [] { return true; };
    state.host = host;
    state.facility = std::move(facility);
  }
  // Copies the session pointer out from under the lock; "" means that no session is held.
  std::string session_handle() {
    auto session = *state.portal_shortcut_session.lock_or_recover();
    return session ? session->handle() : "";
  }
};

/** The "portal-shortcuts" lines of the diagnostic log from the `skip`th on. */
std::vector<std::string> portal_lines(size_t skip = 0) {
  std::vector<std::string> lines;
  for (const auto& line : diagnostics::diagnostic_log_lines()) {
    const auto at = line.find("] ");
    // Keeps only the text after the first "] ", so the comparisons do not depend on the rest of
    // the line's prefix.
    if (line.rfind("[vondo:portal-shortcuts ", 0) == 0 && at != std::string::npos) lines.push_back(line.substr(at + 2));
  }
  // The skip is capped at the number of lines: skipping 5 of 3 gives an empty list instead of
  // running past the end.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(skip, lines.size())));
  return lines;
}

/** The preferred triggers of a recorded BindShortcuts, id=trigger in the order sent. */
std::vector<std::string> preferred_triggers(const shell::GVariantPtr& args) {
  std::vector<std::string> out;
  // Argument 1 holds the shortcuts, an array of pairs of an id and a dictionary of options.
  auto shortcuts = DbusMock::arg(args, 1);
  for (gsize i = 0; i < g_variant_n_children(shortcuts.get()); ++i) {
    const char* id = nullptr;
    GVariant* fields = nullptr;
    // &s borrows the id from the array, while @a{sv} hands over a reference to the options that
    // has to be released below.
    g_variant_get_child(shortcuts.get(), i, "(&s@a{sv})", &id, &fields);
    // Stays "" when the option is missing, so such a shortcut shows up as "summon=". The looked-up
    // text belongs to fields, so it is copied into out before fields is released.
    const char* trigger = "";
    g_variant_lookup(fields, "preferred_trigger", "&s", &trigger);
    out.push_back(std::string(id) + "=" + trigger);
    g_variant_unref(fields);
  }
  return out;
}

// Each call returns a reference that the caller releases.
GDBusConnection* test_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

/** The mock portal emits Activated for `session` and `id`. */
void portal_activates(const std::string& session, const std::string& id) {
  GVariantBuilder args;
  // The signal's arguments travel as an array of variants in the order of its signature, osta{sv}:
  // session path, shortcut id, timestamp and options.
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&args, "v", g_variant_new_object_path(session.c_str()));
  g_variant_builder_add(&args, "v", g_variant_new_string(id.c_str()));
  g_variant_builder_add(&args, "v", g_variant_new_uint64(0));
  g_variant_builder_add(&args, "v", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  GDBusConnection* bus = test_bus();
  // The mock is asked to emit the signal itself, so that it comes from the owner of the portal's
  // name. A signal sent on the test's own connection is ignored, as a test below shows.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Mock", "EmitSignal",
      g_variant_new("(sssav)", "org.freedesktop.portal.GlobalShortcuts", "Activated", "osta{sv}", &args), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  g_object_unref(bus);
}

TEST(PortalShortcutsTest, QuickStartsMakeOneExchangeWithTheLastAcceleratorsAndTheSameTriggersNone) {
  DbusMock portal(testing::portal_mock_template(), kPortalName, kPortalPath);
  ASSERT_TRUE(portal.ready()) << "python3-dbusmock did not come up on the session bus";
  Wayland wayland;
  // The log is shared by the whole process, so lines written by earlier tests are counted first
  // and skipped later.
  const size_t earlier = portal_lines().size();
  // Each start comes 200 ms after the one before and replaces it before a session is made. Only
  // the last, with Ctrl+Alt+C, reaches the portal.
  for (const char* summon : {"Ctrl+Alt+V", "Ctrl+Alt+B", "Ctrl+Alt+C"}) {
    start_global_shortcuts(wayland.state, {summon, "Ctrl+Shift+V", "Ctrl+Alt+N", "Ctrl+Alt+S"});
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(wayland.host->wait_for(kChanged));
  EXPECT_TRUE(wayland.state.portal_shortcuts_active.load());
  EXPECT_EQ(
      bound_hotkeys(wayland.state).dump(),
      R"({"summon":"Ctrl+Alt+V","pastePlain":"Ctrl+Shift+V","createClip":"Ctrl+Alt+N","startStack":"Ctrl+Alt+S"})")
      << "the texts held by the state are what the portal holds";
  ASSERT_EQ(portal.calls("CreateSession").size(), 1u);
  const auto binds = portal.calls("BindShortcuts");
  ASSERT_EQ(binds.size(), 1u);
  // Triggers are written with modifiers in capitals and the key in lower case: Ctrl+Alt+C is sent
  // as CTRL+ALT+c.
  EXPECT_EQ(preferred_triggers(binds[0]),
            (std::vector<std::string>{"summon=CTRL+ALT+c", "paste-plain=CTRL+SHIFT+v", "create-clip=CTRL+ALT+n",
                                      "start-stack=CTRL+ALT+s"}));
  // The shortcuts must be bound to the very session the state keeps, since activations are matched
  // against its handle.
  EXPECT_STREQ(g_variant_get_string(DbusMock::arg(binds[0], 0).get(), nullptr), wayland.session_handle().c_str());
  EXPECT_EQ(portal_lines(earlier),
            (std::vector<std::string>{"bound: [summon=CTRL+ALT+c (portal), paste-plain=CTRL+SHIFT+v "
                                      "(portal), create-clip=CTRL+ALT+n (portal), "
                                      "start-stack=CTRL+ALT+s (portal)]"}))
      << "the superseded starts end without a line";

  // Written differently, the same triggers: nothing moves.
  const auto generation = wayland.state.portal_shortcut_generation.load();
  // Different spellings and spaces, but the same four triggers as the bound ones. The comparison
  // is made on triggers, not on texts.
  start_global_shortcuts(wayland.state, {"CmdOrCtrl+Alt+C", "Control+Shift+V", "ctrl+alt+n", "Ctrl + Alt + S"});
  // Nothing is expected to happen, so there is no event to wait for; the pause gives an unwanted
  // attempt time to show itself.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(wayland.state.portal_shortcut_generation.load(), generation);
  EXPECT_EQ(portal.calls("CreateSession").size(), 1u);
  EXPECT_TRUE(portal.calls("Close").empty());
  EXPECT_TRUE(wayland.state.portal_shortcuts_active.load());

  // Other triggers: the bound session is closed just before the next one is made.
  const std::string first = wayland.session_handle();
  start_global_shortcuts(wayland.state, {"Ctrl+Alt+D", "Ctrl+Shift+V", "Ctrl+Alt+N", "Ctrl+Alt+S"});
  // The flag falls before the call returns, not when the new session is ready.
  EXPECT_FALSE(wayland.state.portal_shortcuts_active.load());
  // The second event in total: the first came from the quick starts, and the repeated triggers
  // sent none.
  ASSERT_TRUE(wayland.host->wait_for(kChanged, 2));
  const auto closed = portal.calls("Close");
  ASSERT_EQ(closed.size(), 1u);
  // It is the old session that gets closed, not the new one.
  EXPECT_STREQ(g_variant_get_string(DbusMock::arg(closed[0], 0).get(), nullptr), first.c_str());
  EXPECT_NE(wayland.session_handle(), first);
}

TEST(PortalShortcutsTest, OnlyThePortalsOwnSessionActivatesAndOnlyKnownIds) {
  DbusMock portal(testing::portal_mock_template(), kPortalName, kPortalPath);
  ASSERT_TRUE(portal.ready()) << "python3-dbusmock did not come up on the session bus";
  Wayland wayland;
  start_global_shortcuts(wayland.state, kDefaults);
  ASSERT_TRUE(wayland.host->wait_for(kChanged));
  const std::string session = wayland.session_handle();
  ASSERT_FALSE(session.empty());

  // Another client sends the portal's signal with the right session: not the portal, so ignored.
  GDBusConnection* bus = test_bus();
  // Sent from the test's own connection, so path, interface, session and id are all right and only
  // the sender is wrong.
  ASSERT_TRUE(g_dbus_connection_emit_signal(bus, nullptr, kPortalPath, "org.freedesktop.portal.GlobalShortcuts",
                                            "Activated",
                                            g_variant_new("(ost@a{sv})", session.c_str(), "summon", guint64{0},
                                                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                            nullptr));
  // Pushes the signal out before the pause, so that it has really been sent when the portal's own
  // signals follow.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  std::this_thread::sleep_for(300ms);
  portal_activates("/org/freedesktop/portal/desktop/session/1_1/someone_else", "summon");
  // Ids are matched exactly: an unknown one and one with a capital letter are both dropped.
  portal_activates(session, "unknown");
  portal_activates(session, "Summon");
  portal_activates(session, "paste-plain");
  portal_activates(session, "start-stack");
  portal_activates(session, "create-clip");
  portal_activates(session, "summon");
  // The valid summon is sent last. Signals from one sender arrive in order, so once the toggle is
  // seen the earlier ones have been delivered, and the exact list below shows that the ignored
  // ones left nothing behind.
  ASSERT_TRUE(wayland.host->wait_for("toggle"));
  EXPECT_EQ(wayland.host->seen(), (std::vector<std::string>{kChanged, "hotkey://paste-plain null",
                                                            "hotkey://start-stack null", "new-clip", "toggle"}));
}

TEST(PortalShortcutsTest, AFailedAttemptFallsBackToGrabsOfAllFourAndIsTriedAgain) {
  struct Case {
    const char* name;
    const char* parameters;  // none: no portal on the bus
    std::string accelerator;
    std::string line;  // the start of the "unavailable" line
    size_t closes;
    size_t grabbed;
  };
  // A session is closed only if one was made: none without a portal or when its creation is
  // refused, one when the binding fails afterwards. Ctrl+Alt+ has no key, so it gives neither a
  // trigger nor a grab. That one text fails the whole portal attempt, and the fallback then holds
  // the other three.
  const std::vector<Case> cases = {
      {"no portal", nullptr, "Ctrl+Alt+V", "unavailable: ", 0, 4},
      {"the session is refused", R"({"create_code": 2})", "Ctrl+Alt+V",
       "unavailable: The desktop portal did not create a session (response 2)", 0, 4},
      {"the user declines", R"({"bind_code": 1})", "Ctrl+Alt+V",
       "unavailable: The desktop portal did not bind the shortcuts (response 1)", 1, 4},
      {"an accelerator without a trigger", "{}", "Ctrl+Alt+", "unavailable: Unsupported portal accelerator: Ctrl+Alt+",
       1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created inside the loop, so each row starts with a fresh mock and the row without a portal
    // finds none.
    std::optional<DbusMock> portal;
    if (c.parameters) {
      portal.emplace(testing::portal_mock_template(), kPortalName, kPortalPath, c.parameters);
      ASSERT_TRUE(portal->ready());
    }
    auto facility = std::make_shared<FakeFacility>();
    Wayland wayland(facility);
    const size_t lines_before = portal_lines().size();
    const std::array<std::string, 4> accelerators = {c.accelerator, "Ctrl+Shift+V", "Ctrl+Alt+N", "Ctrl+Alt+S"};
    start_global_shortcuts(wayland.state, accelerators);
    ASSERT_TRUE(wayland.host->wait_for(kChanged));
    const auto lines = portal_lines();
    // Exactly one new line: a failure is reported once.
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back().rfind(c.line, 0), 0u) << lines.back();
    if (portal) {
      EXPECT_EQ(portal->calls("Close").size(), c.closes);
    }
    EXPECT_FALSE(wayland.state.portal_shortcuts_active.load());
    EXPECT_EQ(facility->grabbed.lock_or_recover()->size(), c.grabbed);
    // The texts do not depend on who holds the shortcuts, so they read the same after the
    // fallback.
    EXPECT_EQ(bound_hotkeys(wayland.state)["pastePlain"], "Ctrl+Shift+V");

    // The failure cleared the triggers: the same accelerators make a whole new attempt, whose start
    // releases the grabs.
    start_global_shortcuts(wayland.state, accelerators);
    EXPECT_TRUE(facility->grabbed.lock_or_recover()->empty());
    ASSERT_TRUE(wayland.host->wait_for(kChanged, 2));
    if (portal) {
      // The second start must go to the portal again. If the failed triggers were still
      // remembered, it would count as unchanged and do nothing.
      EXPECT_EQ(portal->calls("CreateSession").size(), 2u);
    }
  }
}

TEST(PortalShortcutsTest, AnAttemptWaitingForThePortalsAnswerEndsWithItsOwner) {
  // The portal takes the bind and never answers (it waits for the user). The state goes meanwhile: its
  // destruction cancels the wait and joins the attempt, and nothing falls back to grabs or acts after it.
  DbusMock portal(testing::portal_mock_template(), kPortalName, kPortalPath, R"({"bind_answers": false})");
  ASSERT_TRUE(portal.ready()) << "python3-dbusmock did not come up on the session bus";
  auto facility = std::make_shared<FakeFacility>();
  auto wayland = std::make_unique<Wayland>(facility);
  // A pointer of its own, so that the recorded actions can be read after the state is gone.
  auto host = wayland->host;
  start_global_shortcuts(wayland->state, kDefaults);
  // Waits until the portal has received the bind, so that the destruction below meets an attempt
  // that is really waiting for an answer.
  for (int i = 0; i < 250 && portal.calls("BindShortcuts").empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(portal.calls("BindShortcuts").size(), 1u);
  const auto began = std::chrono::steady_clock::now();
  wayland.reset();
  // A generous limit: it only has to tell a cancelled wait from one that goes on until the portal
  // answers.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  // Not even the capabilities event comes, since a cancelled attempt reports no outcome.
  EXPECT_TRUE(host->seen().empty());
  EXPECT_TRUE(facility->grabbed.lock_or_recover()->empty()) << "a cancelled attempt is superseded: no fallback";

  // Stopped, the state starts no attempt at all.
  Wayland stopped;
  stop_portal_shortcuts(stopped.state);
  start_global_shortcuts(stopped.state, kDefaults);
  EXPECT_EQ(stopped.state.portal_attempts.live_tasks(), 0u);
  // Still the one session of the first part; the stopped state added none.
  EXPECT_EQ(portal.calls("CreateSession").size(), 1u);
}

// The fall back on the real display: the portal binds three of the four.
TEST(PortalFallbackDesktopTest, APortalBindingThreeOfFourClosesTheSessionAndGrabsAllFour) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "run under scripts/desktop-session";
  DbusMock portal(testing::portal_mock_template(), kPortalName, kPortalPath,
                  R"({"bind_ids": ["summon", "paste-plain", "create-clip"]})");
  ASSERT_TRUE(portal.ready()) << "python3-dbusmock did not come up on the session bus";
  // Real grabs on the X display. The callback is empty because no key is pressed here.
  auto facility = X11ShortcutFacility::open([](const ShortcutCombo&, KeyEdge) {});
  ASSERT_TRUE(facility);
  Wayland wayland(facility);
  const size_t earlier = portal_lines().size();
  start_global_shortcuts(wayland.state, kDefaults);
  ASSERT_TRUE(wayland.host->wait_for(kChanged));
  // What the portal bound is logged before it is judged, so three bound shortcuts give a "bound"
  // line and then the failure. A partial binding is not kept: all four move to key grabs, so they
  // are never split between the two ways.
  EXPECT_EQ(portal_lines(earlier),
            (std::vector<std::string>{"bound: [summon=CTRL+ALT+v (portal), paste-plain=CTRL+SHIFT+v (portal), "
                                      "create-clip=CTRL+ALT+n (portal)]",
                                      "unavailable: The desktop portal did not bind all Vondo shortcuts"}));
  const auto closed = portal.calls("Close");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(wayland.session_handle(), "") << "no session is kept";
  EXPECT_FALSE(wayland.state.portal_shortcuts_active.load());
  for (const auto& accelerator : kDefaults) {
    // Dereferenced without a check, as all four defaults parse.
    EXPECT_TRUE(facility->is_combo_registered(*parse_accelerator(accelerator))) << accelerator;
  }
  EXPECT_EQ(
      bound_hotkeys(wayland.state).dump(),
      R"({"summon":"Ctrl+Alt+V","pastePlain":"Ctrl+Shift+V","createClip":"Ctrl+Alt+N","startStack":"Ctrl+Alt+S"})");
}

}  // namespace
}  // namespace vondo::hotkeys
