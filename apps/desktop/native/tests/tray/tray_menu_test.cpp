/*
 * Runs the tray's menu against FakeTray, which stands in for the desktop and keeps the icon,
 * tooltip and rows for inspection. Built sets up a state whose menu has been built, and
 * RecordedActions notes what a chosen row sets off. Tests feed row ids straight to
 * handle_tray_menu_event, or change the state and call the refresh functions, then look at the
 * fake. The build has to come first, because later calls relabel the rows it made; the state keeps
 * what was last drawn and which clips the recent rows stand for.
 */
#include <gtest/gtest.h>

#include "fake_tray.hpp"

namespace vondo::tray {
namespace {

using testing::FakeTray;

// The fake is shared with the state, so a test can look at it after the build. With host set to
// false the build must still succeed and create the rows, but the later icon and tooltip updates
// are not carried out.
struct Built {
  TrayState state;
  std::shared_ptr<FakeTray> fake = std::make_shared<FakeTray>();
  explicit Built(bool capture_paused = false, RowAccelerators accelerators = {}, bool host = true) {
    fake->host_present = host;
    state.facility = fake;
    // EXPECT is used because an ASSERT returns from the function on failure, which does not
    // compile in a constructor. The event callback stays empty: the tests call the handler
    // themselves.
    EXPECT_TRUE(build_tray(state, accelerators, capture_paused, [](const std::string&) {}).ok());
  }
};

// Every action records its name; the capture pause is a plain flag the pause action flips.
struct RecordedActions {
  std::vector<std::string> calls;
  bool capture_paused = false;
  // No value means that no paste stack is running, which is different from a running stack that is
  // not paused.
  std::optional<bool> stack_paused;
  std::vector<std::string> written;  // the ids of the recent clips chosen
  TrayActions actions;
  // The lambdas hold this, so a RecordedActions must not be copied or moved: the copy's actions
  // would still record into the first object.
  RecordedActions() {
    auto record = [this](std::string name) { return [this, name] { calls.push_back(name); }; };
    actions.new_clip = record("new_clip");
    actions.open_main = record("open_main");
    actions.search = record("search");
    actions.paste_strip = record("paste_strip");
    actions.stack_open = record("stack_open");
    actions.stack_repeat = record("stack_repeat");
    actions.stack_skip = record("stack_skip");
    actions.stack_stop = record("stack_stop");
    actions.show_updates = record("show_updates");
    actions.open_settings = record("open_settings");
    actions.quit = record("quit");
    // Reads the field at call time, so a test can change it between two events.
    actions.stack_paused = [this] { return stack_paused; };
    actions.stack_pause = [this](bool pause) { calls.push_back(pause ? "stack_pause(true)" : "stack_pause(false)"); };
    actions.capture_paused = [this] { return capture_paused; };
    // Flips the flag without touching the tray; a test that wants the row relabelled puts its own
    // action here.
    actions.apply_capture_pause = [this](bool paused) { capture_paused = paused; };
    actions.emit = [this](const std::string& name, const nlohmann::json& payload) {
      calls.push_back(name + " " + payload.dump());
    };
    actions.open_url = [this](const std::string& url) { calls.push_back(url); };
    // Kept apart from calls, so that a test can show that choosing a recent clip sets off nothing
    // else.
    actions.write_recent_clip = [this](const std::string& id) { written.push_back(id); };
    actions.support_address = "help@vondo.invalid";
  }
};

TEST(TrayMenu, BuildsRowsWithLabelsStatesAndAccelerators) {
  Built tray(false, {"CmdOrCtrl+Shift+N", "CmdOrCtrl+Shift+V"});
  FakeTray& fake = *tray.fake;
  EXPECT_EQ(fake.tooltip, "Vondo");
  EXPECT_EQ(fake.icon, clip_template_rgba());
  std::vector<std::string> top;
  for (const MenuEntry& e : fake.menu) top.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.text);
  // The list holds the top level alone. Rows inside the two submenus, such as stack_open and
  // recent_1, are reached by id through row().
  EXPECT_EQ(top, (std::vector<std::string>{"New Clip\u2026", "Open Vondo\u2026", "Search Clips\u2026", "Paste Strip",
                                           "Paste Stack", "Recent Clips", "-", "Pause Capture",
                                           "Check for Updates\u2026", "Settings\u2026", "-",
                                           "Send Feedback to Vondo\u2026", "-", "About Vondo", "-", "Quit Vondo"}));
  // About is an entry of its own kind, not an ordinary row, and the handler ignores the id
  // "about".
  EXPECT_EQ(fake.menu[13].kind, MenuEntry::Kind::About);
  EXPECT_EQ(fake.row("new_clip").accelerator, "CmdOrCtrl+Shift+N");
  EXPECT_EQ(fake.row("paste_strip").accelerator, "CmdOrCtrl+Shift+V");
  EXPECT_EQ(fake.row("open_settings").accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(fake.row("quit").accelerator, "CmdOrCtrl+Q");
  EXPECT_EQ(fake.row("open_main").accelerator, std::nullopt);
  // Before clips are loaded the nine rows are already there, disabled, with their digit as
  // accelerator. Loading changes their text and whether they can be chosen.
  for (int n = 1; n <= 9; ++n) {
    const auto& r = fake.row("recent_" + std::to_string(n));
    EXPECT_EQ(r.text, std::to_string(n) + ". No recent clip");
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.accelerator, std::to_string(n));
  }
  EXPECT_TRUE(fake.row("stack_open").enabled);
  // Without a running stack it can be opened, but there is nothing to repeat, skip, pause or stop.
  for (const char* id : {"stack_repeat", "stack_skip", "stack_toggle_pause", "stack_stop"}) {
    EXPECT_FALSE(fake.row(id).enabled) << id;
  }
  // The state has to keep hold of these rows, since later updates change them in place and do not
  // build the menu again.
  EXPECT_EQ(tray.state.recent_items.lock_or_recover()->size(), 9U);
  EXPECT_TRUE(tray.state.paste_stack_menu.lock_or_recover()->has_value());
}

TEST(TrayMenu, CapturePausedAtStartResumesFromTheRow) {
  Built tray(/*capture_paused=*/true);
  RecordedActions recorded;
  // The label came from the value given to the build, while the handler asks this flag, so both
  // have to start as paused.
  recorded.capture_paused = true;
  // As the handler flips the pause, this action passes the new value on to refresh_tray_icon,
  // which is what changes the row's text. The menu event itself does not relabel it.
  recorded.actions.apply_capture_pause = [&](bool paused) {
    recorded.capture_paused = paused;
    refresh_tray_icon(tray.state, paused);
  };
  EXPECT_EQ(tray.fake->row("toggle_pause").text, "Resume Capture");
  handle_tray_menu_event(tray.state, recorded.actions, "toggle_pause");
  EXPECT_FALSE(recorded.capture_paused);
  EXPECT_EQ(recorded.calls, std::vector<std::string>{"capture://changed false"});
  EXPECT_EQ(tray.fake->row("toggle_pause").text, "Pause Capture");
}

TEST(TrayMenu, HandlerMapsIdsToActions) {
  Built tray;
  RecordedActions recorded;
  // The id and the action share a name except for check_for_updates, which calls show_updates.
  for (const char* id : {"new_clip", "open_main", "search", "paste_strip", "stack_open", "stack_repeat", "stack_skip",
                         "stack_stop", "check_for_updates", "open_settings", "quit"}) {
    handle_tray_menu_event(tray.state, recorded.actions, id);
  }
  EXPECT_EQ(recorded.calls,
            (std::vector<std::string>{"new_clip", "open_main", "search", "paste_strip", "stack_open", "stack_repeat",
                                      "stack_skip", "stack_stop", "show_updates", "open_settings", "quit"}));

  recorded.calls.clear();
  handle_tray_menu_event(tray.state, recorded.actions, "stack_toggle_pause");  // no run: pause
  // The action receives the opposite of the current state: paused gives stack_pause(false), which
  // resumes. No value counts as not paused.
  recorded.stack_paused = true;
  handle_tray_menu_event(tray.state, recorded.actions, "stack_toggle_pause");
  recorded.stack_paused = false;
  handle_tray_menu_event(tray.state, recorded.actions, "stack_toggle_pause");
  handle_tray_menu_event(tray.state, recorded.actions, "feedback");
  // Subject and body must be percent-encoded, including line breaks (%0A), the slash (%2F) and the
  // colon (%3A); a bare space or line break would not be valid in the URL.
  EXPECT_EQ(recorded.calls, (std::vector<std::string>{
                                "stack_pause(true)", "stack_pause(false)", "stack_pause(true)",
                                "mailto:help@vondo.invalid?subject=Vondo%20Feedback&body=What%20happened%3F%0A%0AWhat"
                                "%20did%20you%20expect%3F%0A%0ADevice%2FOS%3A%20"}));

  recorded.calls.clear();
  // Ids are compared whole: another case, a trailing space or a longer or shorter name does
  // nothing.
  for (const char* id : {"about", "", "Quit", "quit ", "recent", "toggle_pause_"}) {
    handle_tray_menu_event(tray.state, recorded.actions, id);
  }
  EXPECT_TRUE(recorded.calls.empty());
}

TEST(TrayMenu, RecentRowsWriteTheirClipAndNothingPastTheList) {
  Built tray;
  RecordedActions recorded;
  // The third clip has a number as its id, so its row has nothing to write, and the two before it
  // keep their places.
  apply_recent_rows(tray.state, {{{"id", "c1"}, {"title", "first"}},
                                 {{"id", "c2"}, {"preview", "second"}},
                                 {{"id", 3}, {"preview", "an id that is no text"}}});
  // Row numbers start at 1, and nothing but digits may follow the prefix. The last number does not
  // fit in 64 bits; if it wrapped around, it could land on a real row.
  for (const char* id : {"recent_0", "recent_3", "recent_4", "recent_9", "recent_-1", "recent_+1", "recent_1x",
                         "recent_", "recent_99999999999999999999999"}) {
    handle_tray_menu_event(tray.state, recorded.actions, id);
  }
  EXPECT_TRUE(recorded.written.empty());
  handle_tray_menu_event(tray.state, recorded.actions, "recent_2");
  handle_tray_menu_event(tray.state, recorded.actions, "recent_1");
  EXPECT_EQ(recorded.written, (std::vector<std::string>{"c2", "c1"}));
  EXPECT_TRUE(recorded.calls.empty());

  // The list shrinks: the second row now does nothing.
  apply_recent_rows(tray.state, {{{"id", "c9"}, {"title", "only"}}});
  recorded.written.clear();
  handle_tray_menu_event(tray.state, recorded.actions, "recent_2");
  EXPECT_TRUE(recorded.written.empty());
  // The new list replaces the old one: row 1 gets the new clip, and row 2 goes back to its
  // placeholder and is disabled.
  EXPECT_EQ(tray.fake->row("recent_1").text, "1. only");
  EXPECT_TRUE(tray.fake->row("recent_1").enabled);
  EXPECT_EQ(tray.fake->row("recent_2").text, "2. No recent clip");
  EXPECT_FALSE(tray.fake->row("recent_2").enabled);
}

TEST(TrayMenu, BadgeTooltips) {
  Built tray;
  // "error" and "paused" have tooltips of their own; the other values tried, the empty text and
  // "Error" among them, show as synced.
  for (const auto& [state, tooltip] :
       std::vector<std::pair<std::string, std::string>>{{"error", "Vondo \u00b7 sync error"},
                                                        {"paused", "Vondo \u00b7 capture paused"},
                                                        {"", "Vondo \u00b7 synced"},
                                                        {"synced", "Vondo \u00b7 synced"},
                                                        {"Error", "Vondo \u00b7 synced"}}) {
    set_tray_badge(tray.state, state);
    EXPECT_EQ(tray.fake->tooltip, tooltip) << state;
  }
  Built missing(false, {}, /*host=*/false);
  set_tray_badge(missing.state, "error");
  EXPECT_EQ(missing.fake->tooltip, "Vondo");  // as the failed build left it
}

TEST(TrayIconRefresh, DrawsOnlyOnChange) {
  Built tray;
  FakeTray& fake = *tray.fake;
  // The lock on the badge is a temporary that ends with its statement, so it is free again before
  // refresh_tray_icon runs.
  auto stack = [&](bool active, std::uint64_t remaining, bool paused) {
    *tray.state.stack_badge.lock_or_recover() = {active, remaining};
    refresh_tray_icon(tray.state, paused);
  };
  stack(false, 0, false);  // what was built: nothing to draw (a theme change ends here too)
  EXPECT_EQ(fake.icons_set, 0);
  stack(false, 0, true);
  stack(false, 0, true);
  EXPECT_EQ(fake.icons_set, 1);
  EXPECT_EQ(fake.icon, paused_rgba());
  EXPECT_EQ(fake.row("toggle_pause").text, "Resume Capture");

  stack(true, 3, true);  // a stack while paused shows the badge
  EXPECT_EQ(fake.icon, stack_badge_rgba(3));
  stack(true, 12, true);
  stack(true, 11, true);
  stack(true, 11, true);
  // Four draws so far: paused, then badges 3, 12 and 11. The repeated 11 adds none.
  EXPECT_EQ(fake.icons_set, 4);
  EXPECT_EQ(fake.icon, stack_badge_rgba(11));
  stack(false, 0, true);  // the stack ends, the pause shows again
  EXPECT_EQ(fake.icon, paused_rgba());
  stack(false, 0, false);
  EXPECT_EQ(fake.icon, clip_template_rgba());
  EXPECT_EQ(fake.row("toggle_pause").text, "Pause Capture");
  // The end of the stack and the end of the pause add one draw each, 4 + 2 = 6.
  EXPECT_EQ(fake.icons_set, 6);
}

TEST(TrayIconRefresh, WithoutATrayThePauseRowStillFollows) {
  Built tray(/*capture_paused=*/true, {}, /*host=*/false);
  refresh_tray_icon(tray.state, false);
  EXPECT_EQ(tray.fake->row("toggle_pause").text, "Pause Capture");
  EXPECT_EQ(tray.fake->icons_set, 0);
  // Nothing was drawn, so no paused icon may be on record, although the build was told that
  // capture is paused.
  EXPECT_EQ(*tray.state.icon_state.lock_or_recover(), TrayIconState{});
  // Nothing built at all: nothing to relabel, and nothing fails.
  TrayState none;
  refresh_tray_icon(none, true);
  set_tray_badge(none, "error");
  set_row_accelerators(none, {"Ctrl+N", "Ctrl+V"});
}

TEST(TrayRows, UpdateRowAndAccelerators) {
  Built tray;
  FakeTray& fake = *tray.fake;
  TrayUpdateState idle{"idle", "0.6.0", {}, {}, {}};
  relabel_update_row(tray.state, idle);
  // The text ends in three full stops, while the built row ends in the single character U+2026, so
  // this fails if the relabelling does nothing.
  EXPECT_EQ(fake.row("check_for_updates").text, "Check for Updates...");

  // Summon unbound: the GNOME keybinding's accelerator; removed and synced again: none.
  set_row_accelerators(tray.state, accelerators_in_force("", "CmdOrCtrl+Alt+N", "CmdOrCtrl+Shift+Space"));
  EXPECT_EQ(fake.row("paste_strip").accelerator, "CmdOrCtrl+Shift+Space");
  EXPECT_EQ(fake.row("new_clip").accelerator, "CmdOrCtrl+Alt+N");
  set_row_accelerators(tray.state, accelerators_in_force("", "CmdOrCtrl+Alt+N", std::nullopt));
  EXPECT_EQ(fake.row("paste_strip").accelerator, std::nullopt);
  // A bound summon wins over the keybinding; a text that does not parse shows nothing.
  set_row_accelerators(tray.state, accelerators_in_force("Ctrl+Shift+V", "", "CmdOrCtrl+Shift+Space"));
  EXPECT_EQ(fake.row("paste_strip").accelerator, "Ctrl+Shift+V");
  EXPECT_EQ(fake.row("new_clip").accelerator, std::nullopt);
  // With no keybinding to stand in, a summon that cannot be parsed must also clear the accelerator
  // shown before.
  set_row_accelerators(tray.state, accelerators_in_force("Ctrl+Shift+Nope", "", std::nullopt));
  EXPECT_EQ(fake.row("paste_strip").accelerator, std::nullopt);
}

TEST(TrayRows, PasteStackViewDrivesSubmenuTooltipAndBadge) {
  Built tray;
  FakeTray& fake = *tray.fake;
  // One view has to reach four places: the tooltip, the submenu's title, its rows and the icon.
  // The last argument is the capture pause, which decides the icon once the stack is over.
  show_stack(tray.state,
             {true, 2, "Vondo \u00b7 paste stack paused \u00b7 2 remaining",
              "Paste Stack \u00b7 paused \u00b7 2 remaining", true, true, "Resume", true, true},
             false);
  EXPECT_EQ(fake.tooltip, "Vondo \u00b7 paste stack paused \u00b7 2 remaining");
  EXPECT_EQ(fake.row("stack_menu").text, "Paste Stack \u00b7 paused \u00b7 2 remaining");
  EXPECT_EQ(fake.row("stack_toggle_pause").text, "Resume");
  EXPECT_TRUE(fake.row("stack_repeat").enabled && fake.row("stack_skip").enabled && fake.row("stack_stop").enabled);
  EXPECT_EQ(fake.icon, stack_badge_rgba(2));
  // An inactive view undoes it: the rows are disabled again, and as capture is not paused the
  // plain clip returns.
  show_stack(tray.state, {false, 0, "Vondo", "Paste Stack", false, false, "Pause", false, false}, false);
  EXPECT_EQ(fake.row("stack_menu").text, "Paste Stack");
  EXPECT_FALSE(fake.row("stack_toggle_pause").enabled || fake.row("stack_stop").enabled);
  EXPECT_EQ(fake.icon, clip_template_rgba());
}

TEST(TrayMenu, FailedBuildKeepsNoTray) {
  TrayState state;
  auto fake = std::make_shared<FakeTray>();
  // Makes the fake refuse the build; its message has to come back unchanged, and the state must
  // not claim to have a tray.
  fake->fail_build = "no status area";
  state.facility = fake;
  EXPECT_EQ(build_tray(state, {}, false, [](const std::string&) {}).message(), "no status area");
  EXPECT_FALSE(tray_exists(state));
  TrayState without;
  // A state with no facility must give an error here, not crash on the null pointer.
  EXPECT_FALSE(build_tray(without, {}, false, [](const std::string&) {}).ok());
}

}  // namespace
}  // namespace vondo::tray
