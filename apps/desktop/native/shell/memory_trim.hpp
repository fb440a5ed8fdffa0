// Giving freed memory back to the system after bursts of work.
//
// glibc keeps what a thread frees in that thread's arena, and hands a page back to the system only when
// it is at the top of the arena and the free space there passes the trim threshold. After a burst of work
// (start-up over a large library, a search, a page of clips) most of the arenas' memory is free but still
// counted as the process's own: at 100,000 clips two thirds of the back end's anonymous memory. Giving it
// back after every free would cost every allocation; giving it back once work has stopped for a while
// costs one `malloc_trim` per burst.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace vondo::shell {

/**
 * Calls `trim` once no `note()` came for `quiet`: every note during the quiet time starts it again, so a
 * burst of notes gives one trim after its last note. Work that never pauses that long is trimmed after
 * `longest` from the first note all the same. A thread of its own waits for the first note without a
 * time limit: an idle process does not wake for it.
 */
class QuietTrimmer {
 public:
  QuietTrimmer(std::chrono::milliseconds quiet, std::chrono::milliseconds longest, std::function<void()> trim);
  /** Stops the thread; a trim still waiting for its quiet time is dropped. */
  ~QuietTrimmer();
  QuietTrimmer(const QuietTrimmer&) = delete;
  QuietTrimmer& operator=(const QuietTrimmer&) = delete;

  /** Some work ended. Any thread; cheap when a trim is already waiting. */
  void note();

 private:
  void run();

  const std::chrono::milliseconds quiet_;
  const std::chrono::milliseconds longest_;
  const std::function<void()> trim_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::uint64_t> notes_{0};
  std::atomic<bool> armed_{false};
  bool stopping_ = false;  // under mutex_
  std::thread thread_;
};

/**
 * Some work ended in this process: the memory its threads freed goes back to the system (`malloc_trim`)
 * once no work ended for two seconds, or every half minute while work goes on. Any thread. The first
 * call starts the trimming thread, which lives until the process exits.
 */
void note_work_done();

}  // namespace vondo::shell
