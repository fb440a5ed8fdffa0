// The one way into the GTK thread. GTK and WebKit are touched only on the thread that runs the main
// loop; every other thread hands work over with `post_to_main`.
#pragma once

#include <functional>

namespace vondo::shell {

/** Marks the calling thread as the main-loop thread. Called once, before the loop starts. */
void mark_main_thread();
bool on_main_thread();

/**
 * Queues `task` to run on the main loop, in the order posted. Any thread. When called on the main thread
 * the task still runs later, never inside the caller. Tasks posted after the loop ended are dropped.
 */
void post_to_main(std::function<void()> task);

/** Runs `task` now when on the main thread, else posts it. */
void run_on_main(std::function<void()> task);

}  // namespace vondo::shell
