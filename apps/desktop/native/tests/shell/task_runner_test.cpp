#include "shell/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "shell/wake_bell.hpp"

namespace vondo::shell {
namespace {

using namespace std::chrono_literals;

TEST(TaskRunnerTest, RunsTasksAndJoinsFinishedOnes) {
  TaskRunner runner("test runner");
  std::atomic<int> ran{0};
  std::promise<void> first_done;
  ASSERT_TRUE(runner
                  .post([&] {
                    ++ran;
                    first_done.set_value();
                  })
                  .ok());
  ASSERT_EQ(first_done.get_future().wait_for(5s), std::future_status::ready);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(runner.post([&] { ++ran; }).ok());
  runner.stop();
  EXPECT_EQ(ran.load(), 9);
  EXPECT_EQ(runner.live_tasks(), 0u);
}

TEST(TaskRunnerTest, RefusesWorkAfterStopWithAClearError) {
  TaskRunner runner("tray recents");
  runner.stop();
  bool ran = false;
  auto posted = runner.post([&] { ran = true; });
  ASSERT_FALSE(posted.ok());
  EXPECT_EQ(posted.error().message, "tray recents is stopping");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(runner.stopping());
  runner.stop();  // a second stop is harmless
}

TEST(TaskRunnerTest, DestructionJoinsARunningTask) {
  // The task outlives the post and writes into state the test frees right after the runner is gone: the
  // destructor must wait for it (a detached thread would write into freed memory, which ASan reports).
  auto state = std::make_unique<std::atomic<int>>(0);
  std::promise<void> started;
  {
    TaskRunner runner("test runner");
    ASSERT_TRUE(runner
                    .post([&started, value = state.get()] {
                      started.set_value();
                      std::this_thread::sleep_for(100ms);
                      value->store(1);
                    })
                    .ok());
    ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
  }
  EXPECT_EQ(state->load(), 1);
}

TEST(TaskRunnerTest, ASleepingReaperWakesAtStop) {
  TaskRunner runner("model reaper");
  std::atomic<int> rounds{0};
  std::promise<void> sleeping;
  ASSERT_TRUE(runner
                  .post([&] {
                    sleeping.set_value();
                    while (runner.sleep_for(std::chrono::hours(1))) ++rounds;
                  })
                  .ok());
  ASSERT_EQ(sleeping.get_future().wait_for(5s), std::future_status::ready);
  const auto began = std::chrono::steady_clock::now();
  runner.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(rounds.load(), 0);
  EXPECT_FALSE(runner.sleep_for(1h));  // once stopping, a sleep returns at once
}

TEST(TaskRunnerTest, StopRingsTheBellATaskWaitsOn) {
  TaskRunner runner("worker reaper");
  WakeBell bell;
  std::promise<void> waiting;
  ASSERT_TRUE(runner
                  .post(
                      [&] {
                        waiting.set_value();
                        while (!runner.stopping()) bell.wait();
                      },
                      [&] { bell.ring(); })
                  .ok());
  ASSERT_EQ(waiting.get_future().wait_for(5s), std::future_status::ready);
  const auto began = std::chrono::steady_clock::now();
  runner.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

TEST(TaskRunnerTest, APanickingTaskEndsOnlyItself) {
  TaskRunner runner("test runner");
  ASSERT_TRUE(runner.post([] { throw std::runtime_error("boom"); }).ok());
  std::promise<void> after;
  ASSERT_TRUE(runner.post([&] { after.set_value(); }).ok());
  EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace vondo::shell
