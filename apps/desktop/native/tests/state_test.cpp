/*
 * Checks the starting values of the shared state, how a capture pause ends, and what a guarded
 * value reports after its holder threw. Each test builds its own object, so none relies on another
 * having run. Locked fields are reached through `lock().value()`, which gives a pointer to the
 * value, while plain flags and counters are read with `load()`.
 */
#include "state.hpp"

#include <gtest/gtest.h>

namespace vondo {
namespace {

using namespace std::chrono_literals;
using capture::Instant;

TEST(AppStateTest, InitialValues) {
  AppState state;
  EXPECT_EQ(*state.accelerators.summon.lock().value(), "Ctrl+Alt+V");
  EXPECT_EQ(*state.accelerators.paste_plain.lock().value(), "Ctrl+Shift+V");
  EXPECT_EQ(*state.accelerators.create_clip.lock().value(), "Ctrl+Alt+N");
  EXPECT_EQ(*state.accelerators.start_stack.lock().value(), "Ctrl+Alt+S");
  EXPECT_EQ(*state.updates.status.lock().value(), "idle");
  EXPECT_FALSE(state.presentation.strip_visible.load());
  EXPECT_FALSE(state.presentation.toast_presented.load());
  EXPECT_TRUE(state.strip.opens_focused.load());
  EXPECT_TRUE(state.hud.at_top.load());
  EXPECT_FALSE(state.hud.enabled.load());
  EXPECT_EQ(state.hud.seq.load(), 0u);
  EXPECT_FALSE(*state.strip.foreground_app.lock_or_recover());
  EXPECT_FALSE(state.os_integration.tray_host_missing.load());
}

TEST(CaptureServiceTest, TimedPauseEndsAtItsInstant) {
  capture::CaptureService capture;
  const Instant now = std::chrono::steady_clock::now();
  *capture.pause.lock().value() = {true, now + 1min};
  EXPECT_TRUE(capture.is_paused(now));
  // Asking is what ends the pause: this call answers false and also clears the stored value, as
  // the copy read next shows.
  EXPECT_FALSE(capture.is_paused(now + 1min));  // exactly at the resume instant
  auto pause = *capture.pause.lock().value();
  EXPECT_FALSE(pause.paused);
  EXPECT_FALSE(pause.resume_at.has_value());
}

TEST(CaptureServiceTest, ManualAndLeftoverPauses) {
  capture::CaptureService capture;
  const Instant now = std::chrono::steady_clock::now();
  *capture.pause.lock().value() = {true, std::nullopt};
  EXPECT_TRUE(capture.is_paused(now + 24h));  // a manual pause never ends by itself
  *capture.pause.lock().value() = {false, now - 1min};
  EXPECT_FALSE(capture.is_paused(now));
  EXPECT_TRUE(capture.pause.lock().value()->resume_at.has_value());  // unchanged
}

TEST(AppStateTest, PoisonedLockIsReported) {
  Guarded<int> value(1);
  // The exception leaves the block while `lock` is alive, so the lock is released during
  // unwinding, after the 2 was written.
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
  // Recovery hands out what the failed holder left and clears the mark, so a plain lock works
  // again.
  EXPECT_EQ(*value.lock_or_recover(), 2);
  EXPECT_TRUE(value.lock().ok());
}

}  // namespace
}  // namespace vondo
