// Keeps the threads of this process and of its children (the webview's helpers, the language-model
// worker, the HUD helper) off the realtime scheduling policies. In every process whose hard limit on
// realtime CPU time is finite, a thread found under SCHED_FIFO or SCHED_RR is put back on SCHED_OTHER
// and the demotion is logged under "rt-guard". Scans every 150 ms during a watch period and not at all
// between periods: threads turn realtime when processes and windows come up, so a period opens when the
// guard starts (10 s: the web process and its first page come up well within it), when a window is
// presented (5 s: a shown page starts its compositing threads) and after each demotion (5 s); between periods
// the guard thread sleeps until one opens, so an idle program never wakes it.
//
// `Guard` owns the guard thread "vondo-rt-guard", a std::jthread that scans until it is stopped; assembly
// keeps one in the managed state, starts it in the setup phases and stops it at quit (its destructor
// stops and joins it too). `watch_closely_for` may be called from any thread. The scanning functions take
// the /proc root, the scheduler and the watch period as parameters so that tests can run them over a fake
// tree.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vondo::linux_rt_guard {

using Clock = std::chrono::steady_clock;

inline constexpr int kResetOnFork = 0x40000000;
inline constexpr std::size_t kMaxDescendants = 64;
/** The watch period that opens when the guard starts. */
inline constexpr auto kStartWatch = std::chrono::seconds(10);

/** The calls the guard makes into the kernel. */
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  /** sched_getscheduler; nullopt on failure. */
  virtual std::optional<int> policy(pid_t tid) = 0;
  /** sched_setscheduler with priority 0; the error on failure. */
  virtual std::error_code set_policy(pid_t tid, int policy) = 0;
  /** Whether the RLIMIT_RTTIME hard limit of the process is unlimited; nullopt when it cannot be read. */
  virtual std::optional<bool> rttime_unlimited(pid_t pid) = 0;
};

std::unique_ptr<Scheduler> system_scheduler();

/** Until when the guard scans, every 150 ms. Any thread. */
class WatchPeriod {
 public:
  /** Extends the period to at least `duration` from now (waking a waiting guard); never shortens it. */
  void watch_closely_for(Clock::duration duration);
  /** 150 ms within the period; nothing outside it (no scan until the next period opens). */
  std::optional<Clock::duration> next_interval() const;
  /** Blocks until a period is open; false, at once, when a stop is requested. */
  bool wait_until_watched(const std::stop_token& stop);

 private:
  bool open_locked() const { return until_ && Clock::now() < *until_; }

  mutable std::mutex mutex_;
  std::condition_variable_any opened_;
  std::optional<Clock::time_point> until_;
};

/** The guard thread and its watch period. */
class Guard {
 public:
  Guard() = default;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { stop(); }

  /** Starts the guard thread (once), which first watches closely for kStartWatch; without a thread the program still
   * runs. */
  void start();
  /** Ends the guard thread, at once (between scans or between periods), and joins it. */
  void stop();
  void watch_closely_for(Clock::duration duration) { period_.watch_closely_for(duration); }

 private:
  WatchPeriod period_;
  std::mutex thread_mutex_;
  std::jthread thread_;
};

/** Thread ids listed under <proc_root>/<pid>/task, in listing order. */
std::vector<pid_t> thread_ids(const std::string& proc_root, pid_t pid);

/** Descendant process ids (depth-first, at most 64, the process itself not included). */
std::vector<pid_t> descendants(const std::string& proc_root, pid_t pid);

/** Demotes the realtime threads among `tids`, logging each attempt; a demotion opens a 5 s watch period. */
void demote_realtime_threads(const std::string& proc_root, Scheduler& scheduler, pid_t pid,
                             const std::vector<pid_t>& tids, WatchPeriod& period);

}  // namespace vondo::linux_rt_guard
