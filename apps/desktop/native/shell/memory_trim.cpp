#include "shell/memory_trim.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <utility>

namespace vondo::shell {
namespace {

constexpr std::chrono::seconds kQuietBeforeTrim{2};
constexpr std::chrono::seconds kLongestBeforeTrim{30};

}  // namespace

QuietTrimmer::QuietTrimmer(std::chrono::milliseconds quiet, std::chrono::milliseconds longest,
                           std::function<void()> trim)
    : quiet_(quiet), longest_(longest), trim_(std::move(trim)), thread_([this] { run(); }) {}

QuietTrimmer::~QuietTrimmer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void QuietTrimmer::note() {
  notes_.fetch_add(1, std::memory_order_release);
  if (armed_.exchange(true, std::memory_order_acq_rel)) return;  // a trim is already waiting
  // Taken before the wake-up, so the thread is either before its check or already waiting.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_one();
}

void QuietTrimmer::run() {
  pthread_setname_np(pthread_self(), "vondo-trim");
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || armed_.load(std::memory_order_acquire); });
    if (stopping_) return;
    // Wait until a whole quiet time passes without a note, or the longest wait is over.
    const auto deadline = std::chrono::steady_clock::now() + longest_;
    std::uint64_t seen = notes_.load(std::memory_order_acquire);
    while (true) {
      const auto until = std::min(std::chrono::steady_clock::now() + quiet_, deadline);
      if (changed_.wait_until(lock, until, [this] { return stopping_; })) return;
      const std::uint64_t now = notes_.load(std::memory_order_acquire);
      if (now == seen || std::chrono::steady_clock::now() >= deadline) break;
      seen = now;
    }
    // A note from here on arms the next trim; the work it ended is done already, so this trim covers it.
    armed_.store(false, std::memory_order_release);
    lock.unlock();
    trim_();
    lock.lock();
  }
}

void note_work_done() {
  // Never destroyed: the thread lives until the process exits, like the worker pools.
  static auto* trimmer = new QuietTrimmer(kQuietBeforeTrim, kLongestBeforeTrim, [] { malloc_trim(0); });
  trimmer->note();
}

}  // namespace vondo::shell
