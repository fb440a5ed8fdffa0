// The tray's recent clips: a reload asked for after every write, merged over 250 ms into one query of the
// nine newest clips the tray may show, run off the event-loop thread. The rows keep labels and ids only; a
// chosen clip's text is read then, so nine long clips never sit in memory for the menu.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "tray.hpp"

namespace vondo::tray {

std::string iso_utc(std::chrono::system_clock::time_point at) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const auto seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
  return text;
}

RecentsQuery library_recents_query(const storage::RequestSender& reader) {
  return [reader](const std::string& now) -> Result<std::vector<nlohmann::json>> {
    return storage::select(reader, nullptr, kRecentClipsQuery, {now});
  };
}

void load_tray_recents(TrayState& tray, const RecentsQuery& query) {
  const bool awake = tray.reloads.sleep_for(kRecentsDelay);
  tray.recents_pending.store(false, std::memory_order_release);
  if (!awake) return;  // the tray is going away
  auto rows = query(iso_utc(std::chrono::system_clock::now()));
  if (!rows.ok()) return;  // the rows keep what they showed
  apply_recent_rows(tray, *rows);
}

Status write_recent_clip(const storage::RequestSender& reader, const std::string& id,
                         const std::function<Status(const TrayRecentClip&)>& write) {
  auto rows = storage::select(reader, nullptr, kRecentClipQuery, {id, iso_utc(std::chrono::system_clock::now())});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return Error{"the recent clip is no longer in the library"};
  return write(tray_recent_clip(rows->front()));
}

void refresh_native_tray_recents(TrayState& tray) {
  if (!tray.recents_query || tray.recents_pending.exchange(true)) return;
  RecentsQuery query = tray.recents_query;
  // The runner joins the thread before `tray` goes; refused (stopping, or no thread): the next write asks
  // again.
  if (!tray.reloads.post([&tray, query = std::move(query)] { load_tray_recents(tray, query); }).ok()) {
    tray.recents_pending.store(false);
  }
}

}  // namespace vondo::tray
