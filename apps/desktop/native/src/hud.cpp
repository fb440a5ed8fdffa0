// The HUD's rules: raising an alert, the toast window's frame, one alert's life cycle, dismissal,
// actions and the enable switch, all through the injected host.
#include "hud.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "diagnostics.hpp"

namespace vondo::hud {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr Size kProvisional{150, 10};
/** How long an alert raised before the main window said whether alerts are on may still be shown. */
constexpr auto kEarlyAlertLasting = std::chrono::seconds(5);

// Names a JSON value for an error text, quoting scalars: true becomes "boolean `true`", while
// arrays and objects are named by shape only. Null is what remains after the other tests.
std::string kind_of(const json& value) {
  if (value.is_string()) return "string " + value.dump();
  if (value.is_boolean()) return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
  if (value.is_number()) return "number `" + value.dump() + "`";
  if (value.is_array()) return "sequence";
  if (value.is_object()) return "map";
  return "null";
}

Result<std::optional<std::string>> optional_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return fail("invalid type: " + kind_of(value) + ", expected a string");
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::optional<std::uint64_t>> optional_unsigned(const json& value) {
  if (value.is_null()) return std::optional<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, but a value built in code may hold a
  // signed one, so both are accepted. A fraction such as 5.0 fails even though it is whole.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return std::optional<std::uint64_t>(value.get<std::uint64_t>());
  }
  return fail("invalid type: " + kind_of(value) + ", expected u64");
}

/** Fills one field of the message from its value; the error names what was wrong. */
std::optional<std::string> read_field(HudMessage& message, const std::string& key, const json& value) {
  // Shared by the object and array forms of from_json. A key that matches no branch falls through
  // without an error, so extra fields in an object are ignored.
  if (key == "kind" || key == "title") {
    if (!value.is_string()) return "invalid type: " + kind_of(value) + ", expected a string";
    (key == "kind" ? message.kind : message.title) = value.get<std::string>();
  } else if (key == "detail" || key == "icon") {
    auto text = optional_text(value);
    if (!text.ok()) return text.message();
    (key == "detail" ? message.detail : message.icon) = *text;
  } else if (key == "clip") {
    if (!value.is_null()) message.clip = value;
  } else if (key == "timeoutMs") {
    auto number = optional_unsigned(value);
    if (!number.ok()) return number.message();
    message.timeout_ms = *number;
  } else if (key == "seq") {
    auto number = optional_unsigned(value);
    if (!number.ok()) return number.message();
    // A null sequence number counts as 0. raise_hud overwrites this field anyway, so a caller's
    // number doesn't survive a raise.
    message.seq = number->value_or(0);
  }
  return std::nullopt;
}

std::optional<Point> take_anchor(Hud hud, bool pointer_monitor) {
  {
    // Copied out in an inner block so that the lock is released before the host is asked. A stored
    // anchor wins over a fresh one, which keeps a toast on its monitor while it is resized.
    auto stored = hud.state.anchor.lock_or_recover();
    if (*stored) return *stored;
  }
  std::optional<Point> anchor = hud.host->anchor(pointer_monitor);
  if (anchor) *hud.state.anchor.lock_or_recover() = anchor;
  return anchor;
}

void set_hud_frame(HudHost& host, Point anchor, Size size) {
  const Size clamped{std::max(size.width, 1.0), std::max(size.height, 1.0)};
  // The anchor is the middle of the top edge, so half the width is taken off x: an anchor at x 960
  // with a width of 300 puts the left edge at 810.
  host.set_frame({anchor.x - size.width / 2, anchor.y}, clamped);
}

// Tests the pointer against the panel, not the whole window. The page's sizes are logical and the
// geometry physical, so they are multiplied by the scale first. With an outer width of 400, a hit
// width of 150 and scale 2, the panel is 300 wide and starts at 50, so window x from 50 up to but
// not including 350 counts as over. Without a hit size the whole window is used.
bool hovering(Hud hud) {
  const std::optional<HoverGeometry> g = hud.host->hover_geometry();
  if (!g) return false;
  std::optional<Size> hit = *hud.state.hit_size.lock_or_recover();
  std::optional<double> top = *hud.state.hit_top.lock_or_recover();
  const Size rect = hit ? Size{hit->width * g->scale, hit->height * g->scale} : g->outer;
  const double left = (g->outer.width - rect.width) / 2;
  // Horizontally the panel is taken as centred; vertically the page's own offset is used once
  // known, and centring is only the fallback.
  const double upper = top ? *top * g->scale : (g->outer.height - rect.height) / 2;
  const double px = g->pointer.x - g->window.x;
  const double py = g->pointer.y - g->window.y;
  return px >= left && px < left + rect.width && py >= upper && py < upper + rect.height;
}

void bump_and_dismiss(Hud hud) {
  // fetch_add returns the old value, hence the + 1. Moving the counter on makes the running
  // countdown stop at its next tick, so it can't dismiss a second time.
  const std::uint64_t seq = hud.state.seq.fetch_add(1) + 1;
  dismiss_hud(hud, seq);
}

}  // namespace

ordered_json HudMessage::to_json() const {
  ordered_json out = ordered_json::object();
  out["kind"] = kind;
  out["title"] = title;
  out["detail"] = detail ? ordered_json(*detail) : ordered_json(nullptr);
  out["icon"] = icon ? ordered_json(*icon) : ordered_json(nullptr);
  // The clip is held as plain json, a different type from ordered_json, so it is converted through
  // its text.
  out["clip"] = clip ? ordered_json::parse(clip->dump()) : ordered_json(nullptr);
  out["timeoutMs"] = timeout_ms ? ordered_json(*timeout_ms) : ordered_json(nullptr);
  out["seq"] = seq;
  return out;
}

Result<HudMessage> HudMessage::from_json(const json& value) {
  static const char* const kKeys[] = {"kind", "title", "detail", "icon", "clip", "timeoutMs", "seq"};
  HudMessage message;
  if (value.is_array()) {
    // Trailing elements may be left out, but kind and title come first and are required, so two is
    // the minimum. Each position takes its field name from kKeys, whose order must therefore not
    // change.
    if (value.size() < 2 || value.size() > 7) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct HudMessage with 7 elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto error = read_field(message, kKeys[i], value[i])) return fail(*error);
    }
    return message;
  }
  if (!value.is_object()) return fail("invalid type: " + kind_of(value) + ", expected struct HudMessage");
  for (const char* required : {"kind", "title"}) {
    if (!value.contains(required)) return fail(std::string("missing field `") + required + "`");
  }
  for (const auto& [key, field] : value.items()) {
    if (auto error = read_field(message, key, field)) return fail(*error);
  }
  return message;
}

std::uint64_t resolved_timeout_ms(const HudMessage& message) {
  if (!message.timeout_ms) return kDefaultTimeoutMs;
  return *message.timeout_ms == 0 ? kWorkTimeoutMs : *message.timeout_ms;
}

ordered_json helper_payload(const HudMessage& message, bool at_top) {
  // Gives a clip field only when it is a non-empty string, so that an empty title falls through to
  // the preview.
  auto clip_text = [&](const char* key) -> std::optional<std::string> {
    if (!message.clip || !message.clip->is_object()) return std::nullopt;
    auto found = message.clip->find(key);
    if (found == message.clip->end() || !found->is_string() || found->get<std::string>().empty()) return std::nullopt;
    return found->get<std::string>();
  };
  ordered_json out = ordered_json::object();
  std::optional<std::string> primary = clip_text("title");
  if (!primary) primary = clip_text("preview");
  out["primary"] = primary.value_or(message.title);
  // With a clip, the clip's text leads and the alert's title moves to the second line; detail is
  // then not sent. A clip with an empty title and preview "abc" under the title "Saved" gives
  // "abc" above "Saved".
  if (message.clip) {
    out["secondary"] = message.title;
  } else {
    out["secondary"] = message.detail ? ordered_json(*message.detail) : ordered_json(nullptr);
  }
  out["kind"] = message.kind;
  out["timeoutMs"] = resolved_timeout_ms(message);
  out["position"] = at_top ? "top" : "bottom";
  return out;
}

void raise_hud(Hud hud, HudMessage message) {
  if (!hud.state.enabled.load()) {
    // A capture can finish before the main window has pushed its settings: its alert waits for them.
    if (!hud.state.told.load()) {
      *hud.state.early.lock_or_recover() = std::make_pair(std::move(message), std::chrono::steady_clock::now());
    } else {
      diagnostics::debug_line("hud", "alerts are off: nothing raised");
    }
    return;
  }
  const std::uint64_t seq = hud.state.seq.fetch_add(1) + 1;
  message.seq = seq;
  diagnostics::debug_line("hud", "raise seq=" + std::to_string(seq));
  // Once the helper takes the alert, nothing is stored for the toast and no countdown is started
  // here; the helper gets its timeout in the payload.
  if (hud.host->show_helper(helper_payload(message, hud.state.at_top.load()))) return;
  if (!hud.host->ensure_toast()) return;
  *hud.state.message.lock_or_recover() = message;
  if (hud.host->toast_visible()) hud.host->set_ignore_cursor(true);
  hud.state.hovered.store(false);
  // Only a hidden toast gets a new anchor from the pointer's monitor; one already on screen stays
  // where it is and changes its content.
  if (!hud.state.toast_shown.load()) {
    if (std::optional<Point> anchor = hud.host->anchor(true)) {
      *hud.state.anchor.lock_or_recover() = anchor;
      set_hud_frame(*hud.host, *anchor, kProvisional);
    }
  }
  hud.host->emit_to_toast("vondo://hud", message.to_json());
  const std::uint64_t timeout = resolved_timeout_ms(message);
  hud.host->start_thread([hud, seq, timeout] { run_life_cycle(hud, seq, timeout); });
}

std::optional<HudMessage> hud_pending(Hud hud) { return *hud.state.message.lock_or_recover(); }

void resize_hud(Hud hud, double width, double height, double hit_width, double hit_height, double hit_top) {
  // Written as a negated comparison so that NaN is rejected along with sizes below 1.
  if (!hud.host->toast_exists() || !(width >= 1) || !(height >= 1)) return;
  // A dismissal clears the pending message, so a late measurement from the page can't bring the
  // toast back.
  if (!hud_pending(hud)) return;
  *hud.state.hit_size.lock_or_recover() = Size{std::max(hit_width, 1.0), std::max(hit_height, 1.0)};
  *hud.state.hit_top.lock_or_recover() = std::max(hit_top, 0.0);
  const bool shown = hud.state.toast_shown.load();
  const std::optional<Point> anchor = take_anchor(hud, !shown);
  if (!anchor) return;
  const Size size{width, height};
  if (shown) {
    const Size current = hud.host->outer_size().value_or(kProvisional);
    // Changes under half a pixel are treated as no change, which avoids moving the window for
    // rounding differences.
    if (std::abs(current.width - width) < 0.5 && std::abs(current.height - height) < 0.5) return;
    set_hud_frame(*hud.host, *anchor, size);
    return;
  }
  set_hud_frame(*hud.host, *anchor, size);
  hud.host->set_presented(true);
  hud.toast_presented.store(true);
  hud.host->show_toast();
  if (hud.host->toast_visible()) hud.host->set_ignore_cursor(true);
  // Set after the window is shown, because the life cycle starts counting only once this flag is
  // true.
  hud.state.toast_shown.store(true);
  set_hud_frame(*hud.host, *anchor, size);
}

void run_life_cycle(Hud hud, std::uint64_t seq, std::uint64_t timeout_ms) {
  // The cap keeps the value positive as a signed number; an enormous timeout would otherwise turn
  // negative and end the alert on its first counted tick.
  auto remaining = static_cast<std::int64_t>(std::min<std::uint64_t>(timeout_ms, INT64_MAX / 2));
  while (true) {
    hud.host->sleep(kTick);
    if (hud.state.life_cycles.stopping()) return;
    // A newer alert or a dismissal has taken over, so this thread leaves without touching the
    // toast.
    if (hud.state.seq.load() != seq || !hud.host->toast_exists()) return;
    if (!hud.state.toast_shown.load()) continue;
    const bool over = hovering(hud);
    // The host and page are told only when the hover state changes, not on every tick. Clicks
    // reach the panel while the pointer is over it and pass through again once it leaves.
    if (over != hud.state.hovered.load()) {
      hud.state.hovered.store(over);
      if (hud.host->toast_visible()) hud.host->set_ignore_cursor(!over);
      hud.host->emit_to_toast("vondo://hud-hover", over);
    }
    if (over) continue;
    // Reached only when shown and not hovered. A timeout of 100 goes 60, 20, -20 and so ends on
    // the third counted tick.
    remaining -= kTick.count();
    if (remaining <= 0) {
      dismiss_hud(hud, seq);
      return;
    }
  }
}

void dismiss_hud(Hud hud, std::uint64_t seq) {
  hud.state.message.lock_or_recover()->reset();
  hud.state.hovered.store(false);
  if (hud.host->toast_visible()) hud.host->set_ignore_cursor(true);
  hud.host->emit_to_toast("vondo://hud-dismiss", seq);
  hud.host->start_thread([hud] {
    hud.host->sleep(kFade);
    hud.host->hide_toast();
    hud.state.toast_shown.store(false);
    hud.toast_presented.store(false);
    hud.host->set_presented(false);
  });
}

void hud_action(const Hud& hud, const std::string& action, const std::optional<std::string>& clip_id) {
  if (action == "dismiss") {
    bump_and_dismiss(hud);
  } else if (action == "open") {
    hud.host->open_main_window();
    if (clip_id) hud.host->emit_all("navigate://clip", *clip_id);
    // The main window is opened and sent to the clip before the toast is dismissed. Without a clip
    // id the window just opens.
    bump_and_dismiss(hud);
  } else if (clip_id) {
    // Other actions are passed on to the windows with their clip and leave the alert up; without a
    // clip id they do nothing.
    ordered_json payload = ordered_json::object();
    payload["action"] = action;
    payload["clipId"] = *clip_id;
    hud.host->emit_all("vondo://hud-action", payload);
  }
}

void set_hud_enabled(Hud hud, bool enabled) {
  // Stored before the waiting alert is raised, since raise_hud would otherwise refuse it.
  hud.state.enabled.store(enabled);
  const bool first = !hud.state.told.exchange(true);
  // Emptied on each call, whether or not the alert is used, so a stale one can't appear on a later
  // switch. It is raised only on the first call, when enabling and less than five seconds old.
  auto early = std::exchange(*hud.state.early.lock_or_recover(), std::nullopt);
  if (enabled) {
    if (first && early && std::chrono::steady_clock::now() - early->second < kEarlyAlertLasting) {
      raise_hud(hud, std::move(early->first));
    }
    return;
  }
  const std::uint64_t seq = hud.state.seq.fetch_add(1) + 1;
  // A helper popup already on screen runs out on its own.
  if (hud.state.toast_shown.load()) dismiss_hud(hud, seq);
}

}  // namespace vondo::hud
