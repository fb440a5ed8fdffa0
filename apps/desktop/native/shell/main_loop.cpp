/*
 * Hands closures to GLib's default main context, or runs them directly when the caller is already
 * on the recorded thread.
 */
#include "shell/main_loop.hpp"

#include <glib.h>

#include <thread>

namespace vondo::shell {
namespace {

std::thread::id main_thread_id;

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  // GLib calls free_task when the source is removed, after the task's single run, so the closure
  // must not be deleted elsewhere.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, owned, free_task);
}

void run_on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
  } else {
    post_to_main(std::move(task));
  }
}

}  // namespace vondo::shell
