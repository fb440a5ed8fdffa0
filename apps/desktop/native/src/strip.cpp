#include "strip.hpp"

#include <chrono>

#include "lib.hpp"
#include "shell/main_loop.hpp"

namespace vondo::strip {

void toggle_strip(shell::Application& app, AppState& state) {
  if (state.strip_visible.load()) {
    hide_strip(app, state);
  } else {
    show_strip(app, state);
  }
}

void show_strip(shell::Application& app, AppState& state) {
  shell::Window* window = app.window("strip");
  if (!window) return;
  state.strip_visible.store(true);
  if (auto shown = state.strip_shown_at.lock(); shown.ok()) *shown.value() = std::chrono::steady_clock::now();
  window->show();
  if (state.strip_opens_focused.load()) window->focus();
  lib::set_window_presented(app, "strip", true);
}

void hide_strip(shell::Application& app, AppState& state) {
  shell::Window* window = app.window("strip");
  state.strip_visible.store(false);
  if (window) window->hide();
  lib::set_window_presented(app, "strip", false);
}

}  // namespace vondo::strip
