// The clipboard watcher: a thread, "vondo-clipboard-watch", that subscribes through the XFixes extension
// to ownership changes of the CLIPBOARD selection and counts them. Capture threads wait on the count
// instead of polling; while the watcher is not live they poll.
//
// A `Watcher` is owned by the capture service: its thread is a std::jthread that starts at most once,
// is never restarted, and is stopped and joined by `stop` or the destructor (after the capture threads
// that wait on it have been joined). Every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "shell/result.hpp"

namespace vondo::linux_clipboard_watch {

/** A connection subscribed to the selection events of CLIPBOARD. */
struct Connection;

/** Opens the default display, negotiates XFixes 5.0 and selects the three selection events on the root. */
Result<std::shared_ptr<Connection>> subscribe();

class Watcher {
 public:
  Watcher() = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() { stop(); }

  /**
   * Starts the watcher thread unless it was ever started, and waits at most 2 s for its first report
   * (subscribed or failed). Later calls return at once.
   */
  void start_once();

  /** Ends the watcher thread and joins it; the watcher is not live afterwards and never starts again. */
  void stop();

  /** The count, or none while the watcher is not live. */
  std::optional<std::uint64_t> changes() const;

  /**
   * Blocks while the count equals `last_seen` and the watcher is live, at most `limit`, not past a stop
   * requested through `stop`, and not past a `wake`. Gives whether the watcher is live and the count.
   */
  std::pair<bool, std::uint64_t> wait_for_change(std::uint64_t last_seen, std::chrono::milliseconds limit,
                                                 std::stop_token stop = {});

  /** Ends the current wait_for_change (or the next one, when none is waiting) without a change. */
  void wake();

 private:
  /** Counts selection events until the connection fails or a stop is requested, then marks the watcher not live. */
  void watch(const std::shared_ptr<Connection>& connection, std::stop_token stop);
  void set_not_live();

  mutable std::mutex changes_mutex_;
  std::uint64_t changes_ = 0;
  bool woken_ = false;
  std::atomic<bool> live_{false};
  std::condition_variable_any changed_;

  std::mutex thread_mutex_;
  bool started_ = false;
  std::jthread thread_;
};

}  // namespace vondo::linux_clipboard_watch
