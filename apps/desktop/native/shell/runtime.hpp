// The back end's worker pools: a small pool for asynchronous command bodies and a larger one for the
// blocking work they hand off (database waits, files, network, D-Bus, clipboard). Both are process-wide
// and start on first use; tasks still queued when the process exits are dropped.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "shell/panic.hpp"
#include "shell/result.hpp"

namespace vondo::shell {

/** Runs `task` on the asynchronous pool. Any thread. */
void spawn(std::function<void()> task);

/** Runs `task` on the blocking pool. Any thread. */
void spawn_blocking(std::function<void()> task);

/**
 * Runs `work` (which gives a Result) on the blocking pool and waits for it. A task that threw, or that the
 * pool dropped while the process ends, gives `failure_prefix` followed by the cause. For asynchronous
 * command bodies and other worker threads; never on the event-loop thread.
 */
template <typename Work>
auto on_blocking_pool(Work work, std::string_view failure_prefix = "blocking task failed: ") -> decltype(work()) {
  using Answer = decltype(work());
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  const std::string prefix(failure_prefix);
  spawn_blocking([promise, prefix, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_value(fail(prefix + current_exception_text()));
    }
  });
  try {
    return answer.get();
  } catch (const std::future_error& error) {
    return fail(prefix + error.what());
  }
}

}  // namespace vondo::shell
