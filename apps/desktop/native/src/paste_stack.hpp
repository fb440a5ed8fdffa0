// The paste stack's back end: a run of texts pasted one per Ctrl+V into the application in front. While
// a run is active the program holds Ctrl+V as a global shortcut; each press runs one paste step on a
// thread of its own (the shortcut handler's): check the application in front, wait (at most a second) until the
// person lets go of Control and the other modifiers, write the next text to the clipboard
// (marked as our own write, so capture skips it), release the grab, type Ctrl+V on the main thread, wait 90 ms,
// advance, grab again. The windows keep the queue and the history; the back end keeps only the texts of
// the active run.
//
// State: `PasteStackState` is this module's part of the managed state: the run behind one lock and the
// step-busy flag. The lock is never held across the clipboard write, the keystroke, the 90 ms wait, a
// change of the grab or an event; the step re-checks the index after the wait, so a skip, repeat or
// reset made meanwhile wins over the step's own advance.
//
// Threads: the commands run on the event-loop thread; each step runs on the thread the shortcut handler
// starts for the press (`advance_paste_stack`); the keystroke runs on the main thread. Everything outside (the grab,
// the clipboard, the keyboard, the application in front, the tray, events, the clock) goes through `PasteStackHost`;
// `app_host` is the real one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/application.hpp"
#include "shell/guarded.hpp"
#include "shell/result.hpp"
#include "strip.hpp"

namespace vondo::commands {
class CommandTable;
}
namespace vondo::clipboard {
struct ClipboardState;
}
namespace vondo::capture {
class CaptureService;
}
namespace vondo::windows {
struct Presentation;
}

namespace vondo::paste_stack {

inline constexpr const char* kChangedEvent = "paste-stack://changed";
/** What a start on Wayland answers: no global Ctrl+V exists there, so no run would ever advance. */
inline constexpr const char* kWaylandRefusal =
    "Sequential paste works only in an X11 session. Paste clips one at a time from the strip or the library.";
inline constexpr auto kPasteLimit = std::chrono::milliseconds(2000);
inline constexpr auto kSettle = std::chrono::milliseconds(90);
/** How long a step waits for the person to let go of the modifiers of their press, and how often it looks. */
inline constexpr auto kModifierWait = std::chrono::milliseconds(1000);
inline constexpr auto kModifierPoll = std::chrono::milliseconds(10);

/** Ctrl+V: Control with the key code KeyV, no other modifier. */
strip::Shortcut paste_shortcut();

/** The active run. */
struct Run {
  std::vector<std::string> texts;
  /** The application the run pastes into; none until the first press names one. */
  std::optional<std::string> target;
  std::size_t index = 0;
  bool paused = false;
  /** The run paused itself because another application was in front. */
  bool target_changed = false;
  /** Tells this run from one that replaced it while a step was running. */
  std::uint64_t serial = 0;
};

/** {remaining, total, active, paused, currentIndex, targetChanged}, in this order. */
struct Progress {
  std::uint64_t remaining = 0;
  std::uint64_t total = 0;
  bool active = false;
  bool paused = false;
  std::uint64_t current_index = 0;
  bool target_changed = false;

  nlohmann::ordered_json to_json() const;
  bool operator==(const Progress&) const = default;
};

/** The progress of an active run. */
Progress progress_of(const Run& run);

/** The tray's view of the stack: icon state, tooltip and the stack submenu. */
struct TrayView {
  bool active = false;
  std::uint64_t remaining = 0;
  std::string tooltip;
  std::string menu_text;
  bool repeat_enabled = false;
  bool skip_enabled = false;
  std::string toggle_label;
  bool toggle_enabled = false;
  bool stop_enabled = false;
  bool operator==(const TrayView&) const = default;
};

/** The tray's texts for a progress; without a run the tooltip tells whether capture is paused. */
TrayView tray_view(const Progress& progress, bool capture_paused);

struct PasteStackState {
  /** A step is running; taken with a compare-and-exchange, so overlapping presses run one step. */
  std::atomic<bool> busy{false};
  Guarded<std::optional<Run>> run;
  /** Counts the starts; each run's serial. */
  std::atomic<std::uint64_t> runs_started{0};
  /**
   * The application that has the keyboard focus now; none when it cannot be told (counted as the
   * target). Set once by assembly; unset answers none.
   */
  std::function<std::optional<std::string>()> focused_app_query;
  /** Shows the stack in the tray (icon, tooltip, submenu). Set once by assembly; unset does nothing. */
  std::function<void(const TrayView&)> tray_update;
};

/**
 * The paste stack's outside world. Called from the event-loop thread (commands) and the step threads;
 * the host outlives every thread it starts.
 */
class PasteStackHost {
 public:
  virtual ~PasteStackHost() = default;
  virtual bool wayland() = 0;
  /** The application in front now; none when unknown. */
  virtual std::optional<std::string> focused_app() { return std::nullopt; }
  /** The application in front at the strip's last summon or the start-stack shortcut's press. */
  virtual std::optional<std::string> last_foreground_app() = 0;
  virtual strip::ShortcutRegistrar& registrar() = 0;
  /** Puts the text on the clipboard as plain text only, marked as the program's own write. */
  virtual Status write_text(const std::string& text) = 0;
  /** Queues a job on the event-loop thread; false when it could not be posted. */
  virtual bool post_to_main(std::function<void()> job) = 0;
  /** The synthetic Ctrl+V; true when it was sent. Main thread. */
  virtual bool keystroke() = 0;
  /** Whether the person still holds Control, Shift, Alt or Super; false when it cannot be told. */
  virtual bool modifiers_held() { return false; }
  virtual void hide_strip() = 0;
  virtual bool capture_paused() { return false; }
  virtual void update_tray(const TrayView& /*view*/) {}
  virtual void emit_all(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

/** The stack's state and host, shared with the step threads. `paste_limit` is the keystroke's time limit. */
struct PasteStack {
  PasteStackState& state;
  std::shared_ptr<PasteStackHost> host;
  std::chrono::milliseconds paste_limit = kPasteLimit;
};

/**
 * Starts a run at min(start_index, texts − 1), replacing any run and keeping a Ctrl+V grab already held.
 * False (and no run) when `texts` is empty (any run is kept then) or Ctrl+V cannot be grabbed. On
 * Wayland nothing is grabbed and the error is `kWaylandRefusal`. Event-loop thread.
 */
Result<bool> start_paste_stack(const PasteStack& stack, std::vector<std::string> texts,
                               std::optional<std::uint64_t> start_index);

/** One paste step for one press of the grabbed Ctrl+V; returns when the step is over. Any thread but the main one. */
void advance_paste_stack(const PasteStack& stack);

void pause_paste_stack(const PasteStack& stack, bool paused);
void skip_paste_stack(const PasteStack& stack);
void repeat_paste_stack(const PasteStack& stack);
void reset_paste_stack(const PasteStack& stack);
/** Ends the run (or announces an inactive progress without one). */
void finish_paste_stack(const PasteStack& stack);
inline void cancel_paste_stack(const PasteStack& stack) { finish_paste_stack(stack); }
Progress get_paste_stack_progress(const PasteStack& stack);

/**
 * Posts the keystroke to the main thread and waits at most `limit` for its answer; a time-out, a job
 * that never ran or one that could not be posted counts as failure.
 */
bool inject_paste(const std::shared_ptr<PasteStackHost>& host, std::chrono::milliseconds limit);

/** The parts of the managed state the real host works on; they live for the process. */
struct AppParts {
  PasteStackState& stack;
  clipboard::ClipboardState& clipboard;
  strip::StripState& strip;
  windows::Presentation& presentation;
  capture::CaptureService& capture;
};

/** The real host: the strip's registrar, the X clipboard writer, libxdo through the main loop, `app`'s events. */
std::shared_ptr<PasteStackHost> app_host(shell::Application& app, AppParts parts);

/** A press of the grabbed Ctrl+V in the running application: one step on the real host, on the caller's thread. */
void advance_paste_stack(shell::Application& app, AppParts parts);

using HostFactory = std::function<std::shared_ptr<PasteStackHost>(shell::Application&)>;

/**
 * start_paste_stack, pause_paste_stack, skip_paste_stack, repeat_paste_stack, reset_paste_stack,
 * cancel_paste_stack, get_paste_stack_progress. Without a factory the real host is used.
 */
void register_commands(commands::CommandTable& table, AppParts parts, HostFactory factory = nullptr);

}  // namespace vondo::paste_stack
