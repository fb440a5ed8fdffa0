// The tray's menu: building it, keeping its handles, the menu handler, the tooltip, the icon states and
// the rows that follow the update check, the shortcuts and the paste stack.
#include <charconv>

#include "tray.hpp"

namespace vondo::tray {
namespace {

// Used both to create the submenu and to find its handle after the build.
constexpr const char* kStackMenuId = "stack_menu";
constexpr std::size_t kRecentRows = 9;

// Hands out a copy of the handle, so the slot's lock is released before the caller changes the
// row. Null means that the lock was not obtained or that the slot holds no row; callers must test
// for it.
RowHandle copy(Guarded<RowHandle>& slot) {
  auto held = slot.lock();
  return held.ok() ? **held : nullptr;
}

// Settings give "no shortcut" as an empty text, while rows take none for it.
std::optional<std::string> nonempty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

MenuEntry row(std::string id, std::string text, bool enabled = true, std::optional<std::string> accelerator = {}) {
  return {MenuEntry::Kind::Row, std::move(id), std::move(text), enabled, std::move(accelerator), {}};
}
MenuEntry separator() { return {MenuEntry::Kind::Separator, "", "", true, std::nullopt, {}}; }

}  // namespace

// The ids are a contract: build_tray looks up handles by them and handle_tray_menu_event
// dispatches on them, so a renamed id has to change in all three places.
std::vector<MenuEntry> tray_menu(const RowAccelerators& accelerators, bool capture_paused) {
  MenuEntry stack{MenuEntry::Kind::Submenu, kStackMenuId, "Paste Stack", true, std::nullopt, {}};
  // The four rows that act on a running stack start disabled; show_stack enables them from the
  // current view.
  stack.children = {row("stack_open", "Open Paste Stack\u2026"),   separator(),
                    row("stack_repeat", "Repeat Previous", false), row("stack_skip", "Skip Current", false),
                    row("stack_toggle_pause", "Pause", false),     row("stack_stop", "Stop", false)};
  MenuEntry recent{MenuEntry::Kind::Submenu, "", "Recent Clips", true, std::nullopt, {}};
  // All nine rows exist from the start, disabled and with placeholder texts, because
  // apply_recent_rows only relabels and enables existing rows. Each has its own digit as
  // accelerator.
  for (std::size_t n = 1; n <= kRecentRows; ++n) {
    recent.children.push_back(
        row("recent_" + std::to_string(n), recent_row_text(n, nullptr), false, std::to_string(n)));
  }
  return {row("new_clip", "New Clip\u2026", true, nonempty(accelerators.create_clip)),
          row("open_main", "Open Vondo\u2026"),
          row("search", "Search Clips\u2026"),
          row("paste_strip", "Paste Strip", true, nonempty(accelerators.summon)),
          std::move(stack),
          std::move(recent),
          separator(),
          row("toggle_pause", capture_paused ? "Resume Capture" : "Pause Capture"),
          row("check_for_updates", "Check for Updates\u2026"),
          row("open_settings", "Settings\u2026", true, "CmdOrCtrl+,"),
          separator(),
          row("feedback", "Send Feedback to Vondo\u2026"),
          separator(),
          {MenuEntry::Kind::About, "", "About Vondo", true, std::nullopt, {}},
          separator(),
          row("quit", "Quit Vondo", true, "CmdOrCtrl+Q")};
}

RowAccelerators accelerators_in_force(std::string summon, std::string create_clip,
                                      const std::optional<std::string>& gnome_keybinding) {
  // The desktop's keybinding is only a fallback: a summon shortcut that is already set wins. Note
  // that the parameters come in the opposite order to the returned fields.
  if (summon.empty() && gnome_keybinding) summon = *gnome_keybinding;
  return {std::move(create_clip), std::move(summon)};
}

bool tray_exists(TrayState& tray) { return tray.facility && tray.facility->exists(); }

Status build_tray(TrayState& tray, const RowAccelerators& accelerators, bool capture_paused,
                  std::function<void(const std::string&)> on_activate) {
  if (!tray.facility) return Error{"this desktop has no tray"};
  const Rgba icon = clip_template_rgba();
  // Must match the text that tray_menu gives the pause row just below, since refresh_tray_icon
  // rewrites that text only when this flag changes.
  tray.pause_row_says_resume.store(capture_paused);
  auto built = tray.facility->build(icon, "Vondo", tray_menu(accelerators, capture_paused), std::move(on_activate));
  if (!built.ok()) return built.error();
  // An id that the facility did not return gives a null handle, which the later updates skip
  // instead of failing.
  auto find = [&](std::string_view id) -> RowHandle {
    for (const auto& [name, handle] : *built) {
      if (name == id) return handle;
    }
    return nullptr;
  };
  *tray.new_clip_item.lock_or_recover() = find("new_clip");
  *tray.paste_strip_item.lock_or_recover() = find("paste_strip");
  *tray.update_item.lock_or_recover() = find("check_for_updates");
  *tray.pause_item.lock_or_recover() = find("toggle_pause");
  std::vector<RowHandle> recents;
  // Stored in position order, so index n - 1 belongs to "recent_n"; a row that was not found keeps
  // its place as null.
  for (std::size_t n = 1; n <= kRecentRows; ++n) recents.push_back(find("recent_" + std::to_string(n)));
  *tray.recent_items.lock_or_recover() = std::move(recents);
  *tray.paste_stack_menu.lock_or_recover() = PasteStackMenu{
      find(kStackMenuId), find("stack_repeat"), find("stack_skip"), find("stack_toggle_pause"), find("stack_stop")};
  return ok_status();
}

void refresh_tray_icon(TrayState& tray, bool capture_paused) {
  // The badge is copied out under its lock. Callers changing the stack must store the new badge
  // first, as show_stack does.
  const StackBadge badge = *tray.stack_badge.lock_or_recover();
  if (RowHandle pause = copy(tray.pause_item)) {
    // The exchange records the new wording and returns the old one in a single step, so repeated
    // calls with the same state leave the row alone.
    if (tray.pause_row_says_resume.exchange(capture_paused) != capture_paused) {
      pause->set_text(capture_paused ? "Resume Capture" : "Pause Capture");
    }
  }
  const TrayIconState next = icon_state_for(badge.active, badge.remaining, capture_paused);
  // Leaves before the icon state is recorded, so a state that was never drawn is not remembered as
  // shown.
  if (!tray_exists(tray)) return;
  {
    auto stored = tray.icon_state.lock();
    // The stored state is what the icon was last asked to show; an equal one skips the drawing.
    // The block ends before set_icon, so the lock is not held while the icon is drawn and handed
    // over.
    if (!stored.ok() || **stored == next) return;
    **stored = next;
  }
  tray.facility->set_icon(draw_icon(next));
}

std::string badge_tooltip(const std::string& state) {
  // Any state other than these two, including an unknown one, reads as synced.
  if (state == "error") return "Vondo \u00b7 sync error";
  if (state == "paused") return "Vondo \u00b7 capture paused";
  return "Vondo \u00b7 synced";
}

void set_tray_badge(TrayState& tray, const std::string& state) {
  // Shares the one tooltip with show_stack; whichever ran last is what the user sees.
  if (tray_exists(tray)) tray.facility->set_tooltip(badge_tooltip(state));
}

void relabel_update_row(TrayState& tray, const TrayUpdateState& state) {
  auto held = tray.update_item.lock();
  if (held.ok() && **held) (**held)->set_text(update_row_label(state));
}

void set_row_accelerators(TrayState& tray, const RowAccelerators& accelerators) {
  // An empty shortcut is passed on as none, not as an empty accelerator text.
  if (RowHandle strip = copy(tray.paste_strip_item)) strip->set_accelerator(nonempty(accelerators.summon));
  if (RowHandle new_clip = copy(tray.new_clip_item)) new_clip->set_accelerator(nonempty(accelerators.create_clip));
}

void show_stack(TrayState& tray, const paste_stack::TrayView& view, bool capture_paused) {
  *tray.stack_badge.lock_or_recover() = {view.active, view.remaining};
  // Has to follow the store above, because the refresh takes the stack's state from the tray and
  // not from `view`.
  refresh_tray_icon(tray, capture_paused);
  if (tray_exists(tray)) tray.facility->set_tooltip(view.tooltip);
  std::optional<PasteStackMenu> menu;
  // The handles are copied so that the rows are changed after the lock is released.
  if (auto held = tray.paste_stack_menu.lock(); held.ok()) menu = **held;
  if (!menu) return;
  // Each handle may be null on its own, so one missing row does not keep the others from being
  // updated.
  auto apply = [](const RowHandle& handle, auto&& change) {
    if (handle) change(*handle);
  };
  apply(menu->submenu, [&](MenuRow& r) { r.set_text(view.menu_text); });
  apply(menu->repeat, [&](MenuRow& r) { r.set_enabled(view.repeat_enabled); });
  apply(menu->skip, [&](MenuRow& r) { r.set_enabled(view.skip_enabled); });
  apply(menu->toggle_pause, [&](MenuRow& r) {
    r.set_text(view.toggle_label);
    r.set_enabled(view.toggle_enabled);
  });
  apply(menu->stop, [&](MenuRow& r) { r.set_enabled(view.stop_enabled); });
}

std::string feedback_link(const std::string& address) {
  // The subject and body are already percent-encoded, with %0A for line breaks and %3F for
  // question marks; text added here needs the same encoding. The address is inserted as it is.
  return "mailto:" + address +
         "?subject=Vondo%20Feedback&body=What%20happened%3F%0A%0AWhat%20did%20you%20expect%3F%0A%0ADevice%2FOS%3A%20";
}

void handle_tray_menu_event(TrayState& tray, const TrayActions& actions, const std::string& id) {
  if (id == "new_clip") return actions.new_clip();
  if (id == "open_main") return actions.open_main();
  if (id == "search") return actions.search();
  if (id == "paste_strip") return actions.paste_strip();
  if (id == "stack_open") return actions.stack_open();
  if (id == "stack_repeat") return actions.stack_repeat();
  if (id == "stack_skip") return actions.stack_skip();
  if (id == "stack_stop") return actions.stack_stop();
  if (id == "stack_toggle_pause") {
    const std::optional<bool> paused = actions.stack_paused();
    // With no pause state to report, the request is to pause; otherwise the current state is
    // flipped.
    return actions.stack_pause(paused ? !*paused : true);
  }
  if (id == "toggle_pause") {
    const bool paused = !actions.capture_paused();
    // Applied before the event goes out, so listeners hear of a state that has already been set.
    // The event carries the new value, not the old one.
    actions.apply_capture_pause(paused);
    return actions.emit("capture://changed", nlohmann::json(paused));
  }
  if (id == "check_for_updates") return actions.show_updates();
  if (id == "open_settings") return actions.open_settings();
  if (id == "feedback") return actions.open_url(feedback_link(actions.support_address));
  if (id == "quit") return actions.quit();
  constexpr std::string_view kRecent = "recent_";
  // Ids that match nothing are ignored without an error.
  if (id.rfind(kRecent, 0) != 0) return;
  const std::string_view digits = std::string_view(id).substr(kRecent.size());
  std::size_t n = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole rest of the id must be a number from 1 up: "recent_3" gives n = 3 and index 2, while
  // "recent_3x", "recent_" and an overflowing number are dropped. Refusing 0 also keeps n - 1 from
  // wrapping around.
  if (digits.empty() || failure != std::errc() || end != digits.data() + digits.size() || n == 0) return;
  std::string clip_id;
  {
    auto ids = tray.recent_clips.lock();
    // Fewer than nine clips may be loaded, so a valid row number can still lie past the end of the
    // list.
    if (!ids.ok() || n > (*ids)->size()) return;
    // Copied so that the lock is free again before the clip is read and written.
    clip_id = (**ids)[n - 1];
  }
  if (!clip_id.empty()) actions.write_recent_clip(clip_id);
}

void apply_recent_rows(TrayState& tray, const std::vector<nlohmann::json>& rows) {
  std::vector<std::string> labels;
  std::vector<std::string> ids;
  // Rows beyond the ninth are ignored, as the menu has no place for them.
  for (std::size_t i = 0; i < rows.size() && i < kRecentRows; ++i) {
    labels.push_back(tray_recent_label(rows[i]));
    const auto id = rows[i].is_object() ? rows[i].find("id") : rows[i].end();
    // A row without a text id still adds an empty one, keeping ids and labels at the same index;
    // the menu handler ignores a click on it.
    ids.push_back(rows[i].is_object() && id != rows[i].end() && id->is_string() ? id->get<std::string>() : "");
  }
  *tray.recent_clips.lock_or_recover() = std::move(ids);
  std::vector<RowHandle> items;
  if (auto held = tray.recent_items.lock(); held.ok()) items = **held;
  // Runs over the menu's rows rather than the loaded clips, so leftovers are reset. With three
  // clips, rows 4 to 9 return to "No recent clip" and are disabled.
  for (std::size_t n = 1; n <= items.size(); ++n) {
    const RowHandle& item = items[n - 1];
    if (!item) continue;
    const bool filled = n <= labels.size();
    item->set_text(recent_row_text(n, filled ? &labels[n - 1] : nullptr));
    item->set_enabled(filled);
  }
}

}  // namespace vondo::tray
