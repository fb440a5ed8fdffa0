// The paste strip: a wide, short window along the bottom of the monitor the pointer is on, over the
// application the user works in. The back end records that application, places the window, shows,
// promotes, demotes and hides it, and grabs Alt+1..9 and Escape while it is passive; the page picks a
// clip and pastes it. Also the "--strip" role of a later launch, which asks the running instance to
// toggle the strip through the local endpoint.
//
// Modes: hidden; passive (shown, Alt+digit and Escape grabbed, the application behind keeps the
// keyboard); interactive (shown and focused, only Escape grabbed). A focus gained within 500 ms of a
// passive show is the window manager's own and does not promote. Every line of the log goes under the
// tag "strip".
//
// State: `StripState` is this module's part of the managed state; the shown flag itself is the windows
// module's `Presentation::strip_visible`, which other windows read too. Each field is atomic or behind
// its own lock, never two at once.
//
// Threads: the operations run on the event-loop thread (commands, second launch, the window's focus
// events, a paste's hooks posted to the main loop). The world outside (monitors, pointer, clock,
// focused application, window messages, events) comes in through `StripHost`, so the rules can be
// driven without a display; `app_strip_host` is the real one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/application.hpp"
#include "shell/guarded.hpp"

namespace vondo::windows {
struct Presentation;
}
namespace vondo::commands {
class CommandTable;
}

namespace vondo::strip {

using Instant = std::chrono::steady_clock::time_point;

/** A key combination: modifiers, a key code ("Digit1", "Escape") and an identifier. */
struct Shortcut {
  static constexpr std::uint32_t kAlt = 1;
  static constexpr std::uint32_t kControl = 2;
  std::uint32_t modifiers = 0;
  std::string code;
  std::string id;
  bool operator==(const Shortcut& other) const { return modifiers == other.modifiers && code == other.code; }
};

/** Alt+Digit1 .. Alt+Digit9, in that order. */
std::vector<Shortcut> paste_index_shortcuts();
/** Escape, no modifier. */
Shortcut dismiss_shortcut();

/**
 * Global key grabs. A refused grab (another program holds the key) is an ordinary false. Any thread;
 * implementations lock their own state.
 */
class ShortcutRegistrar {
 public:
  virtual ~ShortcutRegistrar() = default;
  virtual bool register_shortcut(const Shortcut& shortcut) = 0;
  virtual void unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

/**
 * Grabs nothing at the display server: it only remembers what is registered, and refuses the codes it
 * is told are held elsewhere. Stands in until the X11 grabs are wired to the strip.
 */
class FakeShortcutRegistrar : public ShortcutRegistrar {
 public:
  explicit FakeShortcutRegistrar(std::set<std::string> held_elsewhere = {});
  bool register_shortcut(const Shortcut& shortcut) override;
  void unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> held_elsewhere_;
  std::set<std::pair<std::uint32_t, std::string>> registered_;
};

struct StripState {
  /** When the strip was last shown or re-homed. */
  Guarded<std::optional<Instant>> shown_at;
  /** Whether the page was last told it is interactive (`strip://interactive`); a page made after that asks. */
  std::atomic<bool> interactive{false};
  /** Whether showing the strip also promotes it to interactive. */
  std::atomic<bool> opens_focused{true};
  /** The application in front at the last summon; the paste stack and `paste_target_app` read it. */
  Guarded<std::optional<std::string>> foreground_app;
  /** The Alt+digit shortcuts held now; non-empty means passive. */
  Guarded<std::vector<Shortcut>> paste_index;
  /** Escape while it is held. */
  Guarded<std::optional<Shortcut>> dismiss_key;
  /** Set once by assembly (or a test) before the strip is first shown. */
  std::shared_ptr<ShortcutRegistrar> registrar = std::make_shared<FakeShortcutRegistrar>();
  /** The desktop's answers the real host asks for; set once by assembly, none and false until then. */
  std::function<std::optional<std::string>()> focused_app_query;
  std::function<bool()> wayland_query;
};

/** A rectangle in physical pixels. */
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  Rect bounds;
  /** The usable rectangle without panels. */
  Rect work_area;
  double scale = 1.0;
  bool primary = false;
};

/** Where the strip goes, in physical pixels; `moved` when the target monitor is not the window's own. */
struct StripFrame {
  double scale = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool moved = false;
};

/** The strip's outside world. Called on the event-loop thread. Window messages are posted and may fail silently. */
class StripHost {
 public:
  virtual ~StripHost() = default;
  virtual bool has_window() = 0;
  /** The monitor under the pointer; nothing when the pointer or the lookup fails. */
  virtual std::optional<Monitor> pointer_monitor() = 0;
  virtual std::optional<Monitor> window_monitor() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual bool windows_on_wayland() = 0;
  virtual std::optional<std::string> focused_app() = 0;
  virtual Instant now() = 0;
  virtual bool window_focused() = 0;
  virtual bool window_visible() = 0;
  virtual void apply_frame(const StripFrame& frame) = 0;
  /** The fallback: bottom centre of the window's current monitor. */
  virtual void place_bottom_centre() = 0;
  virtual void show() = 0;
  /** The shell's hide; its result is logged. */
  virtual bool hide() = 0;
  virtual void focus() = 0;
  virtual void present_at_server_time() = 0;
  virtual void set_ignore_cursor(bool ignore) = 0;
  virtual void set_presented(bool presented) = 0;
  virtual void emit_to_strip(const std::string& event, const nlohmann::json& payload) = 0;
  virtual void emit_all(const std::string& event, const nlohmann::json& payload) = 0;
  virtual void log(const std::string& line) = 0;
};

/** Everything the strip's rules work on. The references outlive the call. */
struct Strip {
  StripHost& host;
  StripState& state;
  std::atomic<bool>& shown;
};

/** Placement on the pointer's monitor (or the window's, or the primary); applies and returns the frame. */
std::optional<StripFrame> position_strip_for_invocation(Strip strip);
/** The frame for a monitor alone: 376 × scale high along the bottom of the work area. */
StripFrame strip_frame_for(const Monitor& monitor, bool wayland);

void show_strip(Strip strip);
void toggle_strip(Strip strip);
void hide_strip(Strip strip);
/** Promotes to interactive: Alt+digits released, Escape kept, focus taken. */
void focus_strip(Strip strip);
void register_paste_index_shortcuts(Strip strip);
void register_strip_dismiss_shortcut(Strip strip);
void unregister_paste_index_shortcuts(Strip strip);
/** The strip window gained or lost the keyboard focus. */
void on_strip_focus(Strip strip, bool focused);
/** Whether the shown strip was last made interactive (what a page that loads late starts from). */
bool strip_interactive(Strip strip);
/** Click-through for a visible strip; nothing when hidden or missing. */
void set_strip_click_through(Strip strip, bool ignore);

/** The real host: GTK monitors and pointer, the strip window of `app`, the diagnostic log. Main thread. */
std::unique_ptr<StripHost> app_strip_host(shell::Application& app, windows::Presentation& presentation,
                                          const StripState& strip);

/** The same operations on the real host. Main thread. */
void toggle_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip);
void show_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip);
void hide_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip);

/**
 * Makes the strip's window (its page loads from then on) and follows its focus events, unless it exists.
 * Main thread. Made a few seconds after start, or by a summon before then.
 */
void ensure_strip_window(shell::Application& app, windows::Presentation& presentation, StripState& strip);

/** Makes a host for each command; tests hand in fakes. */
using StripHostFactory = std::function<std::unique_ptr<StripHost>(shell::Application&)>;

/**
 * show_paste_strip, hide_paste_strip, apply_strip_glass, set_strip_click_through, strip_interactive,
 * set_strip_opens_focused.
 * Without a factory the real host is used.
 */
void register_commands(commands::CommandTable& table, windows::Presentation& presentation, StripState& strip,
                       StripHostFactory factory = nullptr);

/**
 * When the first argument is "--strip", asks the running instance through the local endpoint (the port
 * and token in ~/.vondo/cli.json, loopback only: 800 ms to connect, 5 s for the answer) to toggle the
 * strip; true only when it answered successfully. Runs before anything else in the process exists.
 */
bool run_strip_toggle(int argc, char** argv);

}  // namespace vondo::strip
