#include "linux_clipboard_watch.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <stop_token>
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

std::mutex CHANGES_MUTEX;
std::uint64_t CHANGES = 0;
std::atomic<bool> LIVE{false};

/** Never destroyed: a capture thread of a process that ends without `stop` may still wait on it. */
std::condition_variable_any& changed() {
  static auto* condition = new std::condition_variable_any;
  return *condition;
}

std::mutex THREAD_MUTEX;
bool STARTED = false;
std::jthread* THREAD = nullptr;  // from the start until `stop` joins it

void set_not_live() {
  {
    std::lock_guard<std::mutex> lock(CHANGES_MUTEX);
    LIVE.store(false);
  }
  changed().notify_all();
}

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
  int major = 5, minor = 0;
  if (!XFixesQueryVersion(d, &major, &minor) || major < 1) return fail("XFixes version negotiation failed");
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard, kSelectionEvents);
  XFlush(d);
  return std::make_shared<Connection>(Connection{std::move(display.value()), event_base});
}

void watch(std::shared_ptr<Connection> connection, std::stop_token stop) {
  namespace x11 = clipboard::x11;
  Display* d = connection->display.get();
  for (;;) {
    // A day-long wait is an "until something happens"; the connection's own failure ends it early.
    auto waited = x11::wait_for_events(d, x11::Clock::now() + std::chrono::hours(24), stop);
    if (waited == x11::Wait::Lost || waited == x11::Wait::Stopped) break;
    if (waited == x11::Wait::Timeout) continue;
    XEvent event;
    XNextEvent(d, &event);
    if (x11::connection_lost(d)) break;
    if (event.type == connection->event_base + XFixesSelectionNotify) {
      {
        std::lock_guard<std::mutex> lock(CHANGES_MUTEX);
        ++CHANGES;
      }
      changed().notify_all();
    }
  }
  if (x11::connection_lost(d)) {
    diagnostics::debug_line(kTag, "stopped: the X11 connection was lost");
    (void)connection->display.release();  // a broken connection is only let go
  }
  set_not_live();
}

std::pair<bool, std::uint64_t> wait_for_change(std::uint64_t last_seen, std::chrono::milliseconds limit,
                                               std::stop_token stop) {
  std::unique_lock<std::mutex> lock(CHANGES_MUTEX);
  changed().wait_for(lock, stop, limit, [last_seen] { return CHANGES != last_seen || !LIVE.load(); });
  return {LIVE.load(), CHANGES};
}

std::optional<std::uint64_t> changes() {
  if (!LIVE.load()) return std::nullopt;
  std::lock_guard<std::mutex> lock(CHANGES_MUTEX);
  return CHANGES;
}

void start_once() {
  std::future<void> reported;
  {
    std::lock_guard<std::mutex> lock(THREAD_MUTEX);
    if (STARTED) return;
    STARTED = true;
    auto report = std::make_shared<std::promise<void>>();
    reported = report->get_future();
    THREAD = new std::jthread([report](std::stop_token stop) {
      // Linux keeps 15 bytes of a thread's name: "vondo-clipboard-watch" shows as "vondo-clipboard".
      pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
      auto subscribed = subscribe();
      if (!subscribed.ok()) {
        diagnostics::debug_line(kTag, "not watching: " + subscribed.message());
        report->set_value();
        return;
      }
      LIVE.store(true);
      report->set_value();
      watch(std::move(subscribed.value()), stop);
    });
  }
  reported.wait_for(kFirstReportWait);
}

void stop() {
  std::jthread* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(THREAD_MUTEX);
    STARTED = true;  // never again
    thread = std::exchange(THREAD, nullptr);
  }
  if (!thread) return;
  thread->request_stop();
  thread->join();
  delete thread;
  set_not_live();
}

}  // namespace vondo::linux_clipboard_watch
