// The clipboard watcher: one process-wide thread, "vondo-clipboard-watch", that subscribes through the
// XFixes extension to ownership changes of the CLIPBOARD selection and counts them. Capture threads wait
// on the count instead of polling; once the watcher is not live they poll.
//
// The watcher starts at most once per process and is never restarted; `stop` ends and joins it at quit.
// Every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "shell/result.hpp"

namespace vondo::linux_clipboard_watch {

/** A connection subscribed to the selection events of CLIPBOARD. */
struct Connection;

/** Opens the default display, negotiates XFixes 5.0 and selects the three selection events on the root. */
Result<std::shared_ptr<Connection>> subscribe();

/**
 * The event loop: counts selection events until the connection fails or a stop is requested, then marks
 * the watcher not live.
 */
void watch(std::shared_ptr<Connection> connection, std::stop_token stop = {});

/**
 * Blocks while the count equals `last_seen` and the watcher is live, at most `limit`, and not past a
 * stop requested through `stop`. Gives whether the watcher is live and the count.
 */
std::pair<bool, std::uint64_t> wait_for_change(std::uint64_t last_seen, std::chrono::milliseconds limit,
                                               std::stop_token stop = {});

/** The count, or none while the watcher is not live. */
std::optional<std::uint64_t> changes();

/**
 * Starts the watcher thread unless it was ever started, and waits at most 2 s for its first report
 * (subscribed or failed). Later calls return at once.
 */
void start_once();

/** Ends the watcher thread and joins it; the watcher is not live afterwards and never starts again. */
void stop();

}  // namespace vondo::linux_clipboard_watch
