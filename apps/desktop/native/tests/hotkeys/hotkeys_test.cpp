// The global shortcuts' rules over a fake facility (grabs that can be refused, counted), and the one
// handler of presses and releases over a fake world.
#include "hotkeys.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vondo::hotkeys {
namespace {

using namespace std::chrono_literals;
using Opt = std::optional<ShortcutCombo>;

// Modifier bits, combined with | into the first field of a combination.
constexpr auto kAlt = ShortcutCombo::kAlt;
constexpr auto kCtrl = ShortcutCombo::kControl;
constexpr auto kShift = ShortcutCombo::kShift;
constexpr auto kSuper = ShortcutCombo::kSuper;

TEST(AcceleratorParserTest, WhatTheSettingsRecordParsesAndTheRestDoesNot) {
  // Modifiers ignore case and surrounding spaces and have several spellings; keys end up as key
  // codes, so V and KeyV style names mean the same kind of key. A repeated modifier sets the same
  // bit again, so Ctrl+Ctrl+PageDown is just Ctrl+PageDown. Exactly one key is needed and it comes
  // last: Ctrl+Alt has none, Ctrl+V+X has two, and V+Ctrl has it first. F25 and é are not known
  // keys.
  const std::vector<std::pair<const char*, Opt>> cases = {
      {"Ctrl+Alt+V", ShortcutCombo{kCtrl | kAlt, "KeyV"}},
      {"CmdOrCtrl+Alt+V", ShortcutCombo{kCtrl | kAlt, "KeyV"}},
      {" alt + cmdorcontrol + v ", ShortcutCombo{kCtrl | kAlt, "KeyV"}},
      {"CmdOrCtrl+Shift+Space", ShortcutCombo{kCtrl | kShift, "Space"}},
      {"Super+Alt+1", ShortcutCombo{kSuper | kAlt, "Digit1"}},
      {"Ctrl+,", ShortcutCombo{kCtrl, "Comma"}},
      {"Ctrl+Shift+ArrowUp", ShortcutCombo{kCtrl | kShift, "ArrowUp"}},
      {"Alt+F12", ShortcutCombo{kAlt, "F12"}},
      {"Meta+KeyN", ShortcutCombo{kSuper, "KeyN"}},
      {"Escape", ShortcutCombo{0, "Escape"}},
      {"Ctrl+Ctrl+PageDown", ShortcutCombo{kCtrl, "PageDown"}},
      {"", std::nullopt},
      {"Ctrl+Alt+", std::nullopt},
      {"Ctrl+Alt", std::nullopt},
      {"Ctrl+V+X", std::nullopt},
      {"V+Ctrl", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+Hyper", std::nullopt},
      {"Ctrl+é", std::nullopt},
  };
  for (const auto& [text, combo] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_accelerator(text), combo);
  }
}

/** Remembers what is grabbed; refuses what another client holds; counts calls. */
class FakeFacility : public ShortcutFacility {
 public:
  // Combinations that another client is taken to own; registering one of these fails.
  std::set<ShortcutCombo> held_elsewhere;
  std::set<ShortcutCombo> grabbed;
  int registers = 0;
  int unregisters = 0;

  // Counts the attempt before deciding, so a refused grab also raises registers. The tests use
  // this to tell "asked and refused" from "never asked".
  bool register_combo(const ShortcutCombo& combo) override {
    ++registers;
    if (held_elsewhere.count(combo)) return false;
    grabbed.insert(combo);
    return true;
  }
  // Counts the call even when the combination was not grabbed, in which case it returns false.
  bool unregister_combo(const ShortcutCombo& combo) override {
    ++unregisters;
    return grabbed.erase(combo) > 0;
  }
  bool is_combo_registered(const ShortcutCombo& combo) const override { return grabbed.count(combo) > 0; }
};

const ShortcutCombo kCtrlAltV{kCtrl | kAlt, "KeyV"};
const ShortcutCombo kCtrlAltB{kCtrl | kAlt, "KeyB"};

// A state that has already taken its four default shortcuts. The facility is set before binding,
// since that is where the grabs go, and the counters return to zero afterwards so that a test
// counts only its own calls. The test and the state share the facility.
struct Bound {
  Accelerators state;
  std::shared_ptr<FakeFacility> facility = std::make_shared<FakeFacility>();
  Bound() {
    state.facility = facility;
    bind_startup_shortcuts(state);
    facility->registers = facility->unregisters = 0;
  }
};

TEST(RebindTest, StartUpGrabsTheDefaultsAndLeavesAHeldOneEmpty) {
  Accelerators state;
  auto facility = std::make_shared<FakeFacility>();
  facility->held_elsewhere = {ShortcutCombo{kCtrl | kShift, "KeyV"}};
  state.facility = facility;
  bind_startup_shortcuts(state);
  // One refused default does not stop the rest: paste-plain's slot stays empty and the other three
  // are grabbed. Comparing the dump also fixes the order of the keys.
  EXPECT_EQ(bound_hotkeys(state).dump(),
            R"({"summon":"Ctrl+Alt+V","pastePlain":"","createClip":"Ctrl+Alt+N","startStack":"Ctrl+Alt+S"})");
  EXPECT_EQ(facility->grabbed.size(), 3u);
}

TEST(RebindTest, AnswersAndGrabs) {
  struct Case {
    const char* name;
    const char* requested;
    bool held_elsewhere;
    const char* answer;
    std::set<ShortcutCombo> grabbed_after;
    // 1 when the facility had to be asked, 0 when the text alone settled the answer.
    int registers;
  };
  // The three defaults besides summon, which must stay grabbed whatever happens to summon.
  const ShortcutCombo others[] = {{kCtrl | kShift, "KeyV"}, {kCtrl | kAlt, "KeyN"}, {kCtrl | kAlt, "KeyS"}};
  auto with_others = [&](ShortcutCombo summon) {
    std::set<ShortcutCombo> all(std::begin(others), std::end(others));
    all.insert(summon);
    return all;
  };
  // The answer is the text in force after the call, not a success flag. CmdOrCtrl+Alt+V parses to
  // the combination already bound, so nothing is grabbed and the stored Ctrl+Alt+V is answered. A
  // refused or unparseable request likewise answers the previous text, and the old grab must
  // survive it.
  const std::vector<Case> cases = {
      {"a free combination replaces the old grab", "CmdOrCtrl+Alt+B", false, "CmdOrCtrl+Alt+B", with_others(kCtrlAltB),
       1},
      {"a held combination answers the previous text, whose grab stays", "CmdOrCtrl+Alt+B", true, "Ctrl+Alt+V",
       with_others(kCtrlAltV), 1},
      {"the bound combination written differently keeps the stored text", "CmdOrCtrl+Alt+V", false, "Ctrl+Alt+V",
       with_others(kCtrlAltV), 0},
      {"an empty text", "", false, "Ctrl+Alt+V", with_others(kCtrlAltV), 0},
      {"a text without a key", "Ctrl+Alt+", false, "Ctrl+Alt+V", with_others(kCtrlAltV), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bound bound;
    // Added only after start-up, so the defaults are bound in each row and just the new
    // combination is refused.
    if (c.held_elsewhere) bound.facility->held_elsewhere.insert(kCtrlAltB);
    EXPECT_EQ(register_hotkey(bound.state, Which::Summon, c.requested), c.answer);
    // Compares the whole set, so both a leftover old grab and a lost neighbour would show.
    EXPECT_EQ(bound.facility->grabbed, c.grabbed_after);
    EXPECT_EQ(bound.facility->registers, c.registers);
    EXPECT_EQ(bound_hotkeys(bound.state)["summon"], c.answer);
  }
}

TEST(HandOnTest, ThePastePlainKeyGoesOnToATerminalWhosePasteKeyItIs) {
  const ShortcutCombo paste_plain{kCtrl | kShift, "KeyV"};
  struct Case {
    const char* name;
    std::optional<std::string> rebound;  // the paste-plain accelerator, when not the default
    ShortcutCombo pressed;
    std::optional<std::string> focused_app;
    bool handed_on;
    int questions;  // how often the focused application was asked
  };
  // Two conditions are checked in order. Only the combination bound to paste-plain leads to the
  // question about the focused application, so Ctrl+Alt+V costs no question at all. Then that
  // application must be a terminal that pastes with this very combination: kitty is asked about
  // once for Ctrl+Alt+P, but does not paste with it, so the key is not handed on.
  const std::vector<Case> cases = {
      {"a VTE terminal", std::nullopt, paste_plain, "Gnome-terminal", true, 1},
      {"kitty", std::nullopt, paste_plain, "kitty", true, 1},
      {"xterm pastes with Shift+Insert: the shortcut pastes the latest clip there", std::nullopt, paste_plain, "XTerm",
       false, 1},
      {"another application", std::nullopt, paste_plain, "Firefox", false, 1},
      {"no application known", std::nullopt, paste_plain, std::nullopt, false, 1},
      {"another shortcut is never handed on", std::nullopt, kCtrlAltV, "kitty", false, 0},
      {"a rebound paste-plain shortcut no terminal pastes with", "Ctrl+Alt+P", ShortcutCombo{kCtrl | kAlt, "KeyP"},
       "kitty", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bound bound;
    if (c.rebound) {
      // Without this check a refused rebinding would leave the default in place and the row would
      // test something else.
      ASSERT_EQ(register_hotkey(bound.state, Which::PastePlain, *c.rebound), *c.rebound);
    }
    int questions = 0;
    // The application is passed as a callback, so it is looked up only when needed, and the lambda
    // counts how often that happens.
    const bool handed = hands_on_to_terminal(bound.state, c.pressed, [&] {
      ++questions;
      return c.focused_app;
    });
    EXPECT_EQ(handed, c.handed_on);
    EXPECT_EQ(questions, c.questions);
  }
}

TEST(RebindTest, WithNothingBoundARefusalAnswersEmpty) {
  Accelerators state;
  auto facility = std::make_shared<FakeFacility>();
  // Ctrl+Alt+V is the summon default, so start-up leaves that slot empty and there is no previous
  // text to fall back to. Both the refused grab and the unparseable text then answer "".
  facility->held_elsewhere = {kCtrlAltV, kCtrlAltB};
  state.facility = facility;
  bind_startup_shortcuts(state);
  EXPECT_EQ(register_hotkey(state, Which::Summon, "Ctrl+Alt+B"), "");
  EXPECT_EQ(register_hotkey(state, Which::Summon, "nonsense"), "");
}

TEST(SuspensionTest, ReleasesOnceAndRetakesWhatWasRecordedMeanwhile) {
  Bound bound;
  set_global_hotkeys_suspended(bound.state, true);
  set_global_hotkeys_suspended(bound.state, true);
  // Four bound shortcuts give four releases; a second release of the same grabs would make it
  // eight.
  EXPECT_EQ(bound.facility->unregisters, 4) << "the second suspension changes nothing";
  EXPECT_TRUE(bound.facility->grabbed.empty());

  // A free combination is answered, validated by a grab, and released again until the end.
  EXPECT_EQ(register_hotkey(bound.state, Which::Summon, "Ctrl+Alt+B"), "Ctrl+Alt+B");
  EXPECT_TRUE(bound.facility->grabbed.empty());
  EXPECT_EQ(bound_hotkeys(bound.state)["summon"], "Ctrl+Alt+B");

  // Ending the suspension grabs the texts as they are now, so Ctrl+Alt+B is taken in place of the
  // Ctrl+Alt+V held before it, and the total is four again.
  set_global_hotkeys_suspended(bound.state, false);
  EXPECT_TRUE(bound.facility->is_combo_registered(kCtrlAltB));
  EXPECT_FALSE(bound.facility->is_combo_registered(kCtrlAltV));
  EXPECT_EQ(bound.facility->grabbed.size(), 4u);
}

TEST(SuspensionTest, WaylandLeavesGrabsAloneAndStoresParseableTexts) {
  Bound bound;
  // Set after Bound has made its grabs, so there is something that a suspension could wrongly
  // release.
  bound.state.wayland_query = [] { return true; };
  set_global_hotkeys_suspended(bound.state, true);
  EXPECT_EQ(bound.facility->unregisters, 0);
  EXPECT_EQ(register_hotkey(bound.state, Which::PastePlain, "Ctrl+Alt+P"), "Ctrl+Alt+P");
  // Parsing is the only check on this path: a text without a key answers the stored one, and the
  // facility is never asked.
  EXPECT_EQ(register_hotkey(bound.state, Which::PastePlain, "Ctrl+"), "Ctrl+Alt+P");
  EXPECT_EQ(bound.facility->registers, 0);
  EXPECT_EQ(*bound.state.paste_plain.lock_or_recover(), "Ctrl+Alt+P");
}

// ---- The handler -------------------------------------------------------------------------------------

class RecordingHost : public ShortcutHost {
 public:
  struct Seen {
    std::vector<std::string> actions;  // "emit <event> <payload>", "toggle", "hide", "new-clip", "advance"
    std::vector<std::string> logs;
    std::chrono::steady_clock::time_point last_at;
  };
  // The handler's actions run on other threads, so what they leave behind is read and written
  // under a lock.
  Guarded<Seen> seen;

  void log(const std::string& line) override { seen.lock_or_recover()->logs.push_back(line); }
  void emit_all(const std::string& event, const nlohmann::json& payload) override {
    record("emit " + event + " " + payload.dump());
  }
  void toggle_strip() override { record("toggle"); }
  void hide_strip() override { record("hide"); }
  void show_new_clip() override { record("new-clip"); }
  void advance_paste_stack() override { record("advance"); }
  std::optional<std::string> foreground_app() override { return "org.gnome.TextEditor"; }

 private:
  // The action and its time are stored under one lock, so last_at belongs to the last entry. Log
  // lines do not move it.
  void record(std::string action) {
    auto s = seen.lock_or_recover();
    s->actions.push_back(std::move(action));
    s->last_at = std::chrono::steady_clock::now();
  }
};

TEST(ShortcutHandlerTest, EachPressAndReleaseReachesItsAction) {
  struct Case {
    const char* name;
    ShortcutCombo combo;
    KeyEdge edge;
    bool strip_holds_alt3;
    std::vector<std::string> actions;
  };
  // Paste indexes fire on release, and only when the strip holds exactly that combination: an
  // added Ctrl makes it a different one. All other actions fire on the press, so releasing summon
  // does nothing. A pressed combination that matches no slot, such as Super+F9, falls through to
  // the toggle.
  const std::vector<Case> cases = {
      {"pressing Alt+3 waits for the release", {kAlt, "Digit3"}, KeyEdge::Pressed, true, {}},
      {"releasing Alt+3 held by the strip", {kAlt, "Digit3"}, KeyEdge::Released, true, {"emit hotkey://paste-index 3"}},
      {"releasing Alt+3 the strip does not hold", {kAlt, "Digit3"}, KeyEdge::Released, false, {}},
      {"releasing Ctrl+Alt+3 is not a paste index", {kAlt | kCtrl, "Digit3"}, KeyEdge::Released, true, {}},
      {"releasing the summon combination", kCtrlAltV, KeyEdge::Released, true, {}},
      {"summon toggles", kCtrlAltV, KeyEdge::Pressed, false, {"toggle"}},
      {"any other registered combination toggles", {kSuper, "F9"}, KeyEdge::Pressed, false, {"toggle"}},
      {"paste-plain", {kCtrl | kShift, "KeyV"}, KeyEdge::Pressed, false, {"emit hotkey://paste-plain null"}},
      {"create-clip", {kCtrl | kAlt, "KeyN"}, KeyEdge::Pressed, false, {"new-clip"}},
      {"start-stack", {kCtrl | kAlt, "KeyS"}, KeyEdge::Pressed, false, {"emit hotkey://start-stack null"}},
      {"Escape hides", {0, "Escape"}, KeyEdge::Pressed, false, {"hide"}},
      {"Ctrl+V steps the stack", {kCtrl, "KeyV"}, KeyEdge::Pressed, false, {"advance"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bound bound;
    strip::StripState strip;
    if (c.strip_holds_alt3) {
      *strip.paste_index.lock_or_recover() = {strip::Shortcut{strip::Shortcut::kAlt, "Digit3", "paste-3"}};
    }
    auto host = std::make_shared<RecordingHost>();
    // Taken before the call, so the measured time includes the whole delay.
    const auto at = std::chrono::steady_clock::now();
    on_global_shortcut(bound.state, strip, host, c.combo, c.edge);
    // A fixed wait longer than the paste-index delay. The rows that expect no action have nothing
    // to wait for, so they need time in which a wrong one could appear.
    std::this_thread::sleep_for(250ms);
    auto seen = host->seen.lock_or_recover();
    EXPECT_EQ(seen->actions, c.actions);
    // Only the paste-index row combines a release with an action, so only there are the delay and
    // the two log lines checked.
    if (c.edge == KeyEdge::Released && !c.actions.empty()) {
      EXPECT_GE(seen->last_at - at, kPasteIndexDelay);
      EXPECT_EQ(seen->logs, (std::vector<std::string>{"paste index shortcut released: index=3",
                                                      "paste index event emitted to strip"}));
    }
    // Starting a stack also records the application in front, which the host names, in the strip's
    // state.
    if (c.combo == ShortcutCombo{kCtrl | kAlt, "KeyS"}) {
      EXPECT_EQ(*strip.foreground_app.lock_or_recover(), "org.gnome.TextEditor");
    }
  }
}

TEST(ShortcutHandlerTest, ActionsStillPendingEndWithTheirOwnerAndDoNothingAfterIt) {
  // A released Alt+3 waits 60 ms before its event; the state it was started from goes first. Its
  // destruction joins the action, which then emits nothing: no window takes the event once its owner has
  // gone (a detached thread emitted it later, through parts the owner no longer vouched for).
  strip::StripState strip;
  *strip.paste_index.lock_or_recover() = {strip::Shortcut{strip::Shortcut::kAlt, "Digit3", "paste-3"}};
  auto host = std::make_shared<RecordingHost>();
  {
    // Held by pointer so that the test picks the moment of destruction, while the action is still
    // in its delay.
    auto state = std::make_unique<Accelerators>();
    on_global_shortcut(*state, strip, host, ShortcutCombo{kAlt, "Digit3"}, KeyEdge::Released);
    // Shows that the action is pending; without it, an action that never started would pass the
    // check below as well.
    EXPECT_EQ(state->actions.live_tasks(), 1u);
    state.reset();
  }
  std::this_thread::sleep_for(kPasteIndexDelay * 3);  // past the delay: nothing may come late
  EXPECT_TRUE(host->seen.lock_or_recover()->actions.empty());

  // Once the runner has stopped, a press is refused with a word in the log instead of a thread.
  Accelerators stopped;
  // A runner that was stopped but whose owner still lives: the press is not run on the calling
  // thread either, it only leaves a log line.
  stopped.actions.stop();
  on_global_shortcut(stopped, strip, host, kCtrlAltV, KeyEdge::Pressed);
  auto seen = host->seen.lock_or_recover();
  EXPECT_TRUE(seen->actions.empty());
  EXPECT_EQ(seen->logs.back(), "shortcut actions is stopping");
}

TEST(ShortcutHandlerTest, AnEmptySlotMatchesNothing) {
  Accelerators state;  // nothing bound: paste-plain's default is not in its slot
  strip::StripState strip;
  auto host = std::make_shared<RecordingHost>();
  on_global_shortcut(state, strip, host, ShortcutCombo{kCtrl | kShift, "KeyV"}, KeyEdge::Pressed);
  std::this_thread::sleep_for(150ms);
  // With paste-plain's slot empty, its default combination is just another one and toggles the
  // strip. If an empty slot matched, or the default were assumed, the paste-plain event would
  // appear here.
  EXPECT_EQ(host->seen.lock_or_recover()->actions, std::vector<std::string>{"toggle"});
}

}  // namespace
}  // namespace vondo::hotkeys
