// Model slots on a hand-moved clock: loading on use, the idle limit, and what poisons a slot.
#include "ai/residency.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "ai.hpp"
#include "shell/task_runner.hpp"

namespace vondo::ai {
namespace {

using namespace std::chrono_literals;

struct FakeModel {
  int uses = 0;
};

class ResidencyTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{};
  int loads = 0;
  ModelSlot<FakeModel> slot{{"poisoned.", "not initialized."}, [this] { return now; }};
  ModelSlot<FakeModel>::Loader loader = [this]() -> Result<std::unique_ptr<FakeModel>> {
    ++loads;
    return std::make_unique<FakeModel>();
  };

  Result<int> use() {
    return slot.use(loader, [](FakeModel& model) -> Result<int> { return ++model.uses; });
  }
};

TEST_F(ResidencyTest, LoadsOnceAndDropsOnlyAfterThreeHundredIdleSeconds) {
  EXPECT_FALSE(slot.loaded());
  ASSERT_EQ(*use(), 1);
  EXPECT_EQ(loads, 1);

  // 299 s later the model is still there, and this use starts the idle time again.
  now += 299s;
  slot.drop_if_idle();
  ASSERT_EQ(*use(), 2);
  now += 299s;
  slot.drop_if_idle();
  EXPECT_TRUE(slot.loaded());

  // 300 s after the last use the next tick drops it; the next request pays one load.
  now += 1s;
  slot.drop_if_idle();
  EXPECT_FALSE(slot.loaded());
  ASSERT_EQ(*use(), 1);
  EXPECT_EQ(loads, 2);
}

TEST_F(ResidencyTest, AFailedWorkStillCountsAsUse) {
  ASSERT_TRUE(use().ok());
  now += 250s;
  auto failed = slot.use(loader, [](FakeModel&) -> Result<int> { return fail("inference failed"); });
  EXPECT_EQ(failed.message(), "inference failed");
  now += 100s;
  slot.drop_if_idle();
  EXPECT_TRUE(slot.loaded());
}

TEST_F(ResidencyTest, ALongRequestHoldsTheSlotThroughATick) {
  ASSERT_TRUE(use().ok());
  now += 400s;
  std::thread reaper;
  auto answer = slot.use(loader, [&](FakeModel&) -> Result<int> {
    // The tick comes while the request works; it has to wait for the lock.
    reaper = std::thread([this] { slot.drop_if_idle(); });
    std::this_thread::sleep_for(50ms);
    now += 5s;
    return 7;
  });
  reaper.join();
  EXPECT_EQ(*answer, 7);
  EXPECT_TRUE(slot.loaded());
  EXPECT_EQ(loads, 1);
}

TEST_F(ResidencyTest, AFailedLoadLeavesTheSlotEmptyAndTheNextRequestLoads) {
  auto missing = slot.use([]() -> Result<std::unique_ptr<FakeModel>> { return fail("models are missing"); },
                          [](FakeModel&) -> Result<int> { return 1; });
  EXPECT_EQ(missing.message(), "models are missing");
  EXPECT_FALSE(slot.loaded());
  now += 1000s;
  slot.drop_if_idle();
  EXPECT_TRUE(use().ok());
  EXPECT_EQ(loads, 1);
}

TEST_F(ResidencyTest, ALoaderThatGivesNothingIsNotInitialized) {
  auto empty = slot.use([]() -> Result<std::unique_ptr<FakeModel>> { return std::unique_ptr<FakeModel>(); },
                        [](FakeModel&) -> Result<int> { return 1; });
  EXPECT_EQ(empty.message(), "not initialized.");
}

TEST_F(ResidencyTest, AnExceptionInsideTheWorkPoisonsTheSlotForGood) {
  ASSERT_TRUE(use().ok());
  EXPECT_THROW((void)slot.use(loader, [](FakeModel&) -> Result<int> { throw std::runtime_error("crash"); }),
               std::runtime_error);
  EXPECT_EQ(use().message(), "poisoned.");
  // The reaper skips a poisoned slot instead of dropping the model.
  now += 1000s;
  slot.drop_if_idle();
  EXPECT_EQ(use().message(), "poisoned.");
  EXPECT_EQ(loads, 1);
}

// The quit's stop ends the model reaper whether it sleeps until a model loads or between its passes.
TEST(ModelReaperTest, StopEndsTheReaperAsleepOrBetweenPasses) {
  for (const bool loaded : {false, true}) {
    shell::TaskRunner runner("model idle reaper");
    ASSERT_TRUE(spawn_model_idle_reaper(runner).ok());
    if (loaded) note_model_loaded();  // the reaper starts a 30 s pass
    const auto began = std::chrono::steady_clock::now();
    runner.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "loaded=" << loaded;
    EXPECT_FALSE(spawn_model_idle_reaper(runner).ok());
  }
}

}  // namespace
}  // namespace vondo::ai
