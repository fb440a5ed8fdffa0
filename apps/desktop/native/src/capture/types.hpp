// The records of clipboard capture that live in AppState and cross to the windows: the captured item
// (`CapturePayload`), the capture health, the parked byte frames and the capture status (`CaptureState`).
//
// Plain values; no locking of their own (AppState puts each behind its lock). Serialisers write the keys
// in the order the windows and the local endpoint know, absent values as null.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/ipc.hpp"

namespace vondo::capture {

/** One captured clipboard item. The three byte buffers travel with it until it is handed over. */
struct CapturePayload {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<std::string> image_dimensions;  // "WxH"
  std::optional<std::string> pixel_hash;
  std::optional<std::string> perceptual_hash;
  std::optional<std::uint64_t> bytes_ticket;
  std::optional<std::vector<std::string>> files;
  std::string mime;
  std::optional<std::string> source_app;
  std::optional<std::string> source_app_name;  // always none on Linux
  bool concealed = false;                      // always false on Linux
  bool transient = false;                      // always false on Linux

  // Never serialised: parked under a ticket before the payload leaves the capture thread.
  std::optional<shell::Bytes> image_bytes;
  std::optional<shell::Bytes> thumbnail_128;
  std::optional<shell::Bytes> thumbnail_512;

  /** {text, html, imageDimensions, pixelHash, perceptualHash, bytesTicket, files, mime, sourceApp,
   *  sourceAppName, concealed, transient}. */
  nlohmann::ordered_json to_json() const;
};

struct CaptureHealth {
  std::optional<std::uint64_t> last_capture_at;  // ms since the Unix epoch of the last stored capture
  std::string clipboard_access = "granted";      // "granted" or "revoked"
  std::optional<std::string> current_source_app;
  std::optional<std::string> ignored_reason;
  std::chrono::steady_clock::time_point heartbeat = std::chrono::steady_clock::now();  // the capture thread's last pass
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
