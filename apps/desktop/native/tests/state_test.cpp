#include "state.hpp"

#include <gtest/gtest.h>

namespace vondo {
namespace {

using namespace std::chrono_literals;

TEST(AppStateTest, InitialValues) {
  AppState state;
  EXPECT_EQ(*state.summon_accelerator.lock().value(), "Ctrl+Alt+V");
  EXPECT_EQ(*state.paste_plain_accelerator.lock().value(), "Ctrl+Shift+V");
  EXPECT_EQ(*state.create_clip_accelerator.lock().value(), "Ctrl+Alt+N");
  EXPECT_EQ(*state.start_stack_accelerator.lock().value(), "Ctrl+Alt+S");
  EXPECT_EQ(*state.update_status.lock().value(), "idle");
  EXPECT_FALSE(state.strip_visible.load());
  EXPECT_FALSE(state.toast_presented.load());
  EXPECT_TRUE(state.strip_opens_focused.load());
  EXPECT_TRUE(state.hud_at_top.load());
}

TEST(AppStateTest, TimedPauseEndsAtItsInstant) {
  AppState state;
  const Instant now = std::chrono::steady_clock::now();
  *state.capture_pause.lock().value() = {true, now + 1min};
  EXPECT_TRUE(state.is_paused(now));
  EXPECT_FALSE(state.is_paused(now + 1min));  // exactly at the resume instant
  auto pause = *state.capture_pause.lock().value();
  EXPECT_FALSE(pause.paused);
  EXPECT_FALSE(pause.resume_at.has_value());
}

TEST(AppStateTest, ManualAndLeftoverPauses) {
  AppState state;
  const Instant now = std::chrono::steady_clock::now();
  *state.capture_pause.lock().value() = {true, std::nullopt};
  EXPECT_TRUE(state.is_paused(now + 24h));  // a manual pause never ends by itself
  *state.capture_pause.lock().value() = {false, now - 1min};
  EXPECT_FALSE(state.is_paused(now));
  EXPECT_TRUE(state.capture_pause.lock().value()->resume_at.has_value());  // unchanged
}

TEST(AppStateTest, PoisonedLockIsReported) {
  Guarded<int> value(1);
  EXPECT_THROW(
      {
        auto lock = value.lock();
        *lock.value() = 2;
        throw std::runtime_error("holder failed mid-update");
      },
      std::runtime_error);
  auto again = value.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), kPoisonedLock);
  EXPECT_EQ(*value.lock_or_recover(), 2);
  EXPECT_TRUE(value.lock().ok());
}

}  // namespace
}  // namespace vondo
