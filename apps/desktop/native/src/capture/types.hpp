// The records of clipboard capture that live in the capture service and cross to the windows: the
// capture health, the parked byte frames, the capture status (`CaptureState`) and the reply of a claim.
//
// Plain values; no locking of their own (the capture service puts each behind its lock). Serialisers write the keys
// in the order the windows and the local endpoint know, absent values as null.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clipboard.hpp"
#include "shell/ipc.hpp"

namespace vondo::capture {

/** The captured item belongs to the clipboard module, which produces it; capture hands it on. */
using clipboard::CapturePayload;

struct CaptureHealth {
  std::optional<std::uint64_t> last_capture_at;  // ms since the Unix epoch of the last stored capture
  std::string clipboard_access = "granted";      // "granted" or "revoked"
  std::optional<std::string> current_source_app;
  std::optional<std::string> ignored_reason;
  // Since when a clipboard change (or the capture thread's start) has waited for the capture thread to deal
  // with it; none while nothing waits. A service starts out waiting for its first thread.
  std::optional<std::chrono::steady_clock::time_point> waiting_since = std::chrono::steady_clock::now();
};

/** Parked frames filed under tickets, oldest first, with the last ticket issued (the first is 1). */
struct CaptureBytes {
  std::deque<std::pair<std::uint64_t, shell::Bytes>> frames;
  std::uint64_t last_ticket = 0;
};

/** The capture status the settings screen, the tray and the local endpoint show. */
struct CaptureState {
  bool paused = false;
  std::optional<std::uint32_t> paused_for_minutes;
  std::string clipboard_access = "granted";
  bool monitor_stalled = false;
  std::optional<std::uint64_t> last_capture_at;
  std::optional<std::string> current_source_app;
  std::optional<std::string> ignored_reason;
  std::optional<std::string> paused_reason;  // "manual" or "timer" while paused

  /** {paused, pausedForMinutes, clipboardAccess, monitorStalled, lastCaptureAt, currentSourceApp,
   *  ignoredReason, pausedReason}. */
  nlohmann::ordered_json to_json() const;
};

/** {isOwner, pending}: the reply of a claim of capture ownership. */
struct CaptureOwnership {
  bool is_owner = false;
  std::vector<CapturePayload> pending;
  nlohmann::ordered_json to_json() const;
};

}  // namespace vondo::capture
