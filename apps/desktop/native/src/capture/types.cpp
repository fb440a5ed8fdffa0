/*
 * Turns the capture status and the reply of a claim into JSON whose members keep the order of
 * assignment, so moving a line changes the output.
 */
#include "capture/types.hpp"

namespace vondo::capture {
namespace {

using ojson = nlohmann::ordered_json;

// Only an absent value becomes null; a present zero is written as 0.
template <typename T>
ojson or_null(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

}  // namespace

ojson CaptureState::to_json() const {
  ojson out = ojson::object();
  out["paused"] = paused;
  out["pausedForMinutes"] = or_null(paused_for_minutes);
  out["clipboardAccess"] = clipboard_access;
  out["monitorStalled"] = monitor_stalled;
  out["lastCaptureAt"] = or_null(last_capture_at);
  out["currentSourceApp"] = or_null(current_source_app);
  out["ignoredReason"] = or_null(ignored_reason);
  out["pausedReason"] = or_null(paused_reason);
  return out;
}

ojson CaptureOwnership::to_json() const {
  ojson out = ojson::object();
  out["isOwner"] = is_owner;
  // Assigned before the loop so that an empty list still appears as [].
  out["pending"] = ojson::array();
  for (const auto& payload : pending) out["pending"].push_back(payload.to_json());
  return out;
}

}  // namespace vondo::capture
