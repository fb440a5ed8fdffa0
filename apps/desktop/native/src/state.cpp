/*
 * Answers whether capture is paused and, under the pause's lock, ends a timed pause whose deadline
 * has come.
 */
#include "state.hpp"

namespace vondo {

AppState::AppState() = default;

bool AppState::is_paused() { return is_paused(std::chrono::steady_clock::now()); }

bool AppState::is_paused(Instant now) {
  auto lock = capture_pause.lock();
  if (!lock.ok()) throw std::runtime_error(lock.message());  // a half-updated pause is not guessed at
  auto& pause = *lock.value();
  // Reaching resume_at exactly already resumes; without one the pause stays.
  if (pause.paused && pause.resume_at && now >= *pause.resume_at) {
    pause.paused = false;
    pause.resume_at.reset();
  }
  return pause.paused;
}

}  // namespace vondo
