#include "strip.hpp"

#include "windows.hpp"

namespace vondo::strip {

void toggle_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip) {
  if (presentation.strip_visible.load()) {
    hide_strip(app, presentation, strip);
  } else {
    show_strip(app, presentation, strip);
  }
}

void show_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip) {
  shell::Window* window = app.window("strip");
  if (!window) return;
  presentation.strip_visible.store(true);
  if (auto shown = strip.shown_at.lock(); shown.ok()) *shown.value() = std::chrono::steady_clock::now();
  window->show();
  if (strip.opens_focused.load()) window->focus();
  windows::set_window_presented(app, presentation, "strip", true);
}

void hide_strip(shell::Application& app, windows::Presentation& presentation, StripState& strip) {
  shell::Window* window = app.window("strip");
  presentation.strip_visible.store(false);
  if (window) window->hide();
  windows::set_window_presented(app, presentation, "strip", false);
}

}  // namespace vondo::strip
