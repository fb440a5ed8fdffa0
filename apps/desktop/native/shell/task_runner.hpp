// An owned runner for short helper work: each task gets a thread of its own, and the owner's quit (stop()
// or destruction) refuses new work, wakes every task that waits with `sleep_for`, and joins them all. A
// task that outlives its owner can therefore never touch the owner's state after it is gone.
//
// Contract: post() and sleep_for() from any thread; stop() and the destructor from the owner's thread,
// never from a task of this runner (a task cannot join itself). Tasks must not block without a bound on
// anything the owner's quit waits for: the join waits for every task to return.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "shell/result.hpp"

namespace vondo::shell {

class TaskRunner {
 public:
  /** `name` labels the runner in a task's contained panic and in refusals. */
  explicit TaskRunner(std::string name);
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  /**
   * Runs `task` on a thread of its own. Fails once stopping ("<name> is stopping") or without a thread.
   * A task that waits on something other than `sleep_for` (a bell, say) passes `wake`: stop() calls it
   * before the join, once stopping() is true, so the task can see it and return.
   */
  Status post(std::function<void()> task, std::function<void()> wake = {});

  /** Sleeps up to `period`; false when the runner is stopping (at once, or on waking at stop). */
  bool sleep_for(std::chrono::milliseconds period);

  /** True once stop() has begun. Any thread. */
  bool stopping() const;

  /** Refuses new work, wakes sleepers and joins every task. Idempotent. The owner's thread. */
  void stop();

  /** Tasks posted and not yet joined (finished tasks are joined by the next post or by stop). */
  std::size_t live_tasks() const;

 private:
  struct Slot {
    std::thread thread;
    bool done = false;
  };

  void join_finished_locked(std::unique_lock<std::mutex>& lock);

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
  std::list<Slot> slots_;
  std::list<std::function<void()>> wakes_;
};

}  // namespace vondo::shell
