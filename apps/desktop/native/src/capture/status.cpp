// Capture ownership, parked bytes, outcome reports, the capture status and the pause with its file.
#include <glib.h>

#include <fstream>
#include <system_error>

#include "capture.hpp"
#include "diagnostics.hpp"
#include "paths.hpp"
#include "shell/app_dirs.hpp"
#include "shell/application.hpp"
#include "shell/bounded_json.hpp"

namespace vondo::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// current_state compares with a strict greater-than, so a change that has waited exactly 2 s does
// not yet count as stalled.
constexpr auto kStalledAfter = 2s;
constexpr const char* kPauseFile = "capture-pause.json";
constexpr std::string_view kOwnerWindow = "main";
constexpr std::uint64_t kMaxPauseMs = static_cast<std::uint64_t>(kMaxPauseMinutes) * 60'000;

// The end is stored as wall-clock milliseconds, since a steady-clock time means nothing to a later
// run. A pause without an end is written as null, which restore_capture_pause reads back as
// untimed.
void write_pause_file(const fs::path& path, std::optional<std::uint64_t> resume_at_ms) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["paused"] = true;
  body["resumeAtMs"] = resume_at_ms ? nlohmann::ordered_json(*resume_at_ms) : nlohmann::ordered_json(nullptr);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << body.dump();  // failures are ignored: the pause still holds in memory
}

void remove_pause_file(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The order decides: a payload with picture dimensions is "image" even if it also carries files,
// and an empty file list falls through to "html" or "text".
std::string kind_of(const CapturePayload& payload) {
  if (payload.image_dimensions) return "image";
  if (payload.files && !payload.files->empty()) return "file";
  if (payload.html) return "html";
  return "text";
}

}  // namespace

// Appends the payload and evicts from the front, so the newest kMaxPendingPayloads remain. Evicted
// payloads move to a local list, and their frames are released after the pending lock is gone.
// hand_over calls this with the owner lock held, which fixes the lock order as owner, then
// pending.
std::size_t hold_pending_capture(CaptureService& capture, CapturePayload payload) {
  std::vector<CapturePayload> dropped;
  std::size_t held = 0;
  {
    auto pending = capture.pending.lock_or_recover();
    pending->push_back(std::move(payload));
    while (pending->size() > kMaxPendingPayloads) {
      dropped.push_back(std::move(pending->front()));
      pending->erase(pending->begin());
    }
    held = pending->size();
  }
  for (const auto& gone : dropped) {
    // Called only to remove the frame: the ticket goes away with the payload, so no window could
    // ask for these bytes any more.
    if (gone.bytes_ticket) take_capture_bytes(capture, *gone.bytes_ticket);
    diagnostics::debug_line("capture.native.dropped",
                            "kind=" + kind_of(gone) + " reason=no-capture-owner pending=" + std::to_string(held));
  }
  return held;
}

// The owner lock is held until the pending list is taken. hand_over checks the owner and holds a
// payload under the same lock, so a capture is either in the list returned here or emitted to the
// new owner. A repeated claim by the owner succeeds again; another window gets false and an empty
// list.
CaptureOwnership claim_capture_owner(CaptureService& capture, const std::string& window) {
  CaptureOwnership out;
  {
    auto owner = capture.owner.lock_or_recover();
    // Only the main window owns capture; another window never takes it, even before the main one claims.
    if (!*owner && window == kOwnerWindow) *owner = window;
    out.is_owner = *owner && **owner == window;
    if (out.is_owner) {
      auto pending = capture.pending.lock_or_recover();
      out.pending = std::move(*pending);
      // A moved-from vector has no guaranteed content; clearing it makes sure that no payload is
      // delivered twice.
      pending->clear();
    }
    diagnostics::debug_line("capture.owner.claim", "window=" + window +
                                                       " isOwner=" + (out.is_owner ? "true" : "false") +
                                                       " pending=" + std::to_string(out.pending.size()));
  }
  return out;
}

void release_capture_owner(CaptureService& capture, const std::string& window) {
  auto owner = capture.owner.lock_or_recover();
  if (!*owner || **owner != window) return;
  owner->reset();
  diagnostics::debug_line("capture.owner.release", "window=" + window + " reason=page-lost");
}

void request_quit(CaptureService& capture, shell::Application& app) {
  std::optional<std::string> owner = *capture.owner.lock_or_recover();
  // Without an owner the flag is not touched and the program exits at once. With one, the first
  // request sets the flag and goes on to ask the window; a second finds it set and exits without
  // waiting.
  if (!owner || capture.quit_requested.exchange(true)) {
    diagnostics::debug_line("setup", owner ? "quit asked again: quitting now" : "quit: no capture owner, quitting now");
    app.exit(0);
    return;
  }
  diagnostics::debug_line("setup", "quit: waiting for the copies queued in window=" + *owner);
  app.emit_to(*owner, "app://quit-requested", nlohmann::json::object());
  // The owner's answer ends the process first; this one ends it when no answer comes.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>((kQuitQueueWait + kQuitMargin).count()),
      +[](gpointer data) -> gboolean {
        diagnostics::debug_line("setup", "quit: the capture owner did not answer in time, quitting now");
        static_cast<shell::Application*>(data)->exit(0);
        return G_SOURCE_REMOVE;
      },
      &app, nullptr);
}

// A ticket works once: the frame is moved out and its entry erased. A ticket already used, or
// whose frame was pushed out by newer ones, gives empty bytes.
shell::Bytes take_capture_bytes(CaptureService& capture, std::uint64_t ticket) {
  auto parked = capture.bytes.lock_or_recover();
  for (auto it = parked->frames.begin(); it != parked->frames.end(); ++it) {
    if (it->first == ticket) {
      shell::Bytes frame = std::move(it->second);
      parked->frames.erase(it);
      return frame;
    }
  }
  return {};
}

CaptureState current_state(CaptureService& capture) { return current_state(capture, std::chrono::steady_clock::now()); }

// Holds the pause and health locks together, so both halves of the status belong to one moment. It
// only reads: a timed pause whose end has passed still shows as paused, with 0 minutes, until
// is_paused clears it.
CaptureState current_state(CaptureService& capture, Instant now) {
  CaptureState out;
  auto pause = capture.pause.lock_or_recover();
  auto health = capture.health.lock_or_recover();
  out.paused = pause->paused;
  if (pause->paused && pause->resume_at) {
    const auto left =
        *pause->resume_at > now ? std::chrono::duration_cast<std::chrono::seconds>(*pause->resume_at - now).count() : 0;
    // Rounds up to whole minutes: 61 s gives (61 + 59) / 60 = 2, 60 s gives 1 and 0 s stays 0.
    // Fractions of a second were already cut off above.
    const auto minutes = (static_cast<std::uint64_t>(left) + 59) / 60;
    out.paused_for_minutes = static_cast<std::uint32_t>(std::min<std::uint64_t>(minutes, UINT32_MAX));
  }
  out.clipboard_access = health->clipboard_access;
  out.monitor_stalled = !pause->paused && health->waiting_since && now - *health->waiting_since > kStalledAfter;
  out.last_capture_at = health->last_capture_at;
  out.current_source_app = health->current_source_app;
  out.ignored_reason = health->ignored_reason;
  if (pause->paused) out.paused_reason = pause->resume_at ? "timer" : "manual";
  return out;
}

CaptureState report_capture_outcome(const Host& host, std::optional<std::string> source_app,
                                    std::optional<std::string> ignored_reason) {
  diagnostics::debug_line("capture.outcome", std::string("status=") + (ignored_reason ? "ignored" : "stored") +
                                                 " sourceAppKnown=" + (source_app ? "true" : "false"));
  {
    auto health = host.capture->health.lock_or_recover();
    // Only a stored capture moves the time; an ignored one leaves the earlier time standing. The
    // source app and the reason are replaced either way, so a stored capture clears an older
    // reason.
    if (!ignored_reason) {
      const std::uint64_t now = now_ms();
      health->last_capture_at = now > 0 ? std::optional<std::uint64_t>(now) : std::nullopt;
    }
    health->current_source_app = std::move(source_app);
    health->ignored_reason = std::move(ignored_reason);
  }
  // current_state takes the health lock itself, so the block above has to release it first.
  CaptureState out = current_state(*host.capture);
  if (host.emit) host.emit(std::nullopt, "capture://changed", out.to_json());
  return out;
}

CaptureState restart_clipboard_monitor(const Host& host) {
  start_monitor(host);
  CaptureState out = current_state(*host.capture);
  if (host.emit) host.emit(std::nullopt, "capture://changed", out.to_json());
  return out;
}

void log_capture_debug(const std::string& event, const nlohmann::json& fields) {
  diagnostics::debug_line("ts",
                          event + " fields=" + fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number;
// report_capture_outcome turns that 0 into an absent time.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<fs::path> capture_pause_path() {
  auto dir = shell::app_config_dir();
  if (!dir.ok()) return std::nullopt;
  return *dir / kPauseFile;
}

void apply_capture_pause(const Host& host, bool paused, std::optional<std::uint32_t> minutes) {
  // The local endpoint passes any 32-bit count of minutes through; 100 years is as long as a pause gets.
  if (minutes) minutes = std::min(*minutes, kMaxPauseMinutes);
  const bool timed = paused && minutes.has_value();
  {
    auto pause = host.capture->pause.lock_or_recover();
    pause->paused = paused;
    // The running pause uses the steady clock, so changing the system time neither shortens nor
    // extends it. With 0 minutes the deadline is already reached, and the next is_paused ends the
    // pause.
    pause->resume_at = timed ? std::optional<Instant>(std::chrono::steady_clock::now() + std::chrono::minutes(*minutes))
                             : std::nullopt;
  }
  if (auto path = capture_pause_path()) {
    if (paused) {
      // The minutes are widened before multiplying: from 71,583 minutes on, the milliseconds no
      // longer fit in 32 bits.
      write_pause_file(
          *path, timed ? std::optional<std::uint64_t>(now_ms() + std::uint64_t{*minutes} * 60'000) : std::nullopt);
    } else {
      remove_pause_file(*path);
    }
  }
  if (host.refresh_tray_icon) host.refresh_tray_icon();
  // The capture thread records what was copied during the pause now, not at the next change.
  if (!paused) host.capture->watcher.wake();
}

void restore_capture_pause(CaptureService& capture) {
  restore_capture_pause(capture, std::chrono::steady_clock::now(), now_ms());
}

// Both times must be taken at the same moment, because the remaining wall-clock time is added to
// the steady one. With resumeAtMs 1,000,000 and now_epoch_ms 400,000, the deadline is now plus
// 600,000 ms, or 10 minutes.
void restore_capture_pause(CaptureService& capture, Instant now, std::uint64_t now_epoch_ms) {
  auto path = capture_pause_path();
  if (!path) return;
  const auto text = paths::read_text_file(*path);
  if (!text) return;
  auto parsed = shell::parse_bounded_json(*text);
  const nlohmann::json body = parsed.ok() ? std::move(*parsed) : nlohmann::json();  // not JSON: not paused
  const bool paused =
      body.is_object() && body.contains("paused") && body["paused"].is_boolean() && body["paused"].get<bool>();
  if (!paused) {
    remove_pause_file(*path);
    return;
  }
  const auto resume = body.find("resumeAtMs");
  // A missing, null, negative or fractional time leaves the pause untimed, so it lasts until
  // someone resumes it.
  const bool timed = resume != body.end() && (resume->is_number_unsigned() ||
                                              (resume->is_number_integer() && resume->get<std::int64_t>() >= 0));
  std::optional<Instant> deadline;
  if (timed) {
    const std::uint64_t resume_at_ms = resume->get<std::uint64_t>();
    // Besides ending an expired pause, this check keeps the unsigned subtraction below from
    // wrapping.
    if (now_epoch_ms >= resume_at_ms) {
      remove_pause_file(*path);  // the pause ended while the program was not running
      return;
    }
    // A hand-edited time far in the future is held to the longest pause.
    deadline = now + std::chrono::milliseconds(std::min(resume_at_ms - now_epoch_ms, kMaxPauseMs));
  }
  auto pause = capture.pause.lock_or_recover();
  pause->paused = true;
  pause->resume_at = deadline;
}

}  // namespace vondo::capture
