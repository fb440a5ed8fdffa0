/*
 * Polls the scheduling policies of this process and its descendants through a /proc tree and
 * resets realtime ones. The guard thread loops: it asks the watch period for an interval, sleeps,
 * refreshes its lists of processes and threads when they are old enough, then hands each process's
 * thread ids to the demotion step. That step reopens the same watch period, so one find keeps the
 * loop scanning. The period, behind its own mutex, is what the guard thread shares with other
 * threads; the cached lists are local to the loop.
 */
#include "linux_rt_guard.hpp"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "diagnostics.hpp"

namespace vondo::linux_rt_guard {
namespace {

// The whole text must be a number from 0 to 0x7fffffff: "12a" fails because parsing stops before
// the end, and "-1" parses but fails the range check. The plus sign is stripped by hand because
// from_chars does not accept one.
std::optional<pid_t> parse_id(const std::string& text, bool allow_plus) {
  std::string_view view = text;
  if (allow_plus && !view.empty() && view.front() == '+') view.remove_prefix(1);
  if (view.empty()) return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  if (value < 0 || value > 0x7fffffffLL) return std::nullopt;
  return static_cast<pid_t>(value);
}

std::optional<std::vector<std::string>> list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

class SystemScheduler final : public Scheduler {
 public:
  std::optional<int> policy(pid_t tid) override {
    int result = ::sched_getscheduler(tid);
    if (result < 0) return std::nullopt;
    return result;
  }
  std::error_code set_policy(pid_t tid, int policy) override {
    sched_param param{};
    param.sched_priority = 0;
    if (::sched_setscheduler(tid, policy, &param) != 0) return {errno, std::generic_category()};
    return {};
  }
  std::optional<bool> rttime_unlimited(pid_t pid) override {
    rlimit limit{};
    if (::prlimit(pid, RLIMIT_RTTIME, nullptr, &limit) != 0) return std::nullopt;
    return limit.rlim_max == RLIM_INFINITY;
  }
};

/** Waits `duration`; false, at once, when a stop is requested. */
bool sleep_unless_stopped(const std::stop_token& stop, Clock::duration duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate is constantly false, so a spurious wake-up cannot cut the sleep short; the
  // timeout or a stop request ends it.
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void guard_thread(const std::stop_token& stop, WatchPeriod& period) {
  const pid_t self = ::getpid();
  const std::string proc = "/proc";
  auto scheduler = system_scheduler();
  // Must come before the loop: with no period open, the first pass would block instead of
  // scanning.
  period.watch_closely_for(kStartWatch);
  std::vector<pid_t> processes;
  std::optional<Clock::time_point> processes_at;
  std::map<pid_t, std::vector<pid_t>> thread_cache;
  std::optional<Clock::time_point> rescanned_at;
  while (!stop.stop_requested()) {
    const auto interval = period.next_interval();
    if (!interval) {
      if (!period.wait_until_watched(stop)) break;
      continue;
    }
    if (!sleep_unless_stopped(stop, *interval)) break;
    const auto now = Clock::now();
    if (!processes_at || now - *processes_at >= std::chrono::seconds(10)) {
      processes = descendants(proc, self);
      processes_at = now;
      // Drops the ids of processes that have left the list, so a reused pid does not inherit old
      // threads.
      thread_cache.clear();
    }
    // Thread ids are re-read at most once a second. With 150 ms sleeps that is about every seventh
    // pass (7 x 150 = 1050 ms); the passes between check cached ids.
    const bool rescan = !rescanned_at || now - *rescanned_at >= std::chrono::seconds(1);
    if (rescan) rescanned_at = now;
    std::vector<pid_t> visit = {self};
    visit.insert(visit.end(), processes.begin(), processes.end());
    for (pid_t pid : visit) {
      auto unlimited = scheduler->rttime_unlimited(pid);
      // With a finite hard limit the kernel kills a process whose realtime thread overruns it. An
      // unlimited process runs no such risk, and an unreadable one may have exited.
      if (!unlimited || *unlimited) continue;
      auto& tids = thread_cache[pid];
      if (rescan || tids.empty()) tids = thread_ids(proc, pid);
      demote_realtime_threads(proc, *scheduler, pid, tids, period);
    }
  }
}

}  // namespace

std::unique_ptr<Scheduler> system_scheduler() { return std::make_unique<SystemScheduler>(); }

void Guard::start() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  // Assigning over a running jthread would stop and join it, so a second start leaves the first
  // thread alone.
  if (thread_.joinable()) return;
  try {
    thread_ = std::jthread([this](std::stop_token stop) {
      pthread_setname_np(pthread_self(), "vondo-rt-guard");
      guard_thread(stop, period_);
    });
  } catch (const std::system_error&) {
    // Without the guard the program still runs.
  }
}

void Guard::stop() {
  std::jthread thread;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // Moved out under the lock but joined after it is released, so a concurrent start or stop does
    // not wait for the join.
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    thread.request_stop();
    thread.join();
  }
}

void WatchPeriod::watch_closely_for(Clock::duration duration) {
  const auto deadline = Clock::now() + duration;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a later deadline wins: 10 s opened at t=0 survives a 5 s call at t=3 (8 < 10), while
    // one at t=7 extends it to 12.
    if (!until_ || *until_ < deadline) until_ = deadline;
  }
  opened_.notify_all();
}

std::optional<Clock::duration> WatchPeriod::next_interval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_locked()) return std::chrono::milliseconds(150);
  return std::nullopt;
}

bool WatchPeriod::wait_until_watched(const std::stop_token& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under the mutex before blocking, so a period opened since the
  // caller's last check is not missed.
  return opened_.wait(lock, stop, [this] { return open_locked(); });
}

std::vector<pid_t> thread_ids(const std::string& proc_root, pid_t pid) {
  std::vector<pid_t> ids;
  auto names = list_dir(proc_root + "/" + std::to_string(pid) + "/task");
  if (!names) return ids;
  for (const auto& name : *names) {
    if (auto id = parse_id(name, true)) ids.push_back(*id);
  }
  return ids;
}

std::vector<pid_t> descendants(const std::string& proc_root, pid_t pid) {
  std::vector<pid_t> result;
  std::vector<pid_t> stack = {pid};
  while (!stack.empty()) {
    pid_t current = stack.back();
    stack.pop_back();
    const std::string task_dir = proc_root + "/" + std::to_string(current) + "/task";
    auto entries = list_dir(task_dir);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      // The kernel lists children per creating thread, so every task of the process has to be
      // read, not just the main one.
      std::ifstream in(task_dir + "/" + entry + "/children");
      if (!in) continue;
      std::string piece;
      while (in >> piece) {
        auto child = parse_id(piece, false);
        if (!child) continue;
        // Skipping known ids also keeps the walk from looping.
        if (std::find(result.begin(), result.end(), *child) != result.end()) continue;
        // At the cap nothing more is added, but ids already on the stack are still walked.
        if (result.size() >= kMaxDescendants) continue;
        result.push_back(*child);
        stack.push_back(*child);
      }
    }
  }
  return result;
}

void demote_realtime_threads(const std::string& proc_root, Scheduler& scheduler, pid_t pid,
                             const std::vector<pid_t>& tids, WatchPeriod& period) {
  for (pid_t tid : tids) {
    auto policy = scheduler.policy(tid);
    if (!policy) continue;
    // The kernel reports this flag mixed into the policy: SCHED_FIFO (1) with it reads 0x40000001,
    // which would match neither comparison below unless masked.
    const int reset_on_fork = *policy & kResetOnFork;
    const int base = *policy & ~kResetOnFork;
    if (base != SCHED_FIFO && base != SCHED_RR) continue;
    struct stat info {};
    const std::string path = proc_root + "/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    // Cached ids can be stale and the policy calls take any tid on the system, so this confirms
    // that the thread still belongs to this process.
    if (::stat(path.c_str(), &info) != 0) continue;
    // The flag is passed back because an unprivileged caller may not clear it.
    auto error = scheduler.set_policy(tid, SCHED_OTHER | reset_on_fork);
    // Also runs after a failed attempt, so scanning continues while such a thread is still found.
    period.watch_closely_for(std::chrono::seconds(5));
    const std::string who = "pid=" + std::to_string(pid) + " tid=" + std::to_string(tid);
    if (!error) {
      diagnostics::debug_line("rt-guard", who + " real-time thread put back on SCHED_OTHER");
    } else {
      diagnostics::debug_line("rt-guard", who + " real-time thread not demoted: " + os_error_text(error));
    }
  }
}

}  // namespace vondo::linux_rt_guard
