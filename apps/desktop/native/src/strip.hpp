// The paste strip window, shown at the bottom of the screen over other windows and hidden again, and the
// HUD flags that go with it; also the "--strip" role of a later launch, which asks the running instance
// to toggle the strip through the local endpoint.
//
// State: `StripState` is this module's part of the managed state; the strip's presented flag itself is
// in the windows module's `Presentation`, which other windows read too. Atomics and one lock, any thread.
// The toggles run on the event-loop thread (a command, a second launch, a paste's hooks on the main loop).
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "shell/application.hpp"
#include "shell/guarded.hpp"

namespace vondo::windows {
struct Presentation;
}

namespace vondo::strip {

struct StripState {
  /** When the strip was last shown. */
  Guarded<std::optional<std::chrono::steady_clock::time_point>> shown_at;
  /** Whether showing the strip also gives it the keyboard focus. */
  std::atomic<bool> opens_focused{true};
  std::atomic<bool> hud_hovered{false};
  std::atomic<bool> hud_enabled{false};
  std::atomic<bool> hud_at_top{true};
};

/** Shows the strip when hidden, hides it when shown. Main thread. */
void toggle_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip);
void show_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip);
void hide_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip);

/**
 * When the first argument is "--strip", asks the running instance through the local endpoint (the port
 * and token in ~/.vondo/cli.json, loopback only, 5 s at most each way) to toggle the strip; true only
 * when it answered successfully. Runs before anything else in the process exists.
 */
bool run_strip_toggle(int argc, char** argv);

}  // namespace vondo::strip
