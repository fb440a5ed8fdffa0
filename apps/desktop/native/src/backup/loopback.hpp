// The one-shot loopback listener of the cloud-drive sign-in. The page opens one before it sends the
// browser to the provider, waits on it for the provider's redirect to http://127.0.0.1:PORT, and cancels
// it afterwards in every case. Listeners live in one process-wide registry by port, so a cancel finds the
// listener a wait is using and ends that wait.
//
// The listener is bound to 127.0.0.1 only and answers connections one at a time: a GET whose query has a
// "code=" or "error=" part is the redirect (its raw query ends the wait and the port closes); anything else
// gets the "Not found." page and the wait goes on. When the wait is given the sign-in's state, only a
// redirect carrying exactly that state counts. The query (which holds the authorisation code) is handed
// back and never logged.
//
// Threads: start and cancel run on any thread and hold the registry's lock only to insert or remove;
// a wait blocks its thread (the blocking pool's) and holds the lock only for one non-blocking accept;
// between accepts it polls the socket, so a connection is taken, and a cancel seen, at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace vondo::backup {

/** A new listener on 127.0.0.1 with a port the system chose, registered under that port. */
Result<std::uint16_t> oauth_loopback_start();

/** `timeout_secs` clamped to 10 to 900 seconds. */
std::chrono::seconds loopback_wait_limit(std::uint64_t timeout_secs);

struct LoopbackWait {
  std::uint16_t port = 0;
  std::chrono::milliseconds limit{10'000};
  /** The sign-in's state: when given, a redirect with another state (or none) is a stray request. */
  std::optional<std::string> state;
  std::chrono::milliseconds poll{100};          // between accepts while nobody connects
  std::chrono::milliseconds read_limit{5'000};  // per read of one connection
};

/**
 * Waits for the redirect on the port's listener: its raw query string. "Google sign-in was cancelled."
 * when the port is not (or no longer) registered, "Google sign-in timed out. Try again." at the deadline
 * with nobody connecting, "Google sign-in failed: " and the cause when accepting fails. The port is
 * closed after a redirect, a time-out or a failed accept.
 */
Result<std::string> oauth_loopback_wait(const LoopbackWait& wait);

/** Closes and forgets the port's listener; nothing when there is none. */
void oauth_loopback_cancel(std::uint16_t port);

/**
 * Reads one request from the accepted, connected socket `fd` and answers it (the connected page, the
 * not-connected page, or "Not found."), then closes it. The raw query when the request was the redirect.
 */
std::optional<std::string> answer_redirect(int fd, const std::optional<std::string>& state,
                                           std::chrono::milliseconds read_limit);

}  // namespace vondo::backup
