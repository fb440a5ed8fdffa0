// The strip's rules against a host whose monitors, pointer, clock and focus the tests set.
#include "strip.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "../support/command_harness.hpp"

namespace vondo::strip {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// One event the strip sent, kept with its addressee so a test can tell a message for the strip's
// own page from a broadcast to every window.
struct Emitted {
  std::string target;  // "strip" or "all"
  std::string event;
  json payload;
};

// The queries answer straight from the public fields, so a test sets up a situation by assigning
// to them. The actions change none of those fields and only append to a list: after show() or
// apply_frame() the monitors and the focus read as before unless the test changes them. Each list
// keeps its own order, but nothing records the order between two lists.
class FakeHost : public StripHost {
 public:
  // Answers both has_window() and window_visible(), so a hidden strip still reads as a visible
  // window here. Whether the strip is up is told by the separate shown flag.
  bool window = true;
  std::optional<Monitor> under_pointer;
  std::optional<Monitor> current;
  std::optional<Monitor> primary;
  bool wayland = false;
  std::optional<std::string> front_app = "org.example.Editor";
  // Stands still until a test adds to it, so the time since a show is exact and no test has to
  // sleep.
  Instant clock{};
  bool focused = false;
  std::vector<StripFrame> frames;
  // Placement at the bottom centre, show, hide, focus and the cursor and presentation switches
  // share this one list in call order, which lets a test count one kind or look at the latest with
  // back().
  std::vector<std::string> calls;
  std::vector<Emitted> emitted;
  std::vector<std::string> lines;

  bool has_window() override { return window; }
  std::optional<Monitor> pointer_monitor() override { return under_pointer; }
  std::optional<Monitor> window_monitor() override { return current; }
  std::optional<Monitor> primary_monitor() override { return primary; }
  bool windows_on_wayland() override { return wayland; }
  std::optional<std::string> focused_app() override { return front_app; }
  Instant now() override { return clock; }
  bool window_focused() override { return focused; }
  bool window_visible() override { return window; }
  void apply_frame(const StripFrame& frame) override { frames.push_back(frame); }
  void place_bottom_centre() override { calls.push_back("bottom-centre"); }
  void show() override { calls.push_back("show"); }
  bool hide() override {
    calls.push_back("hide");
    return true;
  }
  void focus() override { calls.push_back("focus"); }
  void present_at_server_time() override { calls.push_back("present"); }
  void set_ignore_cursor(bool ignore) override { calls.push_back(ignore ? "ignore-cursor" : "accept-cursor"); }
  void set_presented(bool presented) override { calls.push_back(presented ? "presented" : "not-presented"); }
  void emit_to_strip(const std::string& event, const json& payload) override {
    emitted.push_back({"strip", event, payload});
  }
  void emit_all(const std::string& event, const json& payload) override { emitted.push_back({"all", event, payload}); }
  void log(const std::string& line) override { lines.push_back(line); }

  // Compares whole lines, so the tests pin the exact wording, numbers included. A changed log text
  // fails them even when the behaviour is the same.
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // Payloads of one event in the order sent, whichever target they went to. A test that cares
  // about the target has to look at emitted itself.
  std::vector<json> sent(const std::string& event) const {
    std::vector<json> out;
    for (const auto& e : emitted)
      if (e.event == event) out.push_back(e.payload);
    return out;
  }
};

Monitor monitor(Rect bounds, Rect work, double scale = 1, std::string name = "DP-1") {
  return Monitor{name, bounds, work, scale, true};
}

// One strip with its own host, state and key registrar. The pointer and the window start on the
// same monitor, so a summon counts as not moved until a test separates the two.
struct Fixture {
  FakeHost host;
  StripState state;
  std::atomic<bool> shown{false};
  std::shared_ptr<FakeShortcutRegistrar> keys;

  // The names in held are shortcuts already taken by someone else, so the registrar refuses them.
  // The default, an empty set, lets every grab succeed.
  explicit Fixture(std::set<std::string> held = {}) : keys(std::make_shared<FakeShortcutRegistrar>(held)) {
    state.registrar = keys;
    host.under_pointer = monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1048});
    host.current = host.under_pointer;
  }
  // Built anew for each call, yet the calls build on each other, because what a call changes lands
  // in the fixture's host, state and shown flag.
  Strip strip() { return Strip{host, state, shown}; }
  // Number of digit shortcuts the strip currently records as its own: with nothing held elsewhere,
  // 9 while passive and 0 while interactive or hidden. The tests use it as the sign of the mode.
  std::size_t index_keys() { return state.paste_index.lock_or_recover()->size(); }
  // Asks the registrar and not the strip's state, so it proves the grab itself was made or given
  // back.
  bool escape_held() { return keys->is_registered(dismiss_shortcut()); }
};

TEST(StripPlacementTest, FrameOnTheMonitorsWorkArea) {
  struct Case {
    const char* name;
    Rect work;
    double scale;
    bool wayland;
    StripFrame expected;
  };
  // The strip is 376 high times the scale and sits on the bottom of the work area: 1048 - 376 =
  // 672 at scale 1, 2096 - 752 = 1344 at scale 2. A work area only 300 high cuts it to 300,
  // starting at the area's top. Scale 0 counts as 0.01, so 3.76 rounds to 4 and y is 480 - 4 =
  // 476. On Wayland the width is reduced, 1280 giving 960 and 1000 giving 900, but 800 stays 800
  // and x stays at the left edge.
  const Case cases[] = {
      {"scale 1, 32 px bottom panel", {0, 0, 1920, 1048}, 1, false, {1, 0, 672, 1920, 376, false}},
      {"scale 2", {0, 0, 3840, 2096}, 2, false, {2, 0, 1344, 3840, 752, false}},
      {"wayland 1280 wide", {0, 0, 1280, 1000}, 1, true, {1, 0, 624, 960, 376, false}},
      {"wayland 1000 wide", {0, 0, 1000, 1000}, 1, true, {1, 0, 624, 900, 376, false}},
      {"wayland 800 wide", {0, 0, 800, 1000}, 1, true, {1, 0, 624, 800, 376, false}},
      {"work area lower than the strip", {100, 40, 1024, 300}, 1, false, {1, 100, 40, 1024, 300, false}},
      {"second monitor, offset", {1920, 24, 1280, 1000}, 1, false, {1, 1920, 648, 1280, 376, false}},
      {"tiny scale is held at 0.01", {0, 0, 640, 480}, 0, false, {0, 0, 476, 640, 4, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bounds are a meaningless 1 by 1, so a frame computed from them instead of the work area
    // would fail every case.
    const StripFrame frame = strip_frame_for(monitor({0, 0, 1, 1}, c.work, c.scale), c.wayland);
    EXPECT_EQ(frame.x, c.expected.x);
    EXPECT_EQ(frame.y, c.expected.y);
    EXPECT_EQ(frame.width, c.expected.width);
    EXPECT_EQ(frame.height, c.expected.height);
  }
}

TEST(StripPlacementTest, TargetMonitorAndMovedFlag) {
  Fixture f;
  const Monitor left = monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1048}, 1, "left");
  const Monitor right = monitor({1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1, "right");

  // The pointer's monitor wins over the window's. As the two differ, the frame is marked as moved.
  f.host.under_pointer = right;
  f.host.current = left;
  auto frame = position_strip_for_invocation(f.strip());
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->moved);
  EXPECT_EQ(frame->x, 1920);
  // y comes from the right monitor's own height: 1024 - 376 = 648.
  EXPECT_TRUE(
      f.host.logged("placing on invocation monitor Some(\"right\"): x=1920 y=648 width=1280 height=376 scale=1"));

  // No pointer: the window's own monitor, not moved.
  f.host.under_pointer.reset();
  frame = position_strip_for_invocation(f.strip());
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->moved);
  EXPECT_EQ(frame->x, 0);

  // Nothing known but the primary: moved, since the window's monitor is unknown.
  f.host.current.reset();
  f.host.primary = left;
  frame = position_strip_for_invocation(f.strip());
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->moved);

  // No monitor at all: no frame; a show then falls back to the bottom centre and applies no frame.
  f.host.primary.reset();
  EXPECT_FALSE(position_strip_for_invocation(f.strip()));
  // Drops any frames left by the placements above, so the check below sees only what this show
  // applied.
  f.host.frames.clear();
  show_strip(f.strip());
  EXPECT_TRUE(std::count(f.host.calls.begin(), f.host.calls.end(), "bottom-centre") == 1);
  EXPECT_TRUE(f.host.frames.empty());
}

TEST(StripShortcutsTest, HeldDigitsAreSkippedAndCounted) {
  // Three of the nine digits are taken, which leaves 9 - 3 = 6. One refused digit must not stop
  // the ones after it from being tried.
  Fixture f({"alt+Digit2", "alt+Digit5", "alt+Digit9"});
  // Only a passive strip grabs the digits, so with the default setting the count would be 0
  // whatever is held.
  f.state.opens_focused = false;
  show_strip(f.strip());
  EXPECT_TRUE(f.host.logged("temporary index shortcuts registered: 6"));
  EXPECT_EQ(f.index_keys(), 6u);
  // The list starts at digit 1: index 0 is free here, and index 1 is the held Digit2.
  EXPECT_TRUE(f.keys->is_registered(paste_index_shortcuts()[0]));
  EXPECT_FALSE(f.keys->is_registered(paste_index_shortcuts()[1]));
  EXPECT_TRUE(f.escape_held());

  // Escape held elsewhere: logged as unavailable, the digits still work.
  Fixture g({"escape"});
  g.state.opens_focused = false;
  show_strip(g.strip());
  EXPECT_TRUE(g.host.logged("visible-strip Escape shortcut unavailable"));
  EXPECT_EQ(g.index_keys(), 9u);
}

TEST(StripModesTest, ShowPassiveOrFocusedAndRecordTheApplicationBehind) {
  Fixture passive;
  passive.state.opens_focused = false;
  show_strip(passive.strip());
  EXPECT_TRUE(passive.shown.load());
  EXPECT_EQ(*passive.state.foreground_app.lock_or_recover(), "org.example.Editor");
  EXPECT_EQ(passive.host.sent("strip://interactive"), std::vector<json>{false});
  EXPECT_EQ(passive.index_keys(), 9u);
  // Placed before the show and again after it.
  EXPECT_EQ(passive.host.frames.size(), 2u);
  EXPECT_EQ(std::count(passive.host.calls.begin(), passive.host.calls.end(), "focus"), 0);

  Fixture focused;  // opens focused by default
  show_strip(focused.strip());
  // A focused summon still goes through passive first, so the page hears false and then true.
  // Listeners must take the last value, not the first.
  EXPECT_EQ(focused.host.sent("strip://interactive"), (std::vector<json>{false, true}));
  EXPECT_EQ(focused.index_keys(), 0u);
  // Escape is grabbed in both modes, unlike the digits, so an interactive strip can be dismissed
  // with it too.
  EXPECT_TRUE(focused.escape_held());
  EXPECT_TRUE(focused.host.logged("opens-focused setting: promoted on first summon"));

  // No window: nothing shown, nothing recorded.
  Fixture missing;
  missing.host.window = false;
  show_strip(missing.strip());
  EXPECT_TRUE(missing.host.logged("ERROR: resident strip window was not found"));
  EXPECT_FALSE(missing.shown.load());
  // The application behind is recorded only once a window is known to exist, so a failed summon
  // leaves the field empty.
  EXPECT_FALSE(*missing.state.foreground_app.lock_or_recover());
}

TEST(StripModesTest, FocusGraceAndDemotion) {
  struct Case {
    std::chrono::milliseconds after;
    bool promotes;
  };
  // Showing a window can bring a focus event nobody asked for, so focus soon after a passive show
  // is ignored. The two cases lie on either side of the limit: 400 ms is still within it, 600 ms
  // is past it.
  for (const Case c : {Case{400ms, false}, Case{600ms, true}}) {
    SCOPED_TRACE(c.after.count());
    Fixture f;
    f.state.opens_focused = false;
    show_strip(f.strip());
    // Removes the false sent by the show, so what remains was caused by the focus event alone.
    f.host.emitted.clear();
    f.host.clock += c.after;
    on_strip_focus(f.strip(), true);
    EXPECT_EQ(f.index_keys(), c.promotes ? 0u : 9u);
    EXPECT_EQ(f.host.sent("strip://interactive"), c.promotes ? std::vector<json>{true} : std::vector<json>{});
    EXPECT_EQ(f.host.logged("initial synthetic focus event ignored while strip is passive"), !c.promotes);
  }

  // Interactive, then the focus leaves: passive again with Alt+1..9 grabbed, still shown.
  Fixture f;
  // The default setting opens focused, so the strip is already interactive here and needs no focus
  // event to get there.
  show_strip(f.strip());
  f.host.emitted.clear();
  on_strip_focus(f.strip(), false);
  EXPECT_TRUE(f.shown.load());
  EXPECT_EQ(f.index_keys(), 9u);
  EXPECT_TRUE(f.escape_held());
  ASSERT_EQ(f.host.emitted.size(), 1u);
  // The target is checked by hand because sent() would not tell a broadcast from a message to the
  // strip alone.
  EXPECT_EQ(f.host.emitted[0].target, "all");
  EXPECT_EQ(f.host.emitted[0].payload, false);
  // A focus loss while passive changes nothing.
  on_strip_focus(f.strip(), false);
  EXPECT_TRUE(f.host.logged("unfocused event ignored while strip is passive"));
  EXPECT_TRUE(f.shown.load());

  // A focus event while hidden is ignored.
  Fixture hidden;
  on_strip_focus(hidden.strip(), true);
  EXPECT_TRUE(hidden.host.logged("focus event ignored: strip is hidden"));
}

TEST(StripModesTest, ToggleCycles) {
  Fixture f;
  f.state.opens_focused = false;
  toggle_strip(f.strip());  // hidden -> passive
  EXPECT_TRUE(f.shown.load());
  EXPECT_EQ(f.index_keys(), 9u);

  // A different name from the one recorded at the first toggle, so the check can tell a fresh
  // reading from the old value.
  f.host.front_app = "org.example.Terminal";
  toggle_strip(f.strip());  // passive, same monitor -> interactive, application behind taken again
  EXPECT_EQ(f.index_keys(), 0u);
  EXPECT_EQ(*f.state.foreground_app.lock_or_recover(), "org.example.Terminal");

  toggle_strip(f.strip());  // interactive -> passive; toggle never hides
  EXPECT_EQ(f.index_keys(), 9u);
  EXPECT_TRUE(f.shown.load());
  EXPECT_EQ(std::count(f.host.calls.begin(), f.host.calls.end(), "hide"), 0);

  // Interactive with the pointer on another monitor: a fresh passive summon there.
  toggle_strip(f.strip());
  ASSERT_EQ(f.index_keys(), 0u);
  // Only the pointer moves. The window's monitor stays the first one, and that difference turns
  // this toggle into a summon instead of a demotion.
  f.host.under_pointer = monitor({1920, 0, 1280, 1024}, {1920, 0, 1280, 1024});
  // Without this step the new shown_at would equal the first one, and the check below could not
  // tell that it was set again.
  f.host.clock += 5s;
  toggle_strip(f.strip());
  EXPECT_EQ(f.index_keys(), 9u);
  EXPECT_TRUE(f.host.logged("moved to a new Space/monitor as a fresh passive summon"));
  EXPECT_EQ(*f.state.shown_at.lock_or_recover(), f.host.clock);
  EXPECT_EQ(f.host.frames.back().x, 1920);
}

TEST(StripModesTest, HideReleasesEverythingAndAnnouncesOnlyAVisibleStrip) {
  Fixture f;
  f.state.opens_focused = false;
  // Hiding a strip that was never shown must stay silent, or the page would handle a hide with no
  // show before it.
  hide_strip(f.strip());
  EXPECT_TRUE(f.host.sent("strip://hidden").empty());

  show_strip(f.strip());
  hide_strip(f.strip());
  EXPECT_FALSE(f.shown.load());
  EXPECT_EQ(f.host.sent("strip://hidden").size(), 1u);
  EXPECT_EQ(f.index_keys(), 0u);
  EXPECT_FALSE(f.escape_held());
  // A second hide finds the shown flag already cleared, so the count stays at 1.
  hide_strip(f.strip());
  EXPECT_EQ(f.host.sent("strip://hidden").size(), 1u);

  // Without a window the state is still cleared.
  Fixture missing;
  // Set by hand because a show without a window never raises the flag. This is the state left when
  // the window goes away while the strip is up.
  missing.shown = true;
  missing.host.window = false;
  hide_strip(missing.strip());
  EXPECT_FALSE(missing.shown.load());
  EXPECT_EQ(std::count(missing.host.calls.begin(), missing.host.calls.end(), "hide"), 0);
}

TEST(StripCommandsTest, CommandsAndTheirArguments) {
  testing::CommandHarness harness;
  auto host = std::make_shared<FakeHost>();
  auto keys = std::make_shared<FakeShortcutRegistrar>();
  // Put in place before any command runs, so the shows below make their grabs on the fake.
  harness.state.strip.registrar = keys;
  // The factory hands over a unique_ptr, so the host it makes belongs to the caller and cannot be
  // the fake itself.
  register_commands(harness.table, harness.state.presentation, harness.state.strip, [host](shell::Application&) {
    struct Borrowed : FakeHost {};
    // Each command gets a host that forwards to the shared fake.
    struct Forward : StripHost {
      // Shared ownership keeps the fake's lists and settings alive after a forwarding host is
      // destroyed, so the test can read what earlier commands did.
      std::shared_ptr<FakeHost> to;
      explicit Forward(std::shared_ptr<FakeHost> t) : to(std::move(t)) {}
      bool has_window() override { return to->has_window(); }
      std::optional<Monitor> pointer_monitor() override { return to->pointer_monitor(); }
      std::optional<Monitor> window_monitor() override { return to->window_monitor(); }
      std::optional<Monitor> primary_monitor() override { return to->primary_monitor(); }
      bool windows_on_wayland() override { return to->windows_on_wayland(); }
      std::optional<std::string> focused_app() override { return to->focused_app(); }
      Instant now() override { return to->now(); }
      bool window_focused() override { return to->window_focused(); }
      bool window_visible() override { return to->window_visible(); }
      void apply_frame(const StripFrame& f) override { to->apply_frame(f); }
      void place_bottom_centre() override { to->place_bottom_centre(); }
      void show() override { to->show(); }
      bool hide() override { return to->hide(); }
      void focus() override { to->focus(); }
      void present_at_server_time() override { to->present_at_server_time(); }
      void set_ignore_cursor(bool i) override { to->set_ignore_cursor(i); }
      void set_presented(bool p) override { to->set_presented(p); }
      void emit_to_strip(const std::string& e, const json& p) override { to->emit_to_strip(e, p); }
      void emit_all(const std::string& e, const json& p) override { to->emit_all(e, p); }
      void log(const std::string& l) override { to->log(l); }
    };
    return std::make_unique<Forward>(host);
  });

  const json glass = {{"x", 1}, {"y", 2.5}, {"width", 300}, {"height", 40}, {"cornerRadius", 12}};
  EXPECT_EQ(harness.call("apply_strip_glass", glass)->json(), json(false));
  json bad_glass = glass;
  // A numeric string is refused, not converted, and the error names the argument, the command and
  // the type found. The fraction in y above is accepted.
  bad_glass["width"] = "300";
  EXPECT_EQ(harness.call("apply_strip_glass", bad_glass)->error(),
            "invalid args `width` for command `apply_strip_glass`: invalid type: string \"300\", expected f64");

  EXPECT_EQ(harness.call("set_strip_opens_focused", {{"focused", false}})->json(), json(nullptr));
  EXPECT_FALSE(harness.state.strip.opens_focused.load());
  // Neither the string "no" nor the number 1 below passes for a boolean.
  EXPECT_TRUE(harness.call("set_strip_opens_focused", {{"focused", "no"}})->is_error());
  EXPECT_TRUE(harness.call("set_strip_click_through", {{"ignore", 1}})->is_error());

  // The target application is null until the first show.
  EXPECT_EQ(harness.call("show_paste_strip", json::object())->json(), json(nullptr));
  // The command set keeps its shown flag in the presentation state, and this is the same flag the
  // other tests pass in as shown.
  EXPECT_TRUE(harness.state.presentation.strip_visible.load());
  EXPECT_EQ(harness.call("set_strip_click_through", {{"ignore", true}})->json(), json(nullptr));
  // back() is the latest call, so this has to be read before another command adds to the list.
  EXPECT_EQ(host->calls.back(), "ignore-cursor");
  // A page that loads after the show (the strip's is made on its first summon) asks what it missed.
  EXPECT_EQ(harness.call("strip_interactive", json::object())->json(), json(false));  // shown passive
  EXPECT_EQ(harness.call("hide_paste_strip", json::object())->json(), json(nullptr));
  EXPECT_FALSE(harness.state.presentation.strip_visible.load());
  EXPECT_EQ(host->sent("strip://hidden").size(), 1u);
  harness.state.strip.opens_focused = true;
  harness.call("show_paste_strip", json::object());
  EXPECT_EQ(harness.call("strip_interactive", json::object())->json(), json(true));
  harness.call("hide_paste_strip", json::object());
  // A hide also ends the interactive mode. Otherwise a page asking now would still be told true
  // from the focused show.
  EXPECT_EQ(harness.call("strip_interactive", json::object())->json(), json(false));

  // A missing window: show replies null all the same.
  host->window = false;
  EXPECT_EQ(harness.call("show_paste_strip", json::object())->json(), json(nullptr));
  // The flag was already cleared by the hide above, and a show that finds no window must not raise
  // it. As the reply is null either way, the flag is what tells the two outcomes apart.
  EXPECT_FALSE(harness.state.presentation.strip_visible.load());
}

}  // namespace
}  // namespace vondo::strip
