// The four global shortcuts (summon the strip, paste the latest clip as plain text, create a clip, start
// a paste-stack run): their accelerator texts and X11 registrations, the start-up binding, rebinding and
// suspension for the settings page, and the one handler of every key press and release that the
// global-shortcut facility delivers (the strip's Escape and Alt+digit keys and the stack's Ctrl+V too).
//
// The facility is an interface: `X11ShortcutFacility` grabs keys on the root window of the default
// display and delivers events on a thread of its own; tests hand in a fake. The same object serves the
// strip as its `strip::ShortcutRegistrar`.
//
// State: `Accelerators` is this module's part of the managed state. Each field is locked on its own or
// atomic; `suspended`'s lock is held for the whole of a rebind or a suspension change, and under it the
// slot and text locks are taken one at a time. Nothing here is persisted: the settings document is the
// record of the user's choices and the main window registers them again at every launch.
//
// Threads: the commands run on the event-loop thread; `on_global_shortcut` runs on the facility's
// thread, does only short work itself and hands the strip toggle, the strip hide, the stack step and
// the delayed paste-index event each to a new short-lived thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "linux_portal.hpp"
#include "shell/guarded.hpp"
#include "shell/task_runner.hpp"
#include "strip.hpp"

namespace vondo::commands {
class CommandTable;
}
namespace vondo::shell {
class Application;
}
namespace vondo::windows {
struct Presentation;
}
namespace vondo::updates {
struct UpdateState;
}
namespace vondo::linux_portal {
class ShortcutSession;
}

namespace vondo::tray {
struct TrayState;
}

namespace vondo::hotkeys {

/**
 * A parsed accelerator: modifiers and one key, the key named by its physical key code ("KeyV", "Digit3",
 * "Escape", "F5", "PageUp", "Comma"). Equal when modifiers and key are, however the texts wrote them. The
 * bits are the strip's (`strip::Shortcut::kAlt` and `kControl` are Alt and Control here too), so a strip shortcut
 * converts as it is.
 */
struct ShortcutCombo {
  static constexpr std::uint32_t kAlt = strip::Shortcut::kAlt;
  static constexpr std::uint32_t kControl = strip::Shortcut::kControl;
  static constexpr std::uint32_t kShift = 4;
  static constexpr std::uint32_t kSuper = 8;
  std::uint32_t modifiers = 0;
  std::string key;
  bool operator==(const ShortcutCombo&) const = default;
  bool operator<(const ShortcutCombo& other) const {
    return modifiers != other.modifiers ? modifiers < other.modifiers : key < other.key;
  }
};

/**
 * The facility's parser: pieces joined by "+", white space around a piece ignored, modifiers first (Alt,
 * Option; Ctrl, Control, CmdOrCtrl and its variants; Shift; Super, Meta, Cmd, Command; any ASCII case),
 * then exactly one key: a letter, a digit, a punctuation character, a key code or a key name ("Space",
 * "Enter", "Esc", "ArrowUp", "PageDown", "F1"…"F24"). None for anything else ("", "Ctrl+Alt+", "Ctrl+V+X").
 */
std::optional<ShortcutCombo> parse_accelerator(std::string_view text);

/** The combination a strip shortcut stands for. */
ShortcutCombo combo_of(const strip::Shortcut& shortcut);

/** The X keysym (the same number as the GDK key value) of a combination's key code; none when unknown. */
std::optional<unsigned long> key_symbol(const std::string& code);

/** Registers combinations with the desktop and delivers their presses and releases. Any thread. */
class ShortcutFacility {
 public:
  virtual ~ShortcutFacility() = default;
  /** False when another client holds the combination or it cannot be grabbed. */
  virtual bool register_combo(const ShortcutCombo& combo) = 0;
  /** False when it was not registered. */
  virtual bool unregister_combo(const ShortcutCombo& combo) = 0;
  virtual bool is_combo_registered(const ShortcutCombo& combo) const = 0;
};

enum class KeyEdge { Pressed, Released };
using ShortcutHandler = std::function<void(const ShortcutCombo&, KeyEdge)>;
/**
 * Whether a press of a grabbed combination goes on to the focused window as if it were not grabbed; it
 * then reaches no handler. Asked on the facility's thread while the keyboard waits for the answer: it must
 * answer quickly and never take a lock that is held around a registration.
 */
using HandOn = std::function<bool(const ShortcutCombo&)>;

/**
 * Key grabs on the root window of the default display, each taken with and without CapsLock and NumLock,
 * on a connection of its own. A thread, "vondo-shortcuts", delivers every press and release of a grabbed
 * combination to the handler (a release to the combination whose press it ends, whatever modifiers are
 * still down); key repeat delivers no extra releases. Also the strip's registrar. Ended and joined by the
 * destructor, which gives up every grab with the connection.
 */
class X11ShortcutFacility final : public ShortcutFacility, public strip::ShortcutRegistrar {
 public:
  /**
   * None when no display can be opened. With `hand_on` the grabs are synchronous, so that a press it hands
   * on is replayed to the focused window; every press is answered before its handler runs.
   */
  static std::shared_ptr<X11ShortcutFacility> open(ShortcutHandler handler, HandOn hand_on = nullptr);
  ~X11ShortcutFacility() override;

  bool register_combo(const ShortcutCombo& combo) override;
  bool unregister_combo(const ShortcutCombo& combo) override;
  bool is_combo_registered(const ShortcutCombo& combo) const override;

  bool register_shortcut(const strip::Shortcut& shortcut) override { return register_combo(combo_of(shortcut)); }
  void unregister_shortcut(const strip::Shortcut& shortcut) override { unregister_combo(combo_of(shortcut)); }
  bool is_registered(const strip::Shortcut& shortcut) const override { return is_combo_registered(combo_of(shortcut)); }

  struct Impl;
  explicit X11ShortcutFacility(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class ShortcutHost;

/** One registration slot: the combination registered for a shortcut, or none. */
using Slot = Guarded<std::optional<ShortcutCombo>>;

struct Accelerators {
  Guarded<std::string> summon{std::string("Ctrl+Alt+V")};
  Guarded<std::string> paste_plain{std::string("Ctrl+Shift+V")};
  Guarded<std::string> create_clip{std::string("Ctrl+Alt+N")};
  Guarded<std::string> start_stack{std::string("Ctrl+Alt+S")};
  std::atomic<bool> portal_shortcuts_active{false};

  Slot summon_hotkey;
  Slot paste_plain_hotkey;
  Slot create_clip_hotkey;
  Slot start_stack_hotkey;
  /** Its lock also serialises every registration change. */
  Guarded<bool> suspended{false};

  /** Set once by assembly (or a test) before the first registration; none until then (nothing grabs). */
  std::shared_ptr<ShortcutFacility> facility;
  /** The session test; set by assembly. */
  std::function<bool()> wayland_query = [] { return false; };

  // The GlobalShortcuts portal session of a Wayland session (`start_global_shortcuts`).
  /** Raised by every start that is not skipped: an attempt or a listener of an older value is superseded. */
  std::atomic<std::uint64_t> portal_shortcut_generation{0};
  /** The triggers of the last start not skipped; none after a failed attempt or an untranslatable accelerator. */
  Guarded<std::optional<std::vector<std::string>>> portal_shortcut_triggers;
  /** What activations and the fallback act on; set by assembly before the first start (none: nothing acts). */
  std::shared_ptr<ShortcutHost> host;
  /** Cancelled when the attempts stop: a portal request waiting for the user's answer then ends at once. */
  linux_portal::PortalCancel portal_cancel;
  /** The portal attempts; stopping it (`stop_portal_shortcuts`) supersedes them and joins them. */
  shell::TaskRunner portal_attempts{"portal shortcuts"};
  /** The bound session: stored by a bind still current, taken out and closed by the next attempt. */
  Guarded<std::shared_ptr<linux_portal::ShortcutSession>> portal_shortcut_session;

  /**
   * The short work a shortcut starts (a deferred toggle, hide, paste-stack step or paste-index event) and
   * the GNOME keybinding's gsettings calls. Last, so that it is joined before anything it reaches goes;
   * a quit stops it once the key grabs have ended.
   */
  shell::TaskRunner actions{"shortcut actions"};

  Accelerators() = default;
  Accelerators(const Accelerators&) = delete;
  Accelerators& operator=(const Accelerators&) = delete;
  /** Stops the portal attempts (`stop_portal_shortcuts`), then closes the bound session. */
  ~Accelerators();
};

/** The four shortcuts in their fixed order: ids "summon", "paste-plain", "create-clip", "start-stack". */
enum class Which { Summon, PastePlain, CreateClip, StartStack };
inline constexpr Which kAllShortcuts[] = {Which::Summon, Which::PastePlain, Which::CreateClip, Which::StartStack};
Slot& slot_of(Accelerators& state, Which which);
Guarded<std::string>& text_of(Accelerators& state, Which which);

/** The accelerator in force: the text while its slot holds a combination (or the portal holds it); else "". */
std::string bound_accelerator(Accelerators& state, Which which);

/** {summon, pastePlain, createClip, startStack}, each the accelerator in force or "". */
nlohmann::ordered_json bound_hotkeys(Accelerators& state);

/**
 * Rebinds one shortcut on X11: an unparseable text answers the accelerator in force; a combination the slot
 * holds already answers the stored text; a refused grab answers the accelerator in force (the old grab
 * stays); else the new one is grabbed before the old is released (while suspended, grabbed and released
 * again at once), recorded, and `requested` is the answer.
 */
std::string rebind_global_hotkey(Accelerators& state, Which which, const std::string& requested);

/**
 * The register commands' body: on X11 a rebind; on Wayland the text is stored when it parses and the portal
 * session starts again with the four stored texts (the answer is the text whatever the portal does later).
 */
std::string register_hotkey(Accelerators& state, Which which, const std::string& requested);

/** Releases (true) or retakes (false) every recorded combination when the flag changes; nothing on Wayland. */
void set_global_hotkeys_suspended(Accelerators& state, bool suspended);

/**
 * The start-up binding: on X11 each default combination grabbed, its slot filled when that worked; on Wayland
 * the portal session started with the four defaults.
 */
void bind_startup_shortcuts(Accelerators& state);

/** The ids of the four shortcuts in table order, as the portal knows them. */
inline constexpr std::array<const char*, 4> kShortcutIds = {"summon", "paste-plain", "create-clip", "start-stack"};

/**
 * Starts (or restarts) the GlobalShortcuts portal session with the four accelerators in table order. When
 * they give the same portal triggers as the last start, nothing happens. Otherwise the four X11 slots are
 * emptied and released, the generation is raised, the active flag cleared, and an attempt goes on on a
 * thread of its own: after 800 ms, unless a newer start came meanwhile, it closes the previous session,
 * creates a new one, binds the four shortcuts and listens for their activations; when that fails it logs
 * "unavailable: {error}" (tag "portal-shortcuts") and, still current, grabs all four on X11 instead.
 * A bind or a fallback that is current tells the host `binding_changed`. Never waits for the portal.
 */
void start_global_shortcuts(Accelerators& state, const std::array<std::string, 4>& accelerators);

/**
 * Quit: supersedes every portal attempt, cancels a portal request one of them waits on and joins them
 * all; no attempt starts afterwards. The bound session stays until the state goes. The owner's thread;
 * idempotent.
 */
void stop_portal_shortcuts(Accelerators& state);

/** What the handler does in the world; `app_shortcut_host` is the real one. Called from any thread. */
class ShortcutHost {
 public:
  virtual ~ShortcutHost() = default;
  virtual void log(const std::string& line) = 0;  // tag "strip"
  virtual void emit_all(const std::string& event, const nlohmann::json& payload) = 0;
  virtual void toggle_strip() = 0;
  virtual void hide_strip() = 0;
  virtual void show_new_clip() = 0;
  virtual void advance_paste_stack() = 0;
  virtual std::optional<std::string> foreground_app() = 0;
  /** The way the shortcuts are bound changed (portal bound, or fallen back to X11 grabs). */
  virtual void binding_changed() { emit_all("platform://capabilities-changed", nullptr); }
};

inline constexpr std::chrono::milliseconds kPasteIndexDelay{60};

/**
 * One delivered press or release. Releases: Alt+1..9 held by the strip emits `hotkey://paste-index` with
 * the digit 60 ms later on `state.actions` (not at all when the runner stops first); others do nothing.
 * Presses: Ctrl+V steps the stack, Escape hides the strip, Alt+digit does nothing, paste-plain /
 * create-clip / start-stack act, anything else toggles the strip. The deferred actions run on
 * `state.actions`; once it has stopped they are refused, with the refusal in the host's log.
 */
void on_global_shortcut(Accelerators& state, strip::StripState& strip, const std::shared_ptr<ShortcutHost>& host,
                        const ShortcutCombo& combo, KeyEdge edge);

/**
 * The hand-on test of the running program: a press of the paste-plain shortcut goes on to the focused
 * window when that is a terminal whose own paste key it is (the default Ctrl+Shift+V in a VTE terminal,
 * kitty, konsole…); anywhere else, xterm included, it pastes the latest clip. Logs each hand-on (tag
 * "hotkeys"). Facility thread; `focused_app` is asked only for the paste-plain combination.
 */
bool hands_on_to_terminal(Accelerators& state, const ShortcutCombo& combo,
                          const std::function<std::optional<std::string>()>& focused_app);

/** The real host: the strip and main window of `app` (posted to the event loop), the diagnostic log. */
std::shared_ptr<ShortcutHost> app_shortcut_host(shell::Application& app, windows::Presentation& presentation,
                                                strip::StripState& strip, std::function<void()> advance_paste_stack,
                                                std::function<std::optional<std::string>()> foreground_app);

/**
 * register_summon_hotkey, register_paste_plain_hotkey, register_create_clip_hotkey,
 * register_start_stack_hotkey, bound_hotkeys, set_global_hotkeys_suspended, hotkey_types_character,
 * set_tray_badge, set_tray_update_state.
 */
void register_commands(commands::CommandTable& table, Accelerators& state, updates::UpdateState& updates,
                       tray::TrayState& tray);

/** Relabels the tray's "Paste Strip" and "New Clip…" rows from the shortcuts in force. Any thread. */
void sync_tray_accelerators(Accelerators& state, tray::TrayState& tray);

}  // namespace vondo::hotkeys
