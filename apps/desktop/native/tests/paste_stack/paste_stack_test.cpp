// The paste stack's run against a host with a fake grab, focus, clipboard writer and keystroke: the
// commands, the paste step and its races, and the tray's texts.
#include "paste_stack.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "../support/command_harness.hpp"

namespace vondo::paste_stack {

// Failures show the progress as the windows receive it.
void PrintTo(const Progress& progress, std::ostream* out) { *out << progress.to_json().dump(); }

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using namespace std::chrono_literals;

/** Remembers the grab and every change of it; refuses it while `refuse` is set. */
class RecordingRegistrar : public strip::ShortcutRegistrar {
 public:
  // The attempt is logged before `refuse` is looked at, so a refused grab still appears in `calls`
  // while `held` stays as it was.
  bool register_shortcut(const strip::Shortcut& shortcut) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back("grab " + shortcut.code);
    if (refuse) return false;
    held = true;
    return true;
  }
  // One flag stands for the grab whatever shortcut is passed; letting go of something not held is
  // logged too and does no harm to the flag.
  void unregister_shortcut(const strip::Shortcut& shortcut) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back("release " + shortcut.code);
    held = false;
  }
  bool is_registered(const strip::Shortcut&) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return held;
  }
  // The argument is ignored by `is_registered`, so this reads `held` under the lock.
  bool holding() const { return is_registered(paste_shortcut()); }

  // Tests set and read these three fields directly, without the mutex, so they do it only while no
  // step is running.
  bool refuse = false;
  bool held = false;
  std::vector<std::string> calls;

 private:
  // Mutable because the const `is_registered` has to lock it as well.
  mutable std::mutex mutex_;
};

// With its defaults everything succeeds: the grab, the write, the post and the keystroke. A test
// changes single fields to bring about one failure or race. Tray texts, event names, writes,
// keystrokes and modifier looks all go into one log, so their order across threads can be
// compared.
class FakeHost : public PasteStackHost {
 public:
  bool on_wayland = false;
  std::optional<std::string> focus;
  std::optional<std::string> last_front;
  RecordingRegistrar grab;
  bool write_works = true;
  bool post_works = true;
  /** The keystroke, run on a thread of its own as the main loop would. */
  std::function<bool()> key = [] { return true; };
  /** Runs inside the 90 ms wait. */
  std::function<void()> during_wait;
  /** How many looks at the keyboard still find a modifier down. */
  int held_looks = 0;
  int hides = 0;

  bool wayland() override { return on_wayland; }
  std::optional<std::string> focused_app() override { return focus; }
  std::optional<std::string> last_foreground_app() override { return last_front; }
  strip::ShortcutRegistrar& registrar() override { return grab; }
  // The write is logged before it can fail, so a failed write still leaves its "write" line and is
  // also returned by `writes()`.
  Status write_text(const std::string& text) override {
    record("write " + text);
    if (!write_works) return fail("Clipboard write failed: test");
    return ok_status();
  }
  // The thread is detached because a step may stop waiting for its job while the job is still
  // running, as the slow keystroke case does. When `post_works` is false the job is dropped
  // without being run.
  bool post_to_main(std::function<void()> job) override {
    if (!post_works) return false;
    std::thread(std::move(job)).detach();
    return true;
  }
  // The line is recorded only after `key` has returned, so a keystroke that is still blocked or
  // sleeping leaves no trace in the log yet.
  bool keystroke() override {
    const bool sent = key();
    record(sent ? "paste" : "paste failed");
    return sent;
  }
  // Each look uses up one of `held_looks`, and only looks that find a modifier down are logged.
  // With 3, three looks log a line and answer true, and the fourth answers false silently.
  bool modifiers_held() override {
    if (held_looks <= 0) return false;
    --held_looks;
    record("modifiers down");
    return true;
  }
  void hide_strip() override { ++hides; }
  bool capture_paused() override { return false; }
  void update_tray(const TrayView& view) override { record("tray " + view.menu_text); }
  // The name goes to the log and the payload to the events under one lock, so both lists keep the
  // same order of announcements.
  void emit_all(const std::string& event, const ordered_json& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(event);
    events_.push_back(payload);
  }
  // No time passes here, whatever duration is asked for, so tests of long waits finish at once.
  // The hook runs on the calling thread, in the middle of the step.
  void sleep(std::chrono::milliseconds) override {
    if (during_wait) during_wait();
  }

  // A copy is returned, so the caller can compare it without holding the lock while a job's thread
  // may still be recording.
  std::vector<ordered_json> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // Keeps the lines that begin with "write " and drops those six characters: "write a" gives "a".
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    for (const auto& line : log())
      if (line.rfind("write ", 0) == 0) out.push_back(line.substr(6));
    return out;
  }
  // Forgets what was recorded but leaves `hides` and the grab's own `calls` alone; tests clear
  // those themselves where it matters.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    log_.clear();
  }

 private:
  // Takes the mutex itself, so it must not be called with the mutex already held: it is not
  // recursive.
  void record(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<ordered_json> events_;
  std::vector<std::string> log_;
};

// The expected payload goes through the same `to_json` as the real one, so comparisons are about
// the values of the fields and not about how the JSON names them.
ordered_json progress(std::uint64_t remaining, std::uint64_t total, bool active, bool paused, std::uint64_t index,
                      bool changed) {
  return Progress{remaining, total, active, paused, index, changed}.to_json();
}

// Each call of `stack()` builds a new handle on the same state and host, so a test can use one per
// press, even from several threads. The 100 ms is how long a step waits for its keystroke.
struct Fixture {
  PasteStackState state;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  PasteStack stack() { return PasteStack{state, host, 100ms}; }

  // Starts a run and then clears the records, so a test sees only what its own presses and
  // controls cause. A failed assertion here ends only this helper, not the test that called it.
  void start(std::vector<std::string> texts, std::uint64_t at = 0) {
    ASSERT_TRUE(start_paste_stack(stack(), std::move(texts), at).value());
    host->clear();
    host->grab.calls.clear();
  }
  Progress now() { return get_paste_stack_progress(stack()); }
};

// One harness goes through the whole life of the stack, and each part builds on the run left by
// the part before, so the order of the parts matters.
TEST(PasteStackCommandsTest, StartControlsAndFinishAnnounceTheProgress) {
  testing::CommandHarness harness;
  auto host = std::make_shared<FakeHost>();
  host->last_front = "editor";
  // The factory ignores the application and hands out the same fake each time, so all commands
  // write to one log.
  register_commands(harness.table,
                    {harness.state.paste_stack, harness.state.clipboard, harness.state.strip,
                     harness.state.presentation, harness.state.capture},
                    [host](shell::Application&) { return host; });
  const json none = json::object();

  // Without a run: nothing to report, and cancel still tells the windows the stack is idle.
  EXPECT_EQ(harness.call("get_paste_stack_progress", none)->text(), progress(0, 0, false, false, 0, false).dump());
  EXPECT_EQ(harness.call("cancel_paste_stack", none)->json(), json(nullptr));
  EXPECT_EQ(host->events(), std::vector<ordered_json>{progress(0, 0, false, false, 0, false)});
  for (const char* control : {"skip_paste_stack", "repeat_paste_stack", "reset_paste_stack"}) {
    harness.call(control, none);
  }
  harness.call("pause_paste_stack", {{"paused", false}});
  // The single event is the one from the cancel above.
  EXPECT_EQ(host->events().size(), 1u) << "controls without a run announce nothing";
  host->clear();

  // A start index past the end starts at the last text; the tray hears first, then the windows.
  EXPECT_EQ(harness.call("start_paste_stack", {{"texts", json::array({"a", "b", "c"})}, {"startIndex", 7}})->json(),
            json(true));
  // Start index 7 with three texts becomes 2, the last valid index, which leaves 3 - 2 = 1
  // remaining.
  EXPECT_EQ(host->events(), std::vector<ordered_json>{progress(1, 3, true, false, 2, false)});
  EXPECT_EQ(host->log(), (std::vector<std::string>{"tray Paste Stack · active · 1 remaining", kChangedEvent}));
  EXPECT_TRUE(host->grab.holding());
  EXPECT_EQ(host->hides, 1);

  // An empty list changes nothing and says nothing.
  host->clear();
  EXPECT_EQ(harness.call("start_paste_stack", {{"texts", json::array()}})->json(), json(false));
  EXPECT_TRUE(host->events().empty());
  EXPECT_EQ(harness.call("get_paste_stack_progress", none)->text(), progress(1, 3, true, false, 2, false).dump());

  // A second start replaces the run without letting go of Ctrl+V.
  host->grab.calls.clear();
  EXPECT_EQ(harness.call("start_paste_stack", {{"texts", json::array({"x", "y"})}})->json(), json(true));
  EXPECT_TRUE(host->grab.calls.empty());
  // Without `startIndex` the new run begins at 0, so remaining equals the new total of 2 and
  // nothing of the old index survives.
  EXPECT_EQ(harness.call("get_paste_stack_progress", none)->text(), progress(2, 2, true, false, 0, false).dump());

  // Repeat at 0 stays there and still announces; skip and reset move; skipping the last text ends the run.
  host->clear();
  harness.call("repeat_paste_stack", none);
  harness.call("skip_paste_stack", none);
  harness.call("reset_paste_stack", none);
  harness.call("pause_paste_stack", {{"paused", true}});
  EXPECT_FALSE(host->grab.holding());
  harness.call("pause_paste_stack", {{"paused", false}});
  EXPECT_TRUE(host->grab.holding());
  harness.call("skip_paste_stack", none);
  harness.call("skip_paste_stack", none);
  // Seven commands give seven events, in the order of the calls. The last skip moves the index to
  // 2, which equals the total, so 2 - 2 = 0 remain and the run is no longer active.
  EXPECT_EQ(host->events(), (std::vector<ordered_json>{
                                progress(2, 2, true, false, 0, false),
                                progress(1, 2, true, false, 1, false),
                                progress(2, 2, true, false, 0, false),
                                progress(2, 2, true, true, 0, false),
                                progress(2, 2, true, false, 0, false),
                                progress(1, 2, true, false, 1, false),
                                progress(0, 2, false, false, 2, false),
                            }));
  EXPECT_FALSE(host->grab.holding());
  // The closing event still carried the total and the index, but the run itself is gone by now, so
  // a query answers with zeros.
  EXPECT_EQ(harness.call("get_paste_stack_progress", none)->text(), progress(0, 0, false, false, 0, false).dump());

  // Cancelling part-way reports where the run stopped, so the next start can resume there.
  harness.call("start_paste_stack", {{"texts", json::array({"1", "2", "3", "4", "5"})}, {"startIndex", 2}});
  host->clear();
  harness.call("cancel_paste_stack", none);
  // The run is already inactive here, yet the payload keeps index 2 of 5 and 5 - 2 = 3 remaining;
  // a finished run would report the index equal to the total.
  EXPECT_EQ(host->events(), std::vector<ordered_json>{progress(3, 5, false, false, 2, false)});
  EXPECT_FALSE(host->grab.holding());
}

// Arguments are checked before the host is touched: after all the cases there is neither an event
// nor an attempt at the grab.
TEST(PasteStackCommandsTest, BadArgumentsAreRefusedAndChangeNothing) {
  testing::CommandHarness harness;
  auto host = std::make_shared<FakeHost>();
  register_commands(harness.table,
                    {harness.state.paste_stack, harness.state.clipboard, harness.state.strip,
                     harness.state.presentation, harness.state.capture},
                    [host](shell::Application&) { return host; });
  struct Case {
    const char* command;
    json args;
    const char* key;
  };
  // The list must hold strings only, and the start index must be a whole number of zero or more:
  // -1, 1.5 and the string "1" are each refused. `paused` has no default, so leaving it out is an
  // error too.
  const Case cases[] = {
      {"start_paste_stack", json::object(), "texts"},
      {"start_paste_stack", {{"texts", "a"}}, "texts"},
      {"start_paste_stack", {{"texts", json::array({"a", 1})}}, "texts"},
      {"start_paste_stack", {{"texts", json::array({"a"})}, {"startIndex", -1}}, "startIndex"},
      {"start_paste_stack", {{"texts", json::array({"a"})}, {"startIndex", 1.5}}, "startIndex"},
      {"start_paste_stack", {{"texts", json::array({"a"})}, {"startIndex", "1"}}, "startIndex"},
      {"pause_paste_stack", {{"paused", "yes"}}, "paused"},
      {"pause_paste_stack", json::object(), "paused"},
  };
  for (const auto& c : cases) {
    auto answer = harness.call(c.command, c.args);
    ASSERT_TRUE(answer && answer->is_error()) << c.args.dump();
    // Searching backwards from position 0 can match only at the start, so the wording after the
    // command's name is left open.
    EXPECT_EQ(answer->error().rfind(std::string("invalid args `") + c.key + "` for command `" + c.command + "`", 0), 0u)
        << answer->error();
  }
  EXPECT_TRUE(host->events().empty());
  EXPECT_TRUE(host->grab.calls.empty());
}

// The two refusals come back differently: Wayland is an error with a message, while a grab that is
// refused is a successful call that answers false.
TEST(PasteStackStartTest, WaylandAndAHeldCtrlVLeaveNoRun) {
  Fixture wayland;
  wayland.host->on_wayland = true;
  auto refused = start_paste_stack(wayland.stack(), {"a"}, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), kWaylandRefusal);
  EXPECT_TRUE(wayland.host->grab.calls.empty()) << "no grab is tried on Wayland";

  Fixture held;
  held.host->grab.refuse = true;
  EXPECT_FALSE(start_paste_stack(held.stack(), {"a", "b"}, std::nullopt).value());
  // The strip is hidden only when a run begins, so it stays open after a refused grab.
  EXPECT_EQ(held.host->hides, 0);

  for (Fixture* f : {&wayland, &held}) {
    EXPECT_FALSE(f->now().active);
    EXPECT_TRUE(f->host->events().empty());
  }
}

// Three presses use up three texts. Each step writes the text, types the paste, moves the index by
// one and announces it, so remaining is 3 minus the index after each press.
TEST(PasteStackStepTest, EachPressPastesTheNextTextAndTheLastEndsTheRun) {
  Fixture f;
  f.start({"a", "b", "c"});
  for (int press = 0; press < 3; ++press) {
    EXPECT_TRUE(f.host->grab.holding()) << "Ctrl+V is grabbed between presses";
    advance_paste_stack(f.stack());
  }
  EXPECT_EQ(f.host->writes(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(f.host->events(), (std::vector<ordered_json>{
                                  progress(2, 3, true, false, 1, false),
                                  progress(1, 3, true, false, 2, false),
                                  progress(0, 3, false, false, 3, false),
                              }));
  EXPECT_FALSE(f.host->grab.holding());
  // A flag left set would make each later press return at once, as if a step were still running.
  EXPECT_FALSE(f.state.busy.load());
  // The grab is let go for our own keystroke and taken back after it.
  EXPECT_EQ(std::vector<std::string>(f.host->grab.calls.begin(), f.host->grab.calls.begin() + 2),
            (std::vector<std::string>{"release KeyV", "grab KeyV"}));
}

TEST(PasteStackStepTest, AnotherApplicationInFrontPausesUntilResumed) {
  struct Case {
    std::optional<std::string> first_front;  // at the start (the strip's last summon)
    std::optional<std::string> at_press;
    bool pastes;
  };
  const Case cases[] = {
      {"editor", "editor", true},
      {"editor", std::nullopt, true},   // nothing known about the window in front: the same application
      {std::nullopt, "browser", true},  // no target yet: the first press names it
      {"editor", "browser", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    // This has to be set before the start, which takes the run's target from it. `focus` is set
    // after the start because it is what the press compares with that target.
    f.host->last_front = c.first_front;
    f.start({"a", "b"});
    f.host->focus = c.at_press;
    advance_paste_stack(f.stack());
    if (c.pastes) {
      EXPECT_EQ(f.host->writes(), std::vector<std::string>{"a"});
      EXPECT_EQ(f.now(), (Progress{1, 2, true, false, 1, false}));
      continue;
    }
    EXPECT_TRUE(f.host->writes().empty());
    // The index stays at 0 because nothing was pasted. The last flag tells this pause from one
    // asked for by hand, and the tray words the two differently.
    EXPECT_EQ(f.host->events(), std::vector<ordered_json>{progress(2, 2, true, true, 0, true)});
    EXPECT_FALSE(f.host->grab.holding());
    advance_paste_stack(f.stack());  // a late press while paused pastes nothing either
    EXPECT_TRUE(f.host->writes().empty());

    // Resuming forgets the target: the application in front at the next press becomes it.
    pause_paste_stack(f.stack(), false);
    // Resuming clears both the pause and the changed flag.
    EXPECT_EQ(f.now(), (Progress{2, 2, true, false, 0, false}));
    advance_paste_stack(f.stack());
    EXPECT_EQ(f.host->writes(), std::vector<std::string>{"a"});
    f.host->focus = "editor";
    // The target was named by the press before, so going back to the first application now counts
    // as a change and pauses the run again.
    advance_paste_stack(f.stack());
    EXPECT_EQ(f.host->writes(), std::vector<std::string>{"a"}) << "the browser is the target now";
  }
}

TEST(PasteStackStepTest, TheKeystrokeWaitsForTheModifiersOfThePressToGoUp) {
  struct Case {
    const char* name;
    int held_looks;
    std::size_t waits;
  };
  // The second case has more looks than the step will take: it gives up after 100. The fake sleep
  // takes no time, so the limit shows as a number of looks and not as elapsed time.
  const Case cases[] = {
      {"let go after three looks", 3, 3},
      {"held on: after a second the step pastes anyway", 1000, 100},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.start({"a", "b"});
    f.host->held_looks = c.held_looks;
    advance_paste_stack(f.stack());
    // The waiting comes before the write: with three waits the expected log is three "modifiers
    // down" lines, then "write a", then "paste".
    std::vector<std::string> expected(c.waits, "modifiers down");
    expected.insert(expected.end(), {"write a", "paste"});
    std::vector<std::string> log;
    for (const auto& line : f.host->log())
      if (line == "modifiers down" || line.rfind("write", 0) == 0 || line == "paste") log.push_back(line);
    EXPECT_EQ(log, expected) << c.name;
    EXPECT_EQ(f.now(), (Progress{1, 2, true, false, 1, false})) << c.name;
  }
}

// However the step fails, the outcome is the same: the index stays, the unchanged progress is
// still announced and the grab is taken back, so the next press tries the same text again.
TEST(PasteStackStepTest, AFailedWriteOrKeystrokeKeepsTheIndex) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> setup;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"write fails", [](FakeHost& h) { h.write_works = false; }, {"write a"}},
      {"keystroke fails", [](FakeHost& h) { h.key = [] { return false; }; }, {"write a", "paste failed"}},
      {"cannot post", [](FakeHost& h) { h.post_works = false; }, {"write a"}},
      {"keystroke too slow",
       [](FakeHost& h) {
         // The log is read as soon as the step gives up at about 100 ms, well before this returns
         // at 300 ms, so no "paste" line is in it.
         h.key = [] {
           std::this_thread::sleep_for(300ms);  // over the fixture's 100 ms limit
           return true;
         };
       },
       {"write a"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.start({"a", "b"});
    // Applied after the start, so the failure meets only the step.
    c.setup(*f.host);
    advance_paste_stack(f.stack());
    std::vector<std::string> log;
    for (const auto& line : f.host->log())
      if (line.rfind("write", 0) == 0 || line == "paste" || line == "paste failed") log.push_back(line);
    EXPECT_EQ(log, c.log) << c.name;
    EXPECT_EQ(f.host->events(), std::vector<ordered_json>{progress(2, 2, true, false, 0, false)}) << c.name;
    EXPECT_TRUE(f.host->grab.holding()) << c.name;
  }
}

// The first step is held inside its keystroke while a second press arrives; the two flags under
// the mutex make that overlap certain instead of a matter of timing.
TEST(PasteStackStepTest, OverlappingPressesRunOneStep) {
  Fixture f;
  f.start({"a", "b"});
  std::mutex mutex;
  std::condition_variable changed;
  bool typing = false, release = false;
  f.host->key = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    typing = true;
    changed.notify_all();
    // Waiting gives the mutex up, which lets the test's thread set `release`.
    changed.wait(lock, [&] { return release; });
    return true;
  };
  std::thread first([&] { advance_paste_stack(f.stack()); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return typing; }));
  }
  // Keep the time between `typing` and `release` short: if the keystroke takes longer than the
  // fixture's 100 ms, the first step gives up and the index stays at 0.
  advance_paste_stack(f.stack());  // returns at once: a step is running
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  first.join();
  EXPECT_EQ(f.host->writes(), std::vector<std::string>{"a"});
  EXPECT_EQ(f.now().current_index, 1u);
}

// Each control runs after the text was pasted but before the step moves on, so the step must
// notice that the position or the run has changed under it.
TEST(PasteStackStepTest, ControlsDuringTheWaitWinOverTheAdvance) {
  struct Case {
    const char* name;
    std::size_t at;
    std::function<void(const PasteStack&)> control;
    Progress after;
    bool grabbed;
  };
  // A skip at 0 ends at 1 and not at 2, because the step drops its own move. A pause is different:
  // the pasted text still counts, so the index goes to 1 while the run stays paused. A new run
  // stays at 0, untouched by the old step.
  const Case cases[] = {
      {"skip", 0, skip_paste_stack, {2, 3, true, false, 1, false}, true},
      {"repeat", 1, repeat_paste_stack, {3, 3, true, false, 0, false}, true},
      {"reset", 2, reset_paste_stack, {3, 3, true, false, 0, false}, true},
      {"pause", 0, [](const PasteStack& s) { pause_paste_stack(s, true); }, {2, 3, true, true, 1, false}, false},
      {"cancel", 0, finish_paste_stack, {}, false},
      {"new run",
       0,
       [](const PasteStack& s) {
         ASSERT_TRUE(start_paste_stack(s, {"x", "y", "z"}, 0).value());
       },
       {3, 3, true, false, 0, false},
       true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.start({"a", "b", "c"}, c.at);
    f.host->during_wait = [&f, &c] {
      f.host->during_wait = nullptr;
      c.control(f.stack());
    };
    advance_paste_stack(f.stack());
    EXPECT_EQ(f.now(), c.after) << c.name;
    // The step normally takes the grab back at its end, but it must not do so once the run is
    // paused or cancelled.
    EXPECT_EQ(f.host->grab.holding(), c.grabbed) << c.name;
  }
}

TEST(PasteStackTrayTest, TextsFollowTheRun) {
  struct Case {
    Progress progress;
    bool capture_paused;
    TrayView view;
  };
  // A changed target takes precedence over a plain pause in the texts, though both offer "Resume".
  // A run that is active with 0 remaining still shows as active, since the flag decides and not
  // the count. Without a run the counts disappear, and paused capture alters only the tooltip.
  const Case cases[] = {
      {{3, 5, true, true, 2, false},
       false,
       {true, 3, "Vondo · paste stack paused · 3 remaining", "Paste Stack · paused · 3 remaining", true, true, "Resume",
        true, true}},
      {{2, 2, true, true, 0, true},
       false,
       {true, 2, "Vondo · paste stack target changed · 2 remaining", "Paste Stack · target changed · 2 remaining",
        false, true, "Resume", true, true}},
      {{0, 1, true, false, 1, false},
       false,
       {true, 0, "Vondo · paste stack active · 0 remaining", "Paste Stack · active · 0 remaining", true, false, "Pause",
        true, true}},
      {{0, 3, false, false, 3, false}, false, {false, 0, "Vondo", "Paste Stack", false, false, "Pause", false, false}},
      {{}, true, {false, 0, "Vondo · capture paused", "Paste Stack", false, false, "Pause", false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_view(c.progress, c.capture_paused), c.view) << c.view.tooltip;
}

}  // namespace
}  // namespace vondo::paste_stack
