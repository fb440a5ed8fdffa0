// When the trimmer gives memory back: once after a burst of work, never while idle, and at the latest
// after its longest wait while work goes on.
#include "shell/memory_trim.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vondo::shell {
namespace {

using namespace std::chrono_literals;

/** Waits up to `limit` for `count` to reach `want`; the count then. */
int wait_for_count(const std::atomic<int>& count, int want, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (count.load() < want && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  return count.load();
}

TEST(QuietTrimmerTest, ABurstOfWorkIsTrimmedOnceAfterItsLastNote) {
  std::atomic<int> trims{0};
  std::atomic<std::int64_t> trimmed_at{0};
  QuietTrimmer trimmer(300ms, 60s, [&] {
    trimmed_at = std::chrono::steady_clock::now().time_since_epoch().count();
    ++trims;
  });
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(trims.load(), 0) << "nothing to give back before any work";

  std::int64_t last_note = 0;
  for (int i = 0; i < 50; ++i) {
    trimmer.note();
    last_note = std::chrono::steady_clock::now().time_since_epoch().count();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(wait_for_count(trims, 1), 1);
  EXPECT_GE(trimmed_at.load(), last_note);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(trims.load(), 1) << "one trim per burst";

  trimmer.note();  // the next burst
  EXPECT_EQ(wait_for_count(trims, 2), 2);
}

TEST(QuietTrimmerTest, WorkThatNeverPausesIsTrimmedAfterTheLongestWait) {
  std::atomic<int> trims{0};
  QuietTrimmer trimmer(200ms, 400ms, [&] { ++trims; });
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    trimmer.note();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(trims.load(), 2);
}

TEST(QuietTrimmerTest, StoppingDropsAWaitingTrim) {
  std::atomic<int> trims{0};
  {
    QuietTrimmer trimmer(10s, 60s, [&] { ++trims; });
    trimmer.note();
  }
  EXPECT_EQ(trims.load(), 0);
}

}  // namespace
}  // namespace vondo::shell
