// The capture thread: waits for a clipboard change (or polls), reads a snapshot, filters repeats and the
// program's own writes, parks the bytes and hands the payload to the capture owner.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "capture.hpp"
#include "clipboard/x11.hpp"
#include "diagnostics.hpp"

namespace vondo::capture {
namespace {

using namespace std::chrono_literals;

// Between changes the thread sleeps: a day-long wait is an "until something happens".
constexpr auto kIdleWait = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24));
constexpr auto kPoll = 400ms;
constexpr auto kPollOnBattery = 800ms;

/** One buffer of a frame: its 32-bit big-endian length, then its bytes; an absent buffer is a length of 0. */
void append_buffer(shell::Bytes& frame, const std::uint8_t* data, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), data, data + size);
}

void append_buffer(shell::Bytes& frame, const std::optional<shell::Bytes>& buffer) {
  if (buffer) {
    append_buffer(frame, buffer->data(), buffer->size());
  } else {
    append_buffer(frame, nullptr, 0);
  }
}

void append_buffer(shell::Bytes& frame, const std::optional<std::string>& text) {
  if (text) {
    append_buffer(frame, reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  } else {
    append_buffer(frame, nullptr, 0);
  }
}

/** A text or rich text too long for the event: it travels in the frame as UTF-8 bytes instead. */
bool travels_in_frame(const std::optional<std::string>& text) { return text && text->size() > kInlineTextBytes; }

std::string kind_label(const CapturePayload& payload) {
  if (payload.image_dimensions) return "image";
  if (payload.files && !payload.files->empty()) return "file";
  if (payload.html) return "html";
  return "text";
}

Result<std::unique_ptr<clipboard::SnapshotSource>> open_x11_clipboard(std::stop_token stop) {
  auto opened = clipboard::X11Clipboard::open(std::move(stop));
  if (!opened.ok()) return opened.error();
  return std::unique_ptr<clipboard::SnapshotSource>(std::move(opened.value()));
}

/** Sleeps for `duration`; false, at once, when a stop is requested. */
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

/**
 * How long the capture thread waits for the next change. After passing a change over during a timed pause,
 * until the pause ends, so that the content copied during it is recorded then; otherwise until a change (a
 * resumed pause wakes the thread itself).
 */
std::chrono::milliseconds next_wait(CaptureService& capture, bool paused_before) {
  if (!paused_before) return kIdleWait;
  auto pause = capture.pause.lock_or_recover();
  if (!pause->paused || !pause->resume_at) return kIdleWait;
  const auto left = *pause->resume_at - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0ms;
  return std::min(kIdleWait, std::chrono::ceil<std::chrono::milliseconds>(left));
}

/** Something waits for the capture thread from now on (unless something waited already). */
void start_waiting(CaptureService& capture) {
  auto health = capture.health.lock_or_recover();
  if (!health->waiting_since) health->waiting_since = std::chrono::steady_clock::now();
}

void stop_waiting(CaptureService& capture) { capture.health.lock_or_recover()->waiting_since.reset(); }

std::uint64_t epoch_ms(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

shell::Bytes capture_frame(const CapturePayload& payload, const FramedTexts& texts) {
  std::size_t size = 5 * 4;
  for (const auto* buffer : {&payload.image_bytes, &payload.thumbnail_128, &payload.thumbnail_512})
    size += *buffer ? (*buffer)->size() : 0;
  for (const auto* text : {&texts.text, &texts.html}) size += *text ? (*text)->size() : 0;
  shell::Bytes frame;
  frame.reserve(size);
  append_buffer(frame, payload.image_bytes);
  append_buffer(frame, payload.thumbnail_128);
  append_buffer(frame, payload.thumbnail_512);
  if (texts.text || texts.html) {
    append_buffer(frame, texts.text);
    append_buffer(frame, texts.html);
  }
  return frame;
}

void park_capture_bytes(CaptureService& capture, CapturePayload& payload) {
  FramedTexts texts;
  if (travels_in_frame(payload.text)) texts.text = std::exchange(payload.text, std::nullopt);
  if (travels_in_frame(payload.html)) texts.html = std::exchange(payload.html, std::nullopt);
  if (!payload.image_bytes && !payload.thumbnail_128 && !payload.thumbnail_512 && !texts.text && !texts.html) return;
  shell::Bytes frame = capture_frame(payload, texts);
  payload.image_bytes.reset();
  payload.thumbnail_128.reset();
  payload.thumbnail_512.reset();
  auto parked = capture.bytes.lock_or_recover();
  const std::uint64_t ticket = ++parked->last_ticket;
  parked->frames.emplace_back(ticket, std::move(frame));
  while (parked->frames.size() > kMaxParkedFrames) parked->frames.pop_front();
  payload.bytes_ticket = ticket;
}

void hand_over(const Host& host, CapturePayload payload, const std::optional<ReadTimes>& times) {
  CaptureService& capture = *host.capture;
  const std::string picture_bytes =
      payload.image_bytes ? "Some(" + std::to_string(payload.image_bytes->size()) + ")" : std::string("None");
  const std::string kind = kind_label(payload);  // before the texts may move into the frame
  park_capture_bytes(capture, payload);
  std::optional<std::string> owner;
  std::size_t held = 0;
  {
    auto owner_lock = capture.owner.lock_or_recover();
    owner = *owner_lock;
    if (!owner) {
      // Still under the owner lock, as a claim takes the list: nothing is held after an owner took it.
      held = hold_pending_capture(capture, payload);
    }
  }
  if (owner) {
    if (host.emit) host.emit(*owner, "clipboard://changed", payload.to_json());
    if (!times) return;
    // When each step of this capture happened, beside the window's own capture steps in the log.
    nlohmann::json fields = {{"kind", kind},
                             {"readAtMs", epoch_ms(times->read_at)},
                             {"readDoneAtMs", epoch_ms(times->read_done_at)},
                             {"handedAtMs", epoch_ms(std::chrono::system_clock::now())}};
    if (times->changed_at) fields["changedAtMs"] = epoch_ms(*times->changed_at);
    log_capture_debug("capture.native.handover", fields);
    return;
  }
  diagnostics::debug_line("capture.native.buffer",
                          "kind=" + kind + " bytes=" + picture_bytes + " dimensions=" +
                              (payload.image_dimensions ? "Some(\"" + *payload.image_dimensions + "\")" : "None") +
                              " pending=" + std::to_string(held));
}

CaptureLoop::CaptureLoop(Host host, std::uint64_t generation) : host_(std::move(host)), generation_(generation) {}

CaptureLoop::Pass CaptureLoop::read_once(clipboard::SnapshotSource& source, bool paused_before) {
  CaptureService& capture = *host_.capture;
  clipboard::ClipboardState& written = *host_.clipboard;
  const std::string last = *capture.last_signature.lock_or_recover();
  ReadTimes times{std::exchange(changed_at_, std::nullopt), std::chrono::system_clock::now(), {}};
  auto outcome = clipboard::read_clipboard_snapshot(source, previous_pixel_hash_, last, host_.foreground_app);
  times.read_done_at = std::chrono::system_clock::now();
  if (std::holds_alternative<clipboard::Unchanged>(outcome)) return Pass::Unchanged;
  if (std::holds_alternative<clipboard::SamePicture>(outcome)) {
    clipboard::take_self_write(written, last);
    return Pass::SamePicture;
  }
  if (auto* secret = std::get_if<clipboard::MarkedSecret>(&outcome)) {
    previous_pixel_hash_.reset();
    if (secret->signature == last) return Pass::Repeated;
    *capture.last_signature.lock_or_recover() = secret->signature;
    if (paused_before) return Pass::DroppedAfterPause;
    diagnostics::debug_line("capture", "refused: the clipboard owner marked the content as a secret");
    report_capture_outcome(host_, std::move(secret->source_app), "known-secret-app");
    return Pass::RefusedSecret;
  }
  auto& captured = std::get<clipboard::Captured>(outcome);
  previous_pixel_hash_ = captured.payload.pixel_hash;
  if (captured.signature == last) return Pass::Repeated;
  *capture.last_signature.lock_or_recover() = captured.signature;
  // Content copied during a pause is recorded as seen but never captured.
  if (paused_before) return Pass::DroppedAfterPause;
  if (clipboard::take_self_write(written, captured.signature)) return Pass::DroppedSelfWrite;
  hand_over(host_, std::move(captured.payload), times);
  return Pass::HandedOver;
}

void CaptureLoop::run(std::stop_token stop) {
  CaptureService& capture = *host_.capture;
  linux_clipboard_watch::Watcher& watch = capture.watcher;
  auto opened = host_.open_clipboard ? host_.open_clipboard() : open_x11_clipboard(stop);
  if (!opened.ok()) {
    capture.health.lock_or_recover()->clipboard_access = "revoked";
    return;
  }
  {
    auto health = capture.health.lock_or_recover();
    health->clipboard_access = "granted";
    health->waiting_since = std::chrono::steady_clock::now();  // until the first pass is done
  }
  clipboard::SnapshotSource& clipboard = *opened.value();

  watch.start_once();
  std::optional<std::uint64_t> counter = watch.changes();
  bool live = counter.has_value();
  std::uint64_t last_count = counter.value_or(0);
  bool paused_before = false;

  // While the watcher is live, the thread wakes only for a change, the end of a pause, or a stop: an idle
  // program never runs it. Without the watcher it polls.
  bool first_pass = true;  // reads what is on the clipboard at start without waiting for a change
  for (;;) {
    bool read_now = false;
    if (std::exchange(first_pass, false)) {
      read_now = true;
    } else if (live) {
      auto [still_live, count] = watch.wait_for_change(last_count, next_wait(capture, paused_before), stop);
      if (still_live && count != last_count) {
        // The new owner answers the conversion requests once it reads its events: asked at once, the
        // request simply waits in its queue, so no pause is needed before reading.
        start_waiting(capture);
        changed_at_ = std::chrono::system_clock::now();
        last_count = count;
        read_now = true;
      } else if (still_live) {
        read_now = paused_before;
      } else {
        live = false;
        read_now = true;
      }
    } else if (auto now_live = watch.changes()) {
      live = true;
      last_count = *now_live;
      read_now = true;
    } else {
      const bool battery = host_.on_battery && host_.on_battery();
      if (!sleep_unless_stopped(stop, battery ? kPollOnBattery : kPoll)) return;
      read_now = true;
    }

    if (stop.stop_requested() || capture.monitor_generation.load() != generation_) return;
    const bool paused = capture.is_paused();
    if (host_.refresh_tray_icon) host_.refresh_tray_icon();
    if (paused) {
      if (read_now) diagnostics::debug_line("capture", "paused: passing over what was copied");
      paused_before = true;
      if (live) capture.handled_changes.store(last_count);
      stop_waiting(capture);
      continue;
    }
    if (read_now) {
      start_waiting(capture);
      read_once(clipboard, paused_before);
    }
    if (live) capture.handled_changes.store(last_count);
    stop_waiting(capture);
    paused_before = false;
  }
}

void start_monitor(const Host& host) { host.capture->start_monitor(host); }

CaptureService::CaptureService() = default;

CaptureService::~CaptureService() { stop_monitor(); }

bool CaptureService::is_paused() { return is_paused(std::chrono::steady_clock::now()); }

bool CaptureService::is_paused(Instant now) {
  auto lock = pause.lock();
  if (!lock.ok()) throw std::runtime_error(lock.message());  // a half-updated pause is not guessed at
  auto& held = *lock.value();
  if (held.paused && held.resume_at && now >= *held.resume_at) {
    held.paused = false;
    held.resume_at.reset();
  }
  return held.paused;
}

void CaptureService::start_monitor(const Host& host) {
  clipboard::x11::install_error_handlers();
  const std::uint64_t generation = monitor_generation.fetch_add(1) + 1;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([host, generation, ended](std::stop_token stop) {
    CaptureLoop loop(host, generation);
    try {
      loop.run(stop);
    } catch (const std::exception& error) {
      // A poisoned pause lock cannot be read safely: this capture thread stops, and the next change waits
      // for nothing (the status says the monitor stalled).
      diagnostics::debug_line("capture", std::string("capture thread stopped: ") + error.what());
      start_waiting(*host.capture);
    }
    ended->store(true);
  });
  std::vector<MonitorThread> finished;
  {
    std::lock_guard<std::mutex> lock(monitor_mutex_);
    for (auto& older : monitor_threads_) older.thread.request_stop();
    // Threads that have ended are joined below, outside the lock; the others at a later start or stop.
    auto first_ended = std::stable_partition(monitor_threads_.begin(), monitor_threads_.end(),
                                             [](const MonitorThread& older) { return !older.ended->load(); });
    std::move(first_ended, monitor_threads_.end(), std::back_inserter(finished));
    monitor_threads_.erase(first_ended, monitor_threads_.end());
    monitor_threads_.push_back(MonitorThread{std::move(thread), std::move(ended)});
  }
}

void CaptureService::stop_monitor() {
  std::vector<MonitorThread> threads;
  {
    std::lock_guard<std::mutex> lock(monitor_mutex_);
    threads.swap(monitor_threads_);
  }
  for (auto& thread : threads) thread.thread.request_stop();
  threads.clear();  // joins each
}

std::size_t CaptureService::running_monitors() {
  std::lock_guard<std::mutex> lock(monitor_mutex_);
  return static_cast<std::size_t>(std::count_if(monitor_threads_.begin(), monitor_threads_.end(),
                                                [](const MonitorThread& thread) { return !thread.ended->load(); }));
}

void shut_down(CaptureService& capture) {
  capture.stop_monitor();
  capture.watcher.stop();
}

}  // namespace vondo::capture
