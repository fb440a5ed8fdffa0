// Small window chores the resident windows share: letting the pointer through, the monitor under the
// pointer or a window, window work posted to the main loop by label, and questions put to the main loop
// from another thread with a deadline.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/application.hpp"
#include "shell/main_loop.hpp"
#include "shell/window.hpp"

namespace vondo::shell {

/**
 * Makes the window let pointer events through to whatever lies below (`ignore` true, an empty input
 * shape) or take them again (false). Main thread. Nothing happens before the window is realized.
 */
void set_click_through(GtkWindow* window, bool ignore);

/** The monitor under the pointer, or null when there is no display, pointer or monitor there. Main thread. */
GdkMonitor* pointer_monitor();

/** The monitor the window is on, or null (no window, not realized, no display). Main thread. */
GdkMonitor* window_monitor(GtkWindow* window);

/** The primary monitor, else the first one, else null. Main thread. */
GdkMonitor* primary_monitor();

/**
 * Posts `job(Window&)` to the main loop. Any thread. The window is looked up by `label` when the job
 * runs, and the job is dropped when no such window exists then. `app` must outlive the main loop.
 */
template <typename F>
void post_to_window(Application& app, std::string label, F job) {
  post_to_main([&app, label = std::move(label), job = std::move(job)] {
    if (Window* window = app.window(label)) job(*window);
  });
}

/**
 * Runs `question` on the main loop and waits at most `wait` for its answer; on the main thread it is
 * asked at once. An answer that does not come in time counts as none (the question still runs later,
 * so it must not capture anything that dies with the caller).
 */
template <typename T, typename F>
std::optional<T> ask_main(F question, std::chrono::milliseconds wait) {
  if (on_main_thread()) return question();
  auto answer = std::make_shared<std::promise<std::optional<T>>>();
  auto result = answer->get_future();
  post_to_main([answer, question = std::move(question)] { answer->set_value(question()); });
  if (result.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace vondo::shell
