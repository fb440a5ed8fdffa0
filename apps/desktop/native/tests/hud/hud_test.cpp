// The HUD's rules against a host with a fake clock and threads the tests run by hand, the message
// format, the helper's payload and placement, and the commands.
#include "hud.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <limits>

#include "../support/command_harness.hpp"
#include "linux_hud.hpp"

namespace vondo::hud {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A host without real time, windows or threads: sleep() only moves elapsed_ms on, and
// start_thread() only queues the body for the test to run on its own thread. `calls` keeps the
// window operations in order, so a test can check their sequence as well as their effect.
class FakeHost : public HudHost {
 public:
  bool helper_works = false;
  bool toast = true;
  bool visible = false;
  // A frame is centred on this x: a width of 150 gives 960 - 75 = 885, 300 gives 810 and 340 gives
  // 790, the numbers the frame checks expect.
  std::optional<Point> anchor_point = Point{960, 0};
  Size outer{150, 10};
  /** Pointer over the toast for these ticks of the clock (inclusive start, exclusive end). */
  std::int64_t hover_from = -1;
  std::int64_t hover_to = -1;
  std::int64_t elapsed_ms = 0;
  std::vector<ordered_json> helper_payloads;
  std::vector<std::pair<std::string, ordered_json>> to_toast;
  std::vector<std::pair<std::string, ordered_json>> to_all;
  std::vector<std::string> calls;
  std::deque<std::function<void()>> threads;

  // The payload is recorded even when helper_works is false, so an attempt that then falls back to
  // the toast can be seen too.
  bool show_helper(const ordered_json& payload) override {
    helper_payloads.push_back(payload);
    return helper_works;
  }
  bool toast_exists() override { return toast; }
  // Gives the same answer as toast_exists(), so `toast = false` stands for a host that neither has
  // a toast window nor can make one.
  bool ensure_toast() override { return toast; }
  bool toast_visible() override { return visible; }
  void set_ignore_cursor(bool ignore) override { calls.push_back(ignore ? "ignore" : "accept"); }
  std::optional<Point> anchor(bool) override { return anchor_point; }
  void set_frame(Point p, Size s) override {
    // Kept so that outer_size() and hover_geometry() report the last frame set, as a real window
    // would.
    outer = s;
    calls.push_back("frame " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + " " +
                    std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)));
  }
  std::optional<Size> outer_size() override { return outer; }
  std::optional<HoverGeometry> hover_geometry() override {
    // The window at (100, 0), the pointer in the panel's middle while hovering, far away otherwise.
    const bool over = elapsed_ms >= hover_from && elapsed_ms < hover_to;
    // With the 300 px wide toast the tests report, the pointer is at x 250, halfway across, and
    // its y of 30 lies within the panel's 10 to 70 (top 10, height 60). The default range of -1 to
    // -1 is empty, so the pointer then stays far away.
    const Point pointer = over ? Point{100 + outer.width / 2, 30} : Point{5000, 5000};
    return HoverGeometry{pointer, {100, 0}, outer, 1};
  }
  void show_toast() override {
    visible = true;
    calls.push_back("show");
  }
  void hide_toast() override {
    visible = false;
    calls.push_back("hide");
  }
  void set_presented(bool p) override { calls.push_back(p ? "presented" : "not-presented"); }
  void emit_to_toast(const std::string& event, const ordered_json& payload) override {
    to_toast.emplace_back(event, payload);
  }
  void emit_all(const std::string& event, const ordered_json& payload) override { to_all.emplace_back(event, payload); }
  void open_main_window() override { calls.push_back("open-main"); }
  std::function<void()> on_tick;
  void sleep(std::chrono::milliseconds d) override {
    // Runs before the clock moves, so a hook that tests elapsed_ms acts at the start of that step
    // and its effect is in place when the sleeper wakes.
    if (on_tick) on_tick();
    elapsed_ms += d.count();
  }
  void start_thread(std::function<void()> body) override { threads.push_back(std::move(body)); }

  void run_threads() {
    while (!threads.empty()) {
      // Taken off the queue before it runs, because a body may call start_thread() and change the
      // deque. The loop looks at the queue again each time, so bodies added that way run too.
      auto body = std::move(threads.front());
      threads.pop_front();
      body();
    }
  }
  std::vector<std::string> events_to_toast() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : to_toast) out.push_back(event);
    return out;
  }
};

// Owns everything a Hud works on. hud() builds a new Hud for each call, yet the counter, the
// pending alert and the presented flag carry over, because they live here and in the host. Alerts
// are switched on at the start.
struct Fixture {
  HudState state;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::atomic<bool> presented{false};
  Fixture() { state.enabled = true; }
  Hud hud() { return Hud{state, host, presented}; }
};

// Without an argument the timeout stays absent, which is not the same as 0: absent counts as 10 s,
// 0 as 30 s.
HudMessage message(std::optional<std::uint64_t> timeout = std::nullopt) {
  HudMessage m;
  m.kind = "saved";
  m.title = "Clip saved";
  m.timeout_ms = timeout;
  return m;
}

TEST(HudMessageTest, ObjectAndSevenValueArray) {
  auto from_object = HudMessage::from_json(
      json::parse(R"({"title":"Clip saved","kind":"saved","clip":{"id":"c1"},"timeoutMs":0,"seq":9,"detail":null})"));
  ASSERT_TRUE(from_object.ok());
  // The input's keys come in another order and `icon` is absent. Output has a fixed key order and
  // writes absent values as null, while a timeout of 0 stays 0.
  EXPECT_EQ(
      from_object->to_json().dump(),
      R"({"kind":"saved","title":"Clip saved","detail":null,"icon":null,"clip":{"id":"c1"},"timeoutMs":0,"seq":9})");
  // The array form goes by position, in the order to_json() writes the keys: kind, title, detail,
  // icon, clip, timeoutMs, seq.
  auto from_array = HudMessage::from_json(json::parse(R"(["info","Copied",null,"check",null,2000,0])"));
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(from_array->kind, "info");
  EXPECT_EQ(from_array->timeout_ms, 2000u);

  struct Bad {
    const char* text;
    const char* error;
  };
  // The texts are compared in full, so rewording a parse error breaks this test. A negative
  // timeout is refused rather than wrapped into a huge unsigned number.
  for (const Bad& bad :
       {Bad{R"({"title":"x"})", "missing field `kind`"}, Bad{R"({"kind":"info"})", "missing field `title`"},
        Bad{R"({"kind":1,"title":"x"})", "invalid type: number `1`, expected a string"},
        Bad{R"({"kind":"info","title":"x","timeoutMs":-5})", "invalid type: number `-5`, expected u64"},
        Bad{R"("saved")", "invalid type: string \"saved\", expected struct HudMessage"},
        Bad{R"([1,2,3,4,5,6,7,8])", "invalid length 8, expected struct HudMessage with 7 elements"}}) {
    SCOPED_TRACE(bad.text);
    auto parsed = HudMessage::from_json(json::parse(bad.text));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.message(), bad.error);
  }
}

TEST(HudMessageTest, HelperPayload) {
  HudMessage plain = message(0);
  plain.detail = "Saving next…";
  EXPECT_EQ(helper_payload(plain, true).dump(),
            R"({"primary":"Clip saved","secondary":"Saving next…","kind":"saved","timeoutMs":30000,"position":"top"})");
  HudMessage about_clip = message();
  // With a clip, its text takes the primary line, here from the preview, and the alert's own title
  // moves to the secondary line.
  about_clip.clip = json{{"id", "c1"}, {"title", ""}, {"preview", "hello world"}};
  EXPECT_EQ(
      helper_payload(about_clip, false).dump(),
      R"({"primary":"hello world","secondary":"Clip saved","kind":"saved","timeoutMs":10000,"position":"bottom"})");
  // A clip title that isn't a string counts as missing; with no preview either, the alert's title
  // stays primary and nothing fails.
  about_clip.clip = json{{"title", 7}};
  EXPECT_EQ(helper_payload(about_clip, true)["primary"], "Clip saved");
}

TEST(HudHelperTest, PayloadParsingAndPlacement) {
  auto payload = linux_hud::parse_payload(
      R"({"primary":"a","secondary":null,"kind":"error","timeoutMs":2000,"position":"bottom"})");
  ASSERT_TRUE(payload);
  EXPECT_FALSE(payload->at_top);
  EXPECT_FALSE(payload->secondary);
  // Besides text that isn't JSON, this covers an unknown position, a negative timeout and a
  // missing `primary`, each of which must reject the whole payload. A null `secondary`, as above,
  // is accepted.
  for (const char* bad : {"", "not json", R"({"primary":"a","kind":"saved","timeoutMs":1,"position":"left"})",
                          R"({"primary":"a","kind":"saved","timeoutMs":-1,"position":"top"})",
                          R"({"kind":"saved","timeoutMs":1,"position":"top"})"}) {
    EXPECT_FALSE(linux_hud::parse_payload(bad)) << bad;
  }
  // A 1920×1048 work area and a 300×60 popup: centred, 12 px inside the chosen edge.
  EXPECT_EQ(linux_hud::popup_position(0, 0, 1920, 1048, 300, 60, true).y, 12);
  EXPECT_EQ(linux_hud::popup_position(0, 0, 1920, 1048, 300, 60, false).y, 1048 - 60 - 12);
  // The odd width shows the rounding: (1280 - 301) / 2 is 489.5, which drops to 489, and the work
  // area's own left edge of 1920 is added to it.
  EXPECT_EQ(linux_hud::popup_position(1920, 0, 1280, 1024, 301, 60, true).x, 1920 + 489);
}

TEST(HudHelperTest, AnEmptyDisplayCountsAsNone) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because setenv() may invalidate the pointer getenv() returned.
  const std::string restore = saved ? saved : "";
  for (const auto& [value, available] : std::vector<std::pair<const char*, bool>>{{"", false}, {":7", true}}) {
    ::setenv("DISPLAY", value, 1);
    // The answer has to follow the environment from one call to the next, so display_available()
    // can't keep its first result.
    EXPECT_EQ(linux_hud::display_available(), available) << '"' << value << '"';
  }
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(linux_hud::display_available());
  ::setenv("DISPLAY", "", 1);
  EXPECT_FALSE(linux_hud::show_global("{}"));  // no helper is started: the toast window takes the alert
  if (saved) ::setenv("DISPLAY", restore.c_str(), 1);
}

TEST(HudLifeCycleTest, TimeoutsCountFromTheShowAndHoverFreezesThem) {
  struct Case {
    // The hover times count from the moment the toast is shown, and -1 means no hover. In the last
    // case 400 ms run, 4000 ms are frozen and the remaining 1600 ms follow, 6000 ms in all.
    const char* name;
    std::optional<std::uint64_t> timeout;
    std::int64_t hover_from;
    std::int64_t hover_to;
    std::int64_t expected_ms;
  };
  const Case cases[] = {
      {"absent: 10 s", std::nullopt, -1, -1, 10000},
      {"0: 30 s", 0, -1, -1, 30000},
      {"2000: 2 s", 2000, -1, -1, 2000},
      {"4 s of hover adds 4 s", 2000, 400, 4400, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    raise_hud(f.hud(), message(c.timeout));
    // The countdown waits for the page's first size report, which shows the toast 1 s after the raise.
    f.host->on_tick = [&f] {
      // The equality needs the clock to land on exactly 1000; a tick length that steps over it
      // would never report a size, and the toast would not be shown.
      if (f.host->elapsed_ms == 1000) resize_hud(f.hud(), 300, 112, 248, 60, 10);
    };
    // Moves the hover times onto the host's clock, which already stands at 1000 when the toast
    // appears: 400 to 4400 becomes 1400 to 5400.
    f.host->hover_from = c.hover_from < 0 ? -1 : 1000 + c.hover_from;
    f.host->hover_to = c.hover_to < 0 ? -1 : 1000 + c.hover_to;
    // Run by hand instead of through run_threads(), which would go straight on to the fade and add
    // its time before the clock is read. It leaves the queue first because the dismissal queues
    // the fade there.
    auto life_cycle = std::move(f.host->threads.front());
    f.host->threads.pop_front();
    life_cycle();
    f.host->elapsed_ms -= 1000;
    EXPECT_EQ(f.host->elapsed_ms, c.expected_ms);
    EXPECT_EQ(f.host->events_to_toast().back(), "vondo://hud-dismiss");
    EXPECT_FALSE(hud_pending(f.hud()));
    const bool hovered = c.hover_from >= 0;
    const auto events = f.host->events_to_toast();
    // One event when the pointer enters and one when it leaves; the ticks between them must not
    // repeat it.
    EXPECT_EQ(std::count(events.begin(), events.end(), "vondo://hud-hover"), hovered ? 2 : 0);
    // The fade: hidden 190 ms after the dismissal.
    f.host->run_threads();
    EXPECT_EQ(f.host->calls.back(), "not-presented");
    EXPECT_FALSE(f.state.toast_shown.load());
  }
}

TEST(HudLifeCycleTest, ANewerAlertStopsTheOlderCountdown) {
  Fixture f;
  raise_hud(f.hud(), message(2000));
  resize_hud(f.hud(), 300, 112, 248, 60, 10);
  raise_hud(f.hud(), message(2000));
  // Each raise starts a countdown of its own and doesn't cancel the earlier one, which has to
  // notice for itself that it is out of date.
  ASSERT_EQ(f.host->threads.size(), 2u);
  auto older = std::move(f.host->threads.front());
  f.host->threads.pop_front();
  older();
  EXPECT_EQ(f.host->elapsed_ms, 40);  // one tick, then it sees the counter moved on
  // The older countdown must end without clearing the pending alert, which by now is the newer
  // one.
  EXPECT_EQ(hud_pending(f.hud())->seq, 2u);
}

TEST(HudLifeCycleTest, AQuitEndsAHoveredCountdownAtItsNextStep) {
  // Hovered for good, a countdown never ends by itself; once the runner its state owns stops (a quit, which
  // then joins it), it ends at the next step and leaves the alert as it was.
  Fixture f;
  raise_hud(f.hud(), message(2000));
  resize_hud(f.hud(), 300, 112, 248, 60, 10);
  f.host->hover_from = 0;
  // The end is exclusive, so the largest value keeps the pointer over the toast for the whole
  // test.
  f.host->hover_to = std::numeric_limits<std::int64_t>::max();
  f.host->on_tick = [&f] {
    // The hook fires with the clock at 400, before that step's 40 ms are added. The countdown
    // therefore sees the stop at 440.
    if (f.host->elapsed_ms == 400) f.state.life_cycles.stop();
  };
  auto life_cycle = std::move(f.host->threads.front());
  f.host->threads.pop_front();
  life_cycle();
  EXPECT_EQ(f.host->elapsed_ms, 440);
  EXPECT_TRUE(hud_pending(f.hud()));
  const auto events = f.host->events_to_toast();
  EXPECT_EQ(std::count(events.begin(), events.end(), "vondo://hud-dismiss"), 0);
}

TEST(HudToastTest, RaiseFramesAndResizeShowsOnce) {
  Fixture f;
  raise_hud(f.hud(), message());
  // Raising only places the window at its present size. It becomes visible once the page reports
  // how large the alert is.
  EXPECT_EQ(f.host->calls, std::vector<std::string>{"frame 885,0 150x10"});
  ASSERT_EQ(f.host->to_toast.size(), 1u);
  EXPECT_EQ(f.host->to_toast[0].second["seq"], 1);
  EXPECT_EQ(hud_pending(f.hud())->seq, 1u);

  f.host->calls.clear();
  resize_hud(f.hud(), 0.5, 112, 248, 60, 10);  // below 1 px: nothing
  EXPECT_TRUE(f.host->calls.empty());
  resize_hud(f.hud(), 300, 112, 248, 60, 10);
  // The frame is set before the window is shown, so it doesn't appear at its old size, and again
  // afterwards. Comparing the whole list fixes this order.
  EXPECT_EQ(f.host->calls,
            (std::vector<std::string>{"frame 810,0 300x112", "presented", "show", "ignore", "frame 810,0 300x112"}));
  EXPECT_TRUE(f.presented.load());
  f.host->calls.clear();
  resize_hud(f.hud(), 300.2, 112.3, 248, 60, 10);  // same size within half a pixel
  EXPECT_TRUE(f.host->calls.empty());
  // 40 px is a real change, but the toast is already visible, so it is only framed again: no
  // second "show" or "presented".
  resize_hud(f.hud(), 340, 112, 288, 60, 10);
  EXPECT_EQ(f.host->calls, std::vector<std::string>{"frame 790,0 340x112"});

  // No pending message: nothing.
  Fixture idle;
  resize_hud(idle.hud(), 300, 112, 248, 60, 10);
  EXPECT_TRUE(idle.host->calls.empty());
}

TEST(HudToastTest, HelperFirstThenToast) {
  Fixture f;
  f.host->helper_works = true;
  f.state.at_top = false;
  raise_hud(f.hud(), message());
  ASSERT_EQ(f.host->helper_payloads.size(), 1u);
  EXPECT_EQ(f.host->helper_payloads[0]["position"], "bottom");
  EXPECT_TRUE(f.host->to_toast.empty());
  // An alert the helper took leaves nothing pending, so a toast page that asks later doesn't show
  // it a second time.
  EXPECT_FALSE(hud_pending(f.hud()));

  // Neither helper nor window: dropped, though the counter moved.
  Fixture none;
  none.host->toast = false;
  raise_hud(none.hud(), message());
  EXPECT_FALSE(hud_pending(none.hud()));
  // Since the counter moves even for a dropped alert, a countdown from an earlier one would still
  // stop.
  EXPECT_EQ(none.state.seq.load(), 1u);
}

TEST(HudCommandsTest, AnAlertBeforeTheSettingsShowsOnlyWhenTheyTurnAlertsOn) {
  const json saved = {{"kind", "saved"}, {"title", "Clip saved"}};
  for (const bool on : {false, true}) {
    testing::CommandHarness harness;
    auto host = std::make_shared<FakeHost>();
    // The factory returns the same host for every command, so the test can see what any of them
    // did to it.
    register_commands(harness.table, harness.state.presentation, harness.state.hud,
                      [host](shell::Application&) { return host; });
    harness.call("show_hud", {{"message", saved}});
    harness.call("set_hud_enabled", {{"enabled", on}});
    EXPECT_EQ(harness.state.hud.seq.load(), 1u) << on;  // shown, or the off switch's own step
    EXPECT_EQ(harness.call("hud_pending", json::object())->json().is_object(), on) << on;
    // Only the first word releases it: switching on later shows nothing old.
    harness.call("set_hud_enabled", {{"enabled", false}});
    harness.call("set_hud_enabled", {{"enabled", true}});
    // Both rounds stood at 1. Switching off adds one, even when alerts were already off, and
    // switching on adds nothing when no alert is waiting, which gives 2.
    EXPECT_EQ(harness.state.hud.seq.load(), 2u) << on;
  }
}

TEST(HudCommandsTest, ArgumentsSwitchesAndActions) {
  testing::CommandHarness harness;
  auto host = std::make_shared<FakeHost>();
  register_commands(harness.table, harness.state.presentation, harness.state.hud,
                    [host](shell::Application&) { return host; });
  HudState& state = harness.state.hud;
  const json saved = {{"kind", "saved"}, {"title", "Clip saved"}};

  // Off until the main window says: an alert raised before then waits for its word.
  EXPECT_EQ(harness.call("show_hud", {{"message", saved}})->json(), json(nullptr));
  EXPECT_EQ(state.seq.load(), 0u);
  EXPECT_EQ(harness.call("hud_pending", json::object())->json(), json(nullptr));

  // Only "bottom", in any letter case, selects the bottom edge. The text isn't trimmed, so "
  // bottom" counts as top, and so does an unknown word; neither is an error.
  for (const auto& [position, top] : std::vector<std::pair<std::string, bool>>{{"BOTTOM", false},
                                                                               {"bottom", false},
                                                                               {" bottom", true},
                                                                               {"top", true},
                                                                               {"middle", true},
                                                                               {"Bottom", false}}) {
    harness.call("set_hud_position", {{"position", position}});
    EXPECT_EQ(state.at_top.load(), top) << position;
  }

  EXPECT_EQ(harness.call("set_hud_enabled", {{"enabled", true}})->json(), json(nullptr));
  EXPECT_EQ(state.seq.load(), 1u);  // the waiting alert, shown once alerts are on
  // The waiting alert gets its number when it is shown, not when it was sent. The absent timeout
  // stays null here, as the 10 s default isn't written back into the message.
  EXPECT_EQ(harness.call("hud_pending", json::object())->text(),
            R"({"kind":"saved","title":"Clip saved","detail":null,"icon":null,"clip":null,"timeoutMs":null,"seq":1})");

  // "pin" without a clip does nothing; with one it reaches every window and the alert stays.
  harness.call("hud_action", {{"action", "pin"}, {"clipId", nullptr}});
  EXPECT_TRUE(host->to_all.empty());
  harness.call("hud_action", {{"action", "pin"}, {"clipId", "c1"}});
  ASSERT_EQ(host->to_all.size(), 1u);
  EXPECT_EQ(host->to_all[0].first, "vondo://hud-action");
  EXPECT_EQ(host->to_all[0].second.dump(), R"({"action":"pin","clipId":"c1"})");
  // The counter stands still on "pin", so the countdown already running for this alert remains the
  // current one.
  EXPECT_EQ(state.seq.load(), 1u);
  EXPECT_TRUE(harness.call("hud_pending", json::object())->json().is_object());

  // Unlike "pin", "open" also ends the alert: the counter goes from 1 to 2, nothing stays pending,
  // and the dismissal sent to the toast carries the new number.
  harness.call("hud_action", {{"action", "open"}, {"clipId", "c1"}});
  EXPECT_EQ(host->to_all.back().first, "navigate://clip");
  EXPECT_EQ(state.seq.load(), 2u);
  EXPECT_EQ(harness.call("hud_pending", json::object())->json(), json(nullptr));
  EXPECT_EQ(host->to_toast.back().first, "vondo://hud-dismiss");
  EXPECT_EQ(host->to_toast.back().second, 2);

  // Turning it off moves the counter, so a running countdown stops.
  harness.call("set_hud_enabled", {{"enabled", false}});
  EXPECT_EQ(state.seq.load(), 3u);

  struct Bad {
    const char* command;
    json args;
    const char* error;
  };
  // Each text names both the argument and the command. Values are not converted: "yes" is no
  // boolean and the string "1" is no width.
  const Bad bad[] = {
      {"show_hud",
       {{"message", {{"title", "x"}}}},
       "invalid args `message` for command `show_hud`: missing field `kind`"},
      {"set_hud_enabled",
       {{"enabled", "yes"}},
       "invalid args `enabled` for command `set_hud_enabled`: invalid type: string \"yes\", expected a boolean"},
      {"set_hud_position",
       {{"position", 1}},
       "invalid args `position` for command `set_hud_position`: invalid type: integer `1`, expected a string"},
      {"resize_hud",
       {{"width", "1"}, {"height", 1}, {"hitWidth", 1}, {"hitHeight", 1}, {"hitTop", 1}},
       "invalid args `width` for command `resize_hud`: invalid type: string \"1\", expected f64"},
      {"hud_action",
       {{"action", 3}},
       "invalid args `action` for command `hud_action`: invalid type: integer `3`, expected a string"},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(harness.call(b.command, b.args)->error(), b.error) << b.command;
  }
}

}  // namespace
}  // namespace vondo::hud
