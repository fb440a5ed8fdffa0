/*
 * Turns accelerator texts into combos, keeps four app shortcuts bound to them, and acts on key
 * events. Each shortcut has a slot with the combo it holds and a separate text. Outside Wayland
 * combos are grabbed through the facility and the slots say what is bound; on Wayland the texts
 * are passed to a portal session instead. Rebinding and suspending share the suspension lock, so
 * neither sees the other half done. Events are matched against fixed combos first, then the slots,
 * and what is left toggles the strip.
 */
#include "hotkeys.hpp"

#include <glib.h>

#include "clipboard.hpp"
#include "diagnostics.hpp"
#include "gnome_shortcut.hpp"

namespace vondo::hotkeys {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view piece) {
  while (!piece.empty() && g_ascii_isspace(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && g_ascii_isspace(piece.back())) piece.remove_suffix(1);
  return piece;
}

// Expects lower case. None means only that the piece is no modifier; the parser then tries it as a
// key.
std::optional<std::uint32_t> modifier_of(const std::string& lower) {
  if (lower == "alt" || lower == "option") return ShortcutCombo::kAlt;
  if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" || lower == "cmdorcontrol" ||
      lower == "commandorctrl" || lower == "commandorcontrol") {
    return ShortcutCombo::kControl;
  }
  if (lower == "shift") return ShortcutCombo::kShift;
  if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") return ShortcutCombo::kSuper;
  return std::nullopt;
}

struct Name {
  const char* name;  // lower case
  const char* code;
};

// Several spellings lead to one code, so "Return" and "Enter" give equal combos.
constexpr Name kKeyNames[] = {
    {"space", "Space"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"tab", "Tab"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"up", "ArrowUp"},
    {"arrowup", "ArrowUp"},
    {"down", "ArrowDown"},
    {"arrowdown", "ArrowDown"},
    {"left", "ArrowLeft"},
    {"arrowleft", "ArrowLeft"},
    {"right", "ArrowRight"},
    {"arrowright", "ArrowRight"},
    {"comma", "Comma"},
    {"period", "Period"},
    {"slash", "Slash"},
    {"backslash", "Backslash"},
    {"semicolon", "Semicolon"},
    {"quote", "Quote"},
    {"backquote", "Backquote"},
    {"minus", "Minus"},
    {"equal", "Equal"},
    {"bracketleft", "BracketLeft"},
    {"bracketright", "BracketRight"},
};

// There is no row for the plus sign, since the parser splits at it and could never pass it on.
constexpr Name kPunctuation[] = {
    {",", "Comma"},     {".", "Period"}, {"/", "Slash"}, {"\\", "Backslash"},  {";", "Semicolon"},    {"'", "Quote"},
    {"`", "Backquote"}, {"-", "Minus"},  {"=", "Equal"}, {"[", "BracketLeft"}, {"]", "BracketRight"},
};

// The piece must not be empty, because its first character is read below; `parse_accelerator`
// turns empty pieces away beforehand.
std::optional<std::string> key_code_of(std::string_view piece) {
  if (piece.size() == 1) {
    const char c = piece[0];
    if (g_ascii_isalpha(c)) return std::string("Key") + g_ascii_toupper(c);
    if (g_ascii_isdigit(c)) return std::string("Digit") + c;
    for (const Name& entry : kPunctuation) {
      if (piece == entry.name) return std::string(entry.code);
    }
    return std::nullopt;
  }
  const std::string lower = ascii_lower(piece);
  if (lower.size() == 4 && lower.rfind("key", 0) == 0 && g_ascii_isalpha(lower[3])) {
    return std::string("Key") + g_ascii_toupper(lower[3]);
  }
  if (lower.size() == 6 && lower.rfind("digit", 0) == 0 && g_ascii_isdigit(lower[5])) {
    return std::string("Digit") + lower[5];
  }
  if (lower[0] == 'f' && lower.size() <= 3) {
    int number = 0;
    for (char c : lower.substr(1)) {
      if (!g_ascii_isdigit(c)) return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // Accepts F1 to F24 without a leading zero: "f12" counts up 1, then 12, and gives "F12", while
    // "f01" and "f25" give none.
    if (number >= 1 && number <= 24 && lower[1] != '0') return "F" + std::to_string(number);
    return std::nullopt;
  }
  for (const Name& entry : kKeyNames) {
    if (lower == entry.name) return std::string(entry.code);
  }
  return std::nullopt;
}

/** Alt with Digit1 to Digit9 and nothing else: the digit. */
std::optional<int> paste_index_digit(const ShortcutCombo& combo) {
  // The modifiers must be exactly Alt, so Alt+Shift with a digit does not count. The size check
  // makes sure that index 5 exists.
  if (combo.modifiers != ShortcutCombo::kAlt || combo.key.size() != 6 || combo.key.rfind("Digit", 0) != 0) {
    return std::nullopt;
  }
  const char digit = combo.key[5];
  if (digit < '1' || digit > '9') return std::nullopt;
  return digit - '0';
}

bool slot_holds(Slot& slot, const ShortcutCombo& combo) {
  auto held = slot.lock();
  // The three stars go through the lock's guard, the result and the optional to the combo. A
  // failed lock or an empty slot counts as not holding it.
  return held.ok() && **held && ***held == combo;
}

std::optional<ShortcutCombo> default_combo(Which which) {
  switch (which) {
    case Which::Summon:
      return parse_accelerator("Ctrl+Alt+V");
    case Which::PastePlain:
      return parse_accelerator("Ctrl+Shift+V");
    case Which::CreateClip:
      return parse_accelerator("Ctrl+Alt+N");
    case Which::StartStack:
      return parse_accelerator("Ctrl+Alt+S");
  }
  return std::nullopt;
}

// Without a facility nothing can be grabbed, which callers treat like a refused combo.
bool grab(Accelerators& state, const ShortcutCombo& combo) {
  return state.facility && state.facility->register_combo(combo);
}

void release(Accelerators& state, const ShortcutCombo& combo) {
  if (state.facility) state.facility->unregister_combo(combo);
}

}  // namespace

// "Ctrl+Alt+V" sets the Control and Alt bits and then the key "KeyV". Repeated modifiers merge,
// and a key without any modifier is accepted, leaving the bits at 0. A text with modifiers only
// gives none.
std::optional<ShortcutCombo> parse_accelerator(std::string_view text) {
  ShortcutCombo combo;
  std::optional<std::string> key;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = trimmed(text.substr(start, end - start));
    start = end + 1;
    // So "V+Ctrl" fails at its second piece, and "Ctrl+" at the empty piece after the sign.
    if (piece.empty() || key) return std::nullopt;  // an empty piece, or anything after the key
    if (auto modifier = modifier_of(ascii_lower(piece))) {
      combo.modifiers |= *modifier;
      continue;
    }
    key = key_code_of(piece);
    if (!key) return std::nullopt;
  }
  if (!key) return std::nullopt;
  combo.key = std::move(*key);
  return combo;
}

ShortcutCombo combo_of(const strip::Shortcut& shortcut) { return ShortcutCombo{shortcut.modifiers, shortcut.code}; }

Slot& slot_of(Accelerators& state, Which which) {
  switch (which) {
    case Which::Summon:
      return state.summon_hotkey;
    case Which::PastePlain:
      return state.paste_plain_hotkey;
    case Which::CreateClip:
      return state.create_clip_hotkey;
    case Which::StartStack:
      break;
  }
  return state.start_stack_hotkey;
}

Guarded<std::string>& text_of(Accelerators& state, Which which) {
  switch (which) {
    case Which::Summon:
      return state.summon;
    case Which::PastePlain:
      return state.paste_plain;
    case Which::CreateClip:
      return state.create_clip;
    case Which::StartStack:
      break;
  }
  return state.start_stack;
}

// An empty answer means not bound. The slot decides that, except when an active portal session
// holds the shortcuts on Wayland; there the text alone is the answer.
std::string bound_accelerator(Accelerators& state, Which which) {
  if (!(state.wayland_query() && state.portal_shortcuts_active.load())) {
    const bool held = slot_of(state, which).lock_or_recover()->has_value();
    if (!held) return {};
  }
  return *text_of(state, which).lock_or_recover();
}

nlohmann::ordered_json bound_hotkeys(Accelerators& state) {
  nlohmann::ordered_json reply;
  std::string summon = bound_accelerator(state, Which::Summon);
  // Our GNOME keybinding opens the strip where nothing else holds the summon shortcut.
  if (summon.empty()) summon = gnome_shortcut::installed().value_or("");
  reply["summon"] = summon;
  reply["pastePlain"] = bound_accelerator(state, Which::PastePlain);
  reply["createClip"] = bound_accelerator(state, Which::CreateClip);
  reply["startStack"] = bound_accelerator(state, Which::StartStack);
  return reply;
}

std::string rebind_global_hotkey(Accelerators& state, Which which, const std::string& requested) {
  // Held to the end, so a suspension can't begin or end between the grab and the update of the
  // slot.
  auto suspended = state.suspended.lock_or_recover();
  const auto parsed = parse_accelerator(requested);
  if (!parsed) return bound_accelerator(state, which);
  Slot& slot = slot_of(state, which);
  const std::optional<ShortcutCombo> previous = *slot.lock_or_recover();
  // Combos are compared, not spellings: asking for "Control+Alt+V" while "Ctrl+Alt+V" is held
  // changes nothing and returns the stored text.
  if (previous == parsed) return *text_of(state, which).lock_or_recover();
  // The new combo is grabbed before the old one is released, so a refusal leaves the old shortcut
  // working.
  if (!grab(state, *parsed)) return bound_accelerator(state, which);
  // During a suspension the grab only tests whether the combo can be had. The previous one needs
  // no release then, as suspending has already released it.
  if (*suspended) {
    release(state, *parsed);  // taken when the suspension ends
  } else if (previous) {
    release(state, *previous);
  }
  *slot.lock_or_recover() = parsed;
  *text_of(state, which).lock_or_recover() = requested;
  return requested;
}

std::string register_hotkey(Accelerators& state, Which which, const std::string& requested) {
  if (!state.wayland_query()) return rebind_global_hotkey(state, which, requested);
  // On Wayland the portal session holds the shortcuts: the text is kept for it, and the answer is the
  // text whether or not the portal binds it later.
  if (!parse_accelerator(requested)) return *text_of(state, which).lock_or_recover();
  *text_of(state, which).lock_or_recover() = requested;
  std::array<std::string, 4> texts;
  // All four texts go along, in the order of `kAllShortcuts`, even though only one has changed.
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = *text_of(state, kAllShortcuts[i]).lock_or_recover();
  start_global_shortcuts(state, texts);
  return requested;
}

void set_global_hotkeys_suspended(Accelerators& state, bool suspended) {
  if (state.wayland_query()) return;
  auto flag = state.suspended.lock_or_recover();
  // Repeating the current state does nothing, so a combo is not grabbed or released twice in a
  // row.
  if (*flag == suspended) return;
  *flag = suspended;
  for (Which which : kAllShortcuts) {
    // The slots keep their combos during a suspension; that is how the end of it knows what to
    // grab again.
    const std::optional<ShortcutCombo> combo = *slot_of(state, which).lock_or_recover();
    if (!combo) continue;
    if (suspended) {
      release(state, *combo);
    } else {
      grab(state, *combo);
    }
  }
}

void bind_startup_shortcuts(Accelerators& state) {
  if (state.wayland_query()) {
    // The same four texts as in `default_combo`; a changed default has to be changed in both
    // places.
    start_global_shortcuts(state, {"Ctrl+Alt+V", "Ctrl+Shift+V", "Ctrl+Alt+N", "Ctrl+Alt+S"});
    return;
  }
  for (Which which : kAllShortcuts) {
    // A refused default leaves its slot empty, so `bound_accelerator` reports it as not bound.
    const auto combo = default_combo(which);
    *slot_of(state, which).lock_or_recover() = combo && grab(state, *combo) ? combo : std::nullopt;
  }
}

bool hands_on_to_terminal(Accelerators& state, const ShortcutCombo& combo,
                          const std::function<std::optional<std::string>()>& focused_app) {
  // Checked first, so the focused app is looked up only for the paste-plain shortcut.
  if (!slot_holds(state.paste_plain_hotkey, combo)) return false;
  const std::optional<std::string> app = focused_app();
  const auto key = clipboard::terminal_paste_key(app);
  // The label is parsed before comparing, so a different spelling of the same keys still matches.
  if (!key || parse_accelerator(clipboard::paste_key_label(*key)) != combo) return false;
  diagnostics::debug_line("hotkeys",
                          "paste-plain shortcut handed on to the terminal " + *app + ", whose paste key it is");
  return true;
}

namespace {

/** Runs a shortcut's action off the key thread, on the state's own runner; a refusal (quitting) is logged. */
void defer(Accelerators& state, const std::shared_ptr<ShortcutHost>& host, std::function<void()> action) {
  if (auto posted = state.actions.post(std::move(action)); !posted.ok()) host->log(posted.message());
}

}  // namespace

// Longer work is posted to the state's runner, while the plain events and the new clip window are
// handled directly on the calling thread. The order of the checks matters: a fixed combo is taken
// before a slot holding the same combo is looked at.
void on_global_shortcut(Accelerators& state, strip::StripState& strip, const std::shared_ptr<ShortcutHost>& host,
                        const ShortcutCombo& combo, KeyEdge edge) {
  if (edge == KeyEdge::Released) {
    // Only the paste index shortcuts act on release; the release of any other combo is dropped
    // here.
    const auto digit = paste_index_digit(combo);
    if (!digit) return;
    bool held = false;
    {
      // The digit counts only while the strip has it registered. The lock ends with this block,
      // before anything is posted.
      auto registered = strip.paste_index.lock_or_recover();
      for (const auto& shortcut : *registered) held = held || combo_of(shortcut) == combo;
    }
    if (!held) return;
    // The runner is captured by reference and so must outlive the task; the host is kept alive by
    // the copied shared pointer.
    defer(state, host, [&runner = state.actions, host, n = *digit] {
      if (!runner.sleep_for(kPasteIndexDelay)) return;  // quitting: no window takes the event any more
      host->log("paste index shortcut released: index=" + std::to_string(n));
      host->emit_all("hotkey://paste-index", n);
      host->log("paste index event emitted to strip");
    });
    return;
  }

  if (combo == ShortcutCombo{ShortcutCombo::kControl, "KeyV"}) {
    defer(state, host, [host] { host->advance_paste_stack(); });
    return;
  }
  if (combo == ShortcutCombo{0, "Escape"}) {
    host->log("passive Escape received; deferring hide");
    defer(state, host, [host] { host->hide_strip(); });
    return;
  }
  // The press of a paste index shortcut ends here, because its release does the work; otherwise it
  // would fall through and toggle the strip.
  if (paste_index_digit(combo)) return;
  if (slot_holds(state.paste_plain_hotkey, combo)) {
    host->emit_all("hotkey://paste-plain", nullptr);
    return;
  }
  if (slot_holds(state.create_clip_hotkey, combo)) {
    host->show_new_clip();
    return;
  }
  // The foreground app is stored before the event goes out, so that a receiver of the event finds
  // it already set.
  if (slot_holds(state.start_stack_hotkey, combo)) {
    *strip.foreground_app.lock_or_recover() = host->foreground_app();
    host->emit_all("hotkey://start-stack", nullptr);
    return;
  }
  // Summon is not compared with its slot: any pressed combo not handled above ends up here, so a
  // new shortcut needs its own branch before this point.
  host->log("summon shortcut received; deferring toggle");
  defer(state, host, [host] {
    host->log("deferred toggle started");
    host->toggle_strip();
  });
}

}  // namespace vondo::hotkeys
