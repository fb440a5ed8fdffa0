// A bell a sleeping thread waits for: a reaper that has nothing to watch sleeps without a time limit
// until something it must watch appears, instead of waking on a period to find nothing.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vondo::shell {

class WakeBell {
 public:
  /** Wakes the waiter, or makes its next wait return at once. Any thread. */
  void ring() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rung_ = true;
    }
    rung_changed_.notify_all();
  }

  /** Waits until the bell has rung since the last wait returned. */
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    rung_changed_.wait(lock, [this] { return rung_; });
    rung_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable rung_changed_;
  bool rung_ = false;
};

}  // namespace vondo::shell
