// Clipboard capture: the capture thread that turns each new clipboard content into a payload for the
// window that owns capture, the parked byte frames, ownership, outcome reports, the capture status, the
// pause (persisted in capture-pause.json), the monitor restart and the capture commands.
//
// State: `CaptureService` is this module's part of the managed state. It owns the capture threads: each
// is a std::jthread stopped through its stop token and joined by the next start once it has ended, by
// `stop_monitor`, or at the latest by the service's destructor, so none outlives it; and the clipboard
// watcher they wait on, joined after them. Its records are each
// locked on their own and only for short copies; the nestings are `owner` before `pending` and `pause`
// before `health`. No lock is held while an event is emitted or a file written.
//
// The capture thread never touches GTK: it reaches the windows through a `Host`, whose event sink the
// application wires to `emit`/`emit_to` and tests to a recorder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "capture/types.hpp"
#include "clipboard.hpp"
#include "linux_clipboard_watch.hpp"
#include "shell/guarded.hpp"
#include "shell/result.hpp"

namespace vondo::shell {
class Application;
}
namespace vondo::commands {
class CommandTable;
}
namespace vondo::strip {
struct StripState;
}
namespace vondo::windows {
struct Presentation;
}

namespace vondo::capture {

inline constexpr std::size_t kMaxPendingPayloads = 16;
inline constexpr std::size_t kMaxParkedFrames = 24;
/** The longest pause: 100 years, so that no resume deadline overflows the clocks. */
inline constexpr std::uint32_t kMaxPauseMinutes = 52'596'000;

using clipboard::Instant;

struct CapturePause {
  bool paused = false;
  std::optional<Instant> resume_at;
};

struct Host;

/** The capture records and the capture threads. Created once by assembly (tests make their own). */
class CaptureService {
 public:
  CaptureService();
  CaptureService(const CaptureService&) = delete;
  CaptureService& operator=(const CaptureService&) = delete;
  /** Stops and joins every capture thread. */
  ~CaptureService();

  /** Whether capture is paused now; ends a timed pause whose resume instant has come. Throws on a poisoned pause. */
  bool is_paused();
  bool is_paused(Instant now);

  /**
   * Raises `monitor_generation` and starts a capture thread for the new value. Older threads are asked to
   * stop; each is joined by the next start once it has ended, or by `stop_monitor`. Any thread.
   */
  void start_monitor(const Host& host);

  /** Asks every capture thread to stop and joins them (a read in progress ends at once). */
  void stop_monitor();

  /** The clipboard watcher the capture threads wait on; started by the first of them, stopped at quit. */
  linux_clipboard_watch::Watcher watcher;

  /** The capture threads whose body has not returned yet. */
  std::size_t running_monitors();

  Guarded<CapturePause> pause;
  /** Brings the tray icon in line with the pause; set once by assembly before start-up, unset does nothing. */
  std::function<void()> tray_refresh;
  Guarded<CaptureHealth> health;  // waits for the first capture thread from construction on
  std::atomic<std::uint64_t> monitor_generation{0};
  /** The window that owns capture, once one claimed it. */
  Guarded<std::optional<std::string>> owner;
  /** A quit is waiting for the owner's queued copies. */
  std::atomic<bool> quit_requested{false};
  /** Payloads held until a window claims capture (at most kMaxPendingPayloads). */
  Guarded<std::vector<CapturePayload>> pending;
  Guarded<CaptureBytes> bytes;
  /** The signature of the clipboard content the capture thread saw last. */
  Guarded<std::string> last_signature;
  /**
   * The clipboard watcher's change count that the capture thread's last pass has dealt with (read, or
   * passed over while paused); 0 while it polls. Lets a caller wait until a change has been handled.
   */
  std::atomic<std::uint64_t> handled_changes{0};

 private:
  /** A capture thread and whether its body has returned. */
  struct MonitorThread {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex monitor_mutex_;
  std::vector<MonitorThread> monitor_threads_;
};

/** An event to one window by label, or to every window when the label is none. Any thread; never fails. */
using EventSink = std::function<void(const std::optional<std::string>& window, const std::string& event,
                                     const nlohmann::ordered_json& payload)>;

/**
 * What capture needs from the rest of the program. Every hook may be called from the capture thread.
 * The parts it points to outlive the capture threads: the managed state declares the clipboard's part
 * before the capture service, whose destructor joins them.
 */
struct Host {
  CaptureService* capture = nullptr;
  clipboard::ClipboardState* clipboard = nullptr;
  EventSink emit;
  std::function<void()> refresh_tray_icon;                                             // optional
  std::function<bool()> on_battery;                                                    // optional: false
  std::function<std::optional<std::string>()> foreground_app;                          // optional: none (`sourceApp`)
  std::function<Result<std::unique_ptr<clipboard::SnapshotSource>>()> open_clipboard;  // X11 when unset
};

/** The application's host: events through the shell, the X11 clipboard and its focused application. */
Host app_host(shell::Application& app, CaptureService& capture, clipboard::ClipboardState& clipboard);

// ---- The capture thread ------------------------------------------------------------------------------

/** Starts a capture thread through the host's service (see `CaptureService::start_monitor`). */
void start_monitor(const Host& host);

/** At quit: stops and joins the capture threads and the clipboard watcher. */
void shut_down(CaptureService& capture);

/** One generation's capture loop. `run` is the thread body; `read_once` is one read of the clipboard. */
/** When a capture thread saw a change, began its read and had the snapshot. */
struct ReadTimes {
  std::optional<std::chrono::system_clock::time_point> changed_at;  // none when no change event woke the read
  std::chrono::system_clock::time_point read_at;
  std::chrono::system_clock::time_point read_done_at;
};

class CaptureLoop {
 public:
  enum class Pass { Unchanged, SamePicture, Repeated, DroppedAfterPause, DroppedSelfWrite, HandedOver, RefusedSecret };

  CaptureLoop(Host host, std::uint64_t generation);

  /**
   * Opens the clipboard and loops until the generation moves on, a stop is requested through `stop` or
   * the clipboard cannot be opened.
   */
  void run(std::stop_token stop = {});

  /**
   * Reads a snapshot, filters repeats, content found right after a pause and the program's own writes,
   * and hands the rest over. Content its owner marked as a secret is never handed over: its outcome is
   * reported as "known-secret-app". `paused_before` tells whether capture was paused at the previous check.
   */
  Pass read_once(clipboard::SnapshotSource& source, bool paused_before);

 private:
  Host host_;
  std::uint64_t generation_;
  std::optional<std::string> previous_pixel_hash_;
  std::optional<std::chrono::system_clock::time_point> changed_at_;  // of the change the next read is for
};

/**
 * Texts and rich texts longer than this many bytes leave the payload's JSON and travel in its bytes frame,
 * so a large body reaches the window once, as bytes, instead of as an escaped string in an event script.
 */
inline constexpr std::size_t kInlineTextBytes = 16 * 1024;

/**
 * Moves the payload's picture buffers, and a text or rich text longer than kInlineTextBytes, into one
 * frame under a new ticket (the moved texts become null in the payload); nothing when there is none.
 */
void park_capture_bytes(CaptureService& capture, CapturePayload& payload);

/** The texts a frame carries after the picture buffers; none when both stayed in the payload. */
struct FramedTexts {
  std::optional<std::string> text;
  std::optional<std::string> html;
};

/**
 * The capture-bytes frame: each buffer as a 32-bit big-endian length and its bytes (0 when absent) —
 * the picture, the 128 and the 512 pixel thumbnails, then, only when a text or rich text was moved
 * out of the payload, the text and the rich text as UTF-8.
 */
shell::Bytes capture_frame(const CapturePayload& payload, const FramedTexts& texts = {});

/**
 * Parks the bytes, then emits `clipboard://changed` to the owner, or holds the payload (at most 16). With the
 * times of the read, a handed-over payload's steps go to the diagnostic log ("capture.native.handover").
 */
void hand_over(const Host& host, CapturePayload payload, const std::optional<ReadTimes>& times = std::nullopt);

/**
 * Holds a payload until a window claims capture; the caller holds `capture_owner` and found no owner.
 * At most kMaxPendingPayloads are held: each one pushed out (the oldest) is logged under
 * "capture.native.dropped", content-free, and its parked bytes are released. Gives the number held.
 */
std::size_t hold_pending_capture(CaptureService& capture, CapturePayload payload);

// ---- Ownership, bytes, outcomes, status -------------------------------------------------------------

/** Only the window "main" may own capture; the first claim makes it the owner and hands over the held payloads. */
CaptureOwnership claim_capture_owner(CaptureService& capture, const std::string& window);

/**
 * The owner's page is gone (its web process ended) and loads again: copies are held until it claims
 * capture anew, instead of being sent to a page that no longer listens. Another window's loss changes nothing.
 */
void release_capture_owner(CaptureService& capture, const std::string& window);

// ---- Quitting --------------------------------------------------------------------------------------

/** How long a quit waits for the copies the capture owner has queued, and the margin after that. */
inline constexpr std::chrono::milliseconds kQuitQueueWait{10'000};
inline constexpr std::chrono::milliseconds kQuitMargin{1'500};

/**
 * Quits once the capture owner has written the copies it queued: sends it `app://quit-requested`, and
 * the owner answers with the command `quit_now` when they are written (at most kQuitQueueWait later);
 * when no answer has come after kQuitQueueWait and kQuitMargin, the application exits all the same.
 * Without an owner it exits at once, and so does a second request while one waits. Event-loop thread.
 */
void request_quit(CaptureService& capture, shell::Application& app);

/** The frame of the ticket, removed; empty when it is not held. */
shell::Bytes take_capture_bytes(CaptureService& capture, std::uint64_t ticket);

/** Records the outcome the owner reports and emits `capture://changed` with the new status. */
CaptureState report_capture_outcome(const Host& host, std::optional<std::string> source_app,
                                    std::optional<std::string> ignored_reason);

/** The capture status now; it does not end an expired pause. */
CaptureState current_state(CaptureService& capture);
CaptureState current_state(CaptureService& capture, Instant now);

/** Starts a new capture thread (the old one ends at its next check) and emits `capture://changed`. */
CaptureState restart_clipboard_monitor(const Host& host);

/** One diagnostic line under "ts": event, " fields=", the fields as compact JSON. */
void log_capture_debug(const std::string& event, const nlohmann::json& fields);

// ---- Pause ----------------------------------------------------------------------------------------

/**
 * Pauses (for `minutes`, clamped to 100 years, or without end) or resumes capture, writes or deletes
 * capture-pause.json (errors ignored) and refreshes the tray icon. Emits no event.
 */
void apply_capture_pause(const Host& host, bool paused, std::optional<std::uint32_t> minutes);

/** Restores a pause persisted by an earlier run; a passed or malformed one is deleted. Start-up only. */
void restore_capture_pause(CaptureService& capture);
void restore_capture_pause(CaptureService& capture, Instant now, std::uint64_t now_epoch_ms);

/** The application configuration directory joined with "capture-pause.json"; none when unknown. */
std::optional<std::filesystem::path> capture_pause_path();

/** Milliseconds since the Unix epoch; 0 when the clock reads before it. */
std::uint64_t now_ms();

/**
 * The capture, clipboard and paste commands. The bodies keep references to the parts: a paste hides the
 * strip and the main window.
 */
void register_commands(commands::CommandTable& table, CaptureService& capture, clipboard::ClipboardState& clipboard,
                       windows::Presentation& presentation, strip::StripState& strip);

}  // namespace vondo::capture
