// AppState: the back end's one piece of shared, mutable state, created once by `run` before the
// application is built and handed to every command, thread and task. There is no lock over the whole
// record: each field that changes has its own lock (Guarded<T>) or is a single atomic value.
// Nothing here is persisted; every launch starts from the initial values.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "capture/types.hpp"
#include "shell/guarded.hpp"
#include "storage.hpp"

namespace vondo {

using Instant = std::chrono::steady_clock::time_point;

struct CapturePause {
  bool paused = false;
  std::optional<Instant> resume_at;
};

/** A content signature the program itself put on the clipboard, with when it did. */
struct SelfWrite {
  std::string signature;
  Instant at;
};

struct AppState {
  AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  /** Whether capture is paused now; ends a timed pause whose resume instant has come. */
  bool is_paused();
  bool is_paused(Instant now);

  /** The database threads: constructing the state starts "vondo-database-read", then "vondo-database". */
  storage::DatabaseWorker database;

  Guarded<CapturePause> capture_pause;
  Guarded<capture::CaptureHealth> capture_health;  // its heartbeat starts at construction
  std::atomic<std::uint64_t> monitor_generation{0};
  Guarded<std::optional<std::string>> capture_owner;
  Guarded<std::vector<capture::CapturePayload>> pending_captures;
  Guarded<capture::CaptureBytes> capture_bytes;
  Guarded<std::string> last_signature;
  Guarded<std::deque<SelfWrite>> self_writes;
  Guarded<std::string> summon_accelerator{std::string("Ctrl+Alt+V")};
  Guarded<std::string> paste_plain_accelerator{std::string("Ctrl+Shift+V")};
  Guarded<std::string> create_clip_accelerator{std::string("Ctrl+Alt+N")};
  Guarded<std::string> start_stack_accelerator{std::string("Ctrl+Alt+S")};
  Guarded<std::optional<std::string>> foreground_app;
  Guarded<std::vector<std::string>> pending_activations;
  Guarded<std::optional<Instant>> strip_shown_at;
  Guarded<std::string> update_status{std::string("idle")};

  std::atomic<bool> strip_visible{false};
  std::atomic<bool> hud_hovered{false};
  std::atomic<bool> hud_enabled{false};
  std::atomic<bool> strip_opens_focused{true};
  std::atomic<bool> hud_at_top{true};
  std::atomic<bool> toast_presented{false};
  std::atomic<bool> portal_shortcuts_active{false};
  std::atomic<bool> paste_stack_busy{false};
};

}  // namespace vondo
