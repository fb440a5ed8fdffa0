// The paste strip's rules: placement, show, promote, toggle, hide, the temporary shortcuts and the
// focus rules, all through the injected host.
#include "strip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace vondo::strip {
namespace {

// Height and minimum width are given at scale 1; strip_frame_for multiplies both by the monitor's
// scale before use.
constexpr double kStripHeight = 376.0;
constexpr double kWaylandMinWidth = 900.0;
constexpr auto kFocusGrace = std::chrono::milliseconds(500);

// Converting an out-of-range double to an integer is undefined behaviour, so both ends are cut off
// first. The negated test also sends NaN to 0, which `value <= 0` would let through.
std::uint32_t clamp_to_u32(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Quotes the text as JSON, so control characters stay escaped in the log. The replace handler
// matters: with the default one, dump throws on invalid UTF-8.
std::string debug_text(const std::optional<std::string>& value) {
  return value ? "Some(" + nlohmann::json(*value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")"
               : std::string("None");
}

// Stream formatting drops trailing zeros: 1.5 gives "1.5", where std::to_string would give
// "1.500000".
std::string number_text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Passive is not a flag of its own: it means at least one index shortcut is held. An empty list,
// or a lock that fails, counts as not passive.
bool is_passive(StripState& state) {
  auto list = state.paste_index.lock();
  return list.ok() && !list.value()->empty();
}

// Tells the strip's page (or every page) whether it is interactive, and remembers it for a page that
// loads later: the strip's page is made on its first summon and may miss the event.
void announce_interactive(Strip strip, bool interactive, bool to_all = false) {
  // Stored before the event goes out, so a page that asks on receiving it already gets the new
  // value.
  strip.state.interactive.store(interactive);
  if (to_all) {
    strip.host.emit_all("strip://interactive", interactive);
  } else {
    strip.host.emit_to_strip("strip://interactive", interactive);
  }
}

void store_shown_at(Strip strip) {
  auto at = strip.state.shown_at.lock_or_recover();
  *at = strip.host.now();
}

// False if the strip was never shown. The bound is exclusive: 499 ms after showing is within the
// grace, 500 ms is not.
bool within_grace(Strip strip) {
  std::optional<Instant> at;
  {
    auto stored = strip.state.shown_at.lock_or_recover();
    at = *stored;
  }
  return at && strip.host.now() - *at < kFocusGrace;
}

void record_foreground_app(Strip strip) {
  // The host is asked before the lock is taken, so the lock is not held across the call.
  std::optional<std::string> app = strip.host.focused_app();
  auto stored = strip.state.foreground_app.lock_or_recover();
  *stored = std::move(app);
}

}  // namespace

// Alt with the digits 1 to 9, with ids from "alt+Digit1" to "alt+Digit9"; 0 has no shortcut.
std::vector<Shortcut> paste_index_shortcuts() {
  std::vector<Shortcut> out;
  for (int digit = 1; digit <= 9; ++digit) {
    const std::string code = "Digit" + std::to_string(digit);
    out.push_back({Shortcut::kAlt, code, "alt+" + code});
  }
  return out;
}

Shortcut dismiss_shortcut() { return {0, "Escape", "escape"}; }

FakeShortcutRegistrar::FakeShortcutRegistrar(std::set<std::string> held_elsewhere)
    : held_elsewhere_(std::move(held_elsewhere)) {}

// Refusal goes by id, while the registered set is keyed by modifiers and code. Registering the
// same shortcut twice succeeds and leaves one entry, so a single unregister removes it.
bool FakeShortcutRegistrar::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_elsewhere_.count(shortcut.id)) return false;
  registered_.insert({shortcut.modifiers, shortcut.code});
  return true;
}

void FakeShortcutRegistrar::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard<std::mutex> lock(mutex_);
  registered_.erase({shortcut.modifiers, shortcut.code});
}

bool FakeShortcutRegistrar::is_registered(const Shortcut& shortcut) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registered_.count({shortcut.modifiers, shortcut.code}) != 0;
}

// Puts the strip along the bottom of the work area. A 1920 by 1040 area at y 0 and scale 1 gives
// height 376 and y 664, at the full width of 1920.
StripFrame strip_frame_for(const Monitor& monitor, bool wayland) {
  StripFrame frame;
  frame.scale = monitor.scale;
  // The floor keeps a zero or negative scale from wiping out the sizes; frame.scale still carries
  // the monitor's own value.
  const double s = std::max(monitor.scale, 0.01);
  const Rect& work = monitor.work_area;
  std::uint32_t height = std::max<std::uint32_t>(clamp_to_u32(std::round(kStripHeight * s)), 1);
  // A work area shorter than the strip limits its height, and the result is at least 1 even if the
  // area reports zero or less.
  height = std::min<std::uint32_t>(height, static_cast<std::uint32_t>(std::max(work.height, 1)));
  const std::int64_t spare = std::max<std::int64_t>(static_cast<std::int64_t>(work.height) - height, 0);
  frame.y = saturate_i32(static_cast<std::int64_t>(work.y) + spare);
  frame.x = work.x;
  frame.height = height;
  frame.width = static_cast<std::uint32_t>(std::max(work.width, 1));
  // On Wayland the width is three quarters of the area, but at least the scaled minimum and never
  // more than the area. At scale 1, 1920 gives 1440, 1000 gives 900 and 800 stays 800.
  if (wayland) {
    const std::uint32_t wide = clamp_to_u32(std::round(kWaylandMinWidth * s));
    // Multiplied in 64 bits, since three times a large 32-bit width could wrap.
    const auto three_quarters = static_cast<std::uint32_t>(3ull * frame.width / 4);
    frame.width = std::min(frame.width, std::max(wide, three_quarters));
  }
  return frame;
}

// Prefers the pointer's monitor, then the window's own, then the primary; with none of them
// nothing is placed and the caller gets nullopt.
std::optional<StripFrame> position_strip_for_invocation(Strip strip) {
  // Read before apply_frame, which may put the window on another monitor; the moved test below
  // needs the old one.
  const std::optional<Monitor> current = strip.host.window_monitor();
  std::optional<Monitor> target = strip.host.pointer_monitor();
  if (!target) target = current;
  if (!target) target = strip.host.primary_monitor();
  if (!target) return std::nullopt;
  StripFrame frame = strip_frame_for(*target, strip.host.windows_on_wayland());
  // Monitors are compared by their bounds, not by name. A window whose monitor is unknown counts
  // as moved.
  frame.moved = !current || current->bounds.x != target->bounds.x || current->bounds.y != target->bounds.y ||
                current->bounds.width != target->bounds.width || current->bounds.height != target->bounds.height;
  strip.host.log("placing on invocation monitor " + debug_text(target->name) + ": x=" + std::to_string(frame.x) +
                 " y=" + std::to_string(frame.y) + " width=" + std::to_string(frame.width) +
                 " height=" + std::to_string(frame.height) + " scale=" + number_text(target->scale));
  strip.host.apply_frame(frame);
  return frame;
}

// Releases the index shortcuts and Escape alike, so a caller that stays visible must register
// Escape again. Each is swapped out under its lock and unregistered after the lock is released; a
// repeated call finds nothing left to release.
void unregister_paste_index_shortcuts(Strip strip) {
  std::vector<Shortcut> held;
  if (auto list = strip.state.paste_index.lock(); list.ok()) std::swap(held, *list.value());
  for (const Shortcut& shortcut : held) strip.state.registrar->unregister_shortcut(shortcut);
  std::optional<Shortcut> key;
  if (auto stored = strip.state.dismiss_key.lock(); stored.ok()) std::swap(key, *stored.value());
  if (key) strip.state.registrar->unregister_shortcut(*key);
  strip.host.log("temporary index shortcuts released");
}

void register_strip_dismiss_shortcut(Strip strip) {
  std::optional<Shortcut> previous;
  {
    auto stored = strip.state.dismiss_key.lock_or_recover();
    // Already held, so registering again is skipped.
    if (*stored && **stored == dismiss_shortcut()) return;
    std::swap(previous, *stored);
  }
  if (previous) strip.state.registrar->unregister_shortcut(*previous);
  const Shortcut escape = dismiss_shortcut();
  // Stored only once granted. After a refusal dismiss_key stays empty, so the next call tries
  // again.
  if (strip.state.registrar->register_shortcut(escape)) {
    *strip.state.dismiss_key.lock_or_recover() = escape;
    strip.host.log("visible-strip Escape shortcut registered");
  } else {
    strip.host.log("visible-strip Escape shortcut unavailable");
  }
}

void register_paste_index_shortcuts(Strip strip) {
  // The list is overwritten below, so shortcuts still held must be released first or nothing would
  // remember to unregister them. This drops Escape too, hence the last call.
  unregister_paste_index_shortcuts(strip);
  std::vector<Shortcut> held;
  for (const Shortcut& shortcut : paste_index_shortcuts()) {
    // Only granted shortcuts are kept: if other programs hold two of the nine, the list has seven.
    // If none is granted, is_passive reports false.
    if (strip.state.registrar->register_shortcut(shortcut)) held.push_back(shortcut);
  }
  strip.host.log("temporary index shortcuts registered: " + std::to_string(held.size()));
  *strip.state.paste_index.lock_or_recover() = std::move(held);
  register_strip_dismiss_shortcut(strip);
}

// Promotes the strip to interactive. The index list is emptied before focus() so that the
// resulting focus event finds the strip no longer passive and is not dropped by the grace check in
// on_strip_focus.
void focus_strip(Strip strip) {
  unregister_paste_index_shortcuts(strip);
  register_strip_dismiss_shortcut(strip);
  announce_interactive(strip, true);
  strip.host.focus();
  strip.host.present_at_server_time();
}

void show_strip(Strip strip) {
  strip.host.log("show requested");
  if (!strip.host.has_window()) {
    strip.host.log("ERROR: resident strip window was not found");
    return;
  }
  // Captured before the window is shown, while the focus is still where the user left it.
  std::optional<std::string> app = strip.host.focused_app();
  strip.host.log("captured target app: " + debug_text(app));
  strip.host.set_presented(true);
  // The shown flag, the time and the index shortcuts are all set before show(), because a focus
  // event it causes is judged by them in on_strip_focus.
  strip.shown.store(true);
  *strip.state.foreground_app.lock_or_recover() = std::move(app);
  store_shown_at(strip);
  announce_interactive(strip, false);
  const std::optional<StripFrame> frame = position_strip_for_invocation(strip);
  if (!frame) strip.host.place_bottom_centre();
  strip.host.log("positioned window; registering temporary index shortcuts");
  register_paste_index_shortcuts(strip);
  strip.host.log("native non-activating raise unavailable; using the shell's show");
  strip.host.show();
  if (frame) strip.host.apply_frame(*frame);
  // The passive set-up above still runs first; promotion then releases the index shortcuts and
  // keeps Escape.
  if (strip.state.opens_focused.load()) {
    focus_strip(strip);
    strip.host.log("opens-focused setting: promoted on first summon");
  }
}

// Shows a hidden strip, rehomes one whose monitor changed, and otherwise switches between passive
// and interactive. It does not hide the strip.
void toggle_strip(Strip strip) {
  if (!strip.host.has_window()) return;
  const bool visible = strip.shown.load();
  const bool focused = strip.host.window_focused();
  const bool passive = is_passive(strip.state);
  strip.host.log("toggle: visible=" + std::string(visible ? "true" : "false") +
                 " focused=" + (focused ? "true" : "false") + " passive=" + (passive ? "true" : "false"));
  if (!visible) {
    show_strip(strip);
    return;
  }
  const std::optional<StripFrame> frame = position_strip_for_invocation(strip);
  // Checked before the passive case: a passive strip summoned from another monitor moves there and
  // stays passive instead of being promoted, unless opens_focused is set.
  if (frame && frame->moved) {
    record_foreground_app(strip);
    store_shown_at(strip);
    register_paste_index_shortcuts(strip);
    announce_interactive(strip, false);
    strip.host.log("moved to a new Space/monitor as a fresh passive summon");
    if (strip.state.opens_focused.load()) {
      focus_strip(strip);
      strip.host.log("opens-focused setting: promoted rehomed strip");
    }
  } else if (passive) {
    // Must come before focus_strip, after which the strip itself may be the focused window.
    record_foreground_app(strip);
    focus_strip(strip);
  } else {
    register_paste_index_shortcuts(strip);
    announce_interactive(strip, false);
  }
}

void hide_strip(Strip strip) {
  strip.host.log("hide requested");
  // Cleared before hide(), so an unfocus event from hiding does not send the strip back to passive
  // mode and take the shortcuts again. The exchange also limits the hidden event to once per
  // showing.
  const bool was_shown = strip.shown.exchange(false);
  strip.state.interactive.store(false);
  strip.host.set_presented(false);
  unregister_paste_index_shortcuts(strip);
  if (strip.host.has_window()) {
    const bool hidden = strip.host.hide();
    strip.host.log(std::string("shell hide: ") + (hidden ? "ok" : "failed"));
  }
  if (was_shown) strip.host.emit_to_strip("strip://hidden", nullptr);
}

void on_strip_focus(Strip strip, bool focused) {
  if (focused) {
    strip.host.log("window focus event: focused");
    if (!strip.shown.load()) {
      strip.host.log("focus event ignored: strip is hidden");
      return;
    }
    // Both conditions are needed: a passive strip focused after the grace period is promoted, as
    // by a later click.
    if (is_passive(strip.state) && within_grace(strip)) {
      strip.host.log("initial synthetic focus event ignored while strip is passive");
      return;
    }
    announce_interactive(strip, true, true);
    unregister_paste_index_shortcuts(strip);
    register_strip_dismiss_shortcut(strip);
    return;
  }
  strip.host.log("window focus event: unfocused");
  // The strip has no focus to lose while passive, and acting here would register its shortcuts
  // afresh.
  if (is_passive(strip.state)) {
    strip.host.log("unfocused event ignored while strip is passive");
    return;
  }
  if (strip.shown.load()) {
    register_paste_index_shortcuts(strip);
    announce_interactive(strip, false, true);
    strip.host.log("interactive strip returned to passive mode");
    return;
  }
  // Reached only when the strip is neither passive nor shown.
  if (within_grace(strip)) return;
  hide_strip(strip);
}

// Both flags must hold, so a hidden strip is not reported as interactive.
bool strip_interactive(Strip strip) { return strip.shown.load() && strip.state.interactive.load(); }

void set_strip_click_through(Strip strip, bool ignore) {
  if (!strip.host.has_window() || !strip.host.window_visible()) return;
  strip.host.set_ignore_cursor(ignore);
}

}  // namespace vondo::strip
