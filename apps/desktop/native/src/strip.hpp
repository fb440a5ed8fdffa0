// The paste strip window: shown at the bottom of the screen over other windows, hidden again.
#pragma once

#include "shell/application.hpp"
#include "state.hpp"

namespace vondo::strip {

/** Shows the strip when hidden, hides it when shown. Main thread. */
void toggle_strip(shell::Application& app, AppState& state);
void show_strip(shell::Application& app, AppState& state);
void hide_strip(shell::Application& app, AppState& state);

}  // namespace vondo::strip
