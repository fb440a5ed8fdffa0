/*
 * Counts changes of the clipboard's owner on a background thread, so that other threads can sleep
 * until something was copied. start_once launches the thread, which subscribes on its own X
 * connection, reports back and stays in watch until a stop or a lost connection. The count, the
 * live flag and the wake flag change under changes_mutex_ or are atomic, and waiters are notified
 * afterwards. thread_mutex_ separately guards the single start and the hand-over of the thread to
 * stop.
 */
#include "linux_clipboard_watch.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "clipboard/x11.hpp"
#include "diagnostics.hpp"

namespace vondo::linux_clipboard_watch {
namespace {

constexpr auto kFirstReportWait = std::chrono::seconds(2);
constexpr unsigned long kSelectionEvents =
    XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask;
constexpr const char* kTag = "clipboard-watch";
constexpr const char* kThreadName = "vondo-clipboard-watch";

}  // namespace

struct Connection {
  clipboard::x11::DisplayPtr display;
  int event_base = 0;
};

Result<std::shared_ptr<Connection>> subscribe() {
  auto display = clipboard::x11::open_display();
  if (!display.ok()) return display.error();
  Display* d = display->get();
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) return fail("the X server has no XFixes extension");
  // These are passed in as the version wanted and come back as the one the server offers;
  // selection events exist from version 1 on.
  int major = 5, minor = 0;
  if (!XFixesQueryVersion(d, &major, &minor) || major < 1) return fail("XFixes version negotiation failed");
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard, kSelectionEvents);
  // Xlib buffers requests, so without the flush the subscription might not reach the server before
  // the thread starts to wait.
  XFlush(d);
  return std::make_shared<Connection>(Connection{std::move(display.value()), event_base});
}

void Watcher::watch(const std::shared_ptr<Connection>& connection, std::stop_token stop) {
  namespace x11 = clipboard::x11;
  Display* d = connection->display.get();
  for (;;) {
    // A day-long wait is an "until something happens"; the connection's own failure ends it early.
    auto waited = x11::wait_for_events(d, x11::Clock::now() + std::chrono::hours(24), stop);
    if (waited == x11::Wait::Lost || waited == x11::Wait::Stopped) break;
    if (waited == x11::Wait::Timeout) continue;
    XEvent event;
    XNextEvent(d, &event);
    // Checked before the event is looked at, since a lost connection may leave it unfilled.
    if (x11::connection_lost(d)) break;
    // Extension events are numbered from a base the server assigns.
    if (event.type == connection->event_base + XFixesSelectionNotify) {
      {
        std::lock_guard<std::mutex> lock(changes_mutex_);
        ++changes_;
      }
      changed_.notify_all();
    }
  }
  if (x11::connection_lost(d)) {
    diagnostics::debug_line(kTag, "stopped: the X11 connection was lost");
    (void)connection->display.release();  // a broken connection is only let go
  }
  set_not_live();
}

void Watcher::set_not_live() {
  {
    // The flag is atomic, yet it changes under the mutex: otherwise a waiter that had just tested
    // it and was about to sleep would miss the notification.
    std::lock_guard<std::mutex> lock(changes_mutex_);
    live_.store(false);
  }
  changed_.notify_all();
}

std::pair<bool, std::uint64_t> Watcher::wait_for_change(std::uint64_t last_seen, std::chrono::milliseconds limit,
                                                        std::stop_token stop) {
  std::unique_lock<std::mutex> lock(changes_mutex_);
  changed_.wait_for(lock, stop, limit, [this, last_seen] { return changes_ != last_seen || !live_.load() || woken_; });
  // A wake that came while nobody waited is still set here, ends this wait at once and is used up.
  woken_ = false;
  return {live_.load(), changes_};
}

void Watcher::wake() {
  {
    std::lock_guard<std::mutex> lock(changes_mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

std::optional<std::uint64_t> Watcher::changes() const {
  if (!live_.load()) return std::nullopt;
  std::lock_guard<std::mutex> lock(changes_mutex_);
  return changes_;
}

void Watcher::start_once() {
  std::future<void> reported;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (started_) return;
    started_ = true;
    auto report = std::make_shared<std::promise<void>>();
    reported = report->get_future();
    thread_ = std::jthread([this, report](std::stop_token stop) {
      // Linux keeps 15 bytes of a thread's name: "vondo-clipboard-watch" shows as "vondo-clipboard".
      pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
      auto subscribed = subscribe();
      if (!subscribed.ok()) {
        diagnostics::debug_line(kTag, "not watching: " + subscribed.message());
        report->set_value();
        return;
      }
      // Set before the report, so a caller returning from start_once already sees the watcher
      // live.
      live_.store(true);
      report->set_value();
      watch(subscribed.value(), stop);
    });
  }
  // Waited for outside thread_mutex_, so a slow X server does not hold up stop.
  reported.wait_for(kFirstReportWait);
}

void Watcher::stop() {
  std::jthread thread;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    started_ = true;  // never again
    // Moved out under the lock and joined without it.
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  thread.request_stop();
  thread.join();
  set_not_live();
}

}  // namespace vondo::linux_clipboard_watch
