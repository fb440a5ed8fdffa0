// The back end's worker pools: a small pool for asynchronous command bodies and a larger one for the
// blocking work they hand off (database waits, files, network, D-Bus, clipboard). Both are process-wide
// and start on first use; tasks still queued when the process exits are dropped.
#pragma once

#include <functional>

namespace vondo::shell {

/** Runs `task` on the asynchronous pool. Any thread. */
void spawn(std::function<void()> task);

/** Runs `task` on the blocking pool. Any thread. */
void spawn_blocking(std::function<void()> task);

}  // namespace vondo::shell
