// The agents' host side: the hand-over between the local endpoint's connection threads and the agent
// server in the main window.
//
//   mcp.message   (endpoint)  waits until the main window said it is ready, sends it `mcp://message`
//                             {agent, message, requestId, session} and waits for its `mcp_host_reply`
//   mcp.close     (endpoint)  sends `mcp://close` {session} and answers at once
//   mcp_host_ready            the main window's listeners are in place (other windows: nothing happens)
//   mcp_host_reply            the main window's answer to one request id (other windows: nothing happens)
//   mcp_record_serving        writes ~/.vondo/mcp-state.json {"serving": …}, which the forwarder reads
//                             before it starts an application that is not running
//
// Locks: the ready flag's and the pending table's, each held only to read or change its own value,
// never together and never while emitting or waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::mcp_host {

using Json = nlohmann::json;
using std::chrono::milliseconds;

inline constexpr const char* kMessageMissing = "MCP message missing";
inline constexpr const char* kStillStarting = "Vondo is still starting. Try again in a moment.";
inline constexpr const char* kWindowUnavailable = "Vondo's window is not available.";
inline constexpr const char* kTooSlow = "Vondo took too long to answer.";

/**
 * How long a message waits: for the main window to be ready, then for its answer, and both together.
 * The whole stays below the forwarder's own 130 s, so its answer is never lost on the way.
 */
struct Waits {
  milliseconds ready{30'000};
  milliseconds reply{120'000};
  milliseconds total{125'000};
};

/** The host side's part of the managed state. Any thread. */
class McpHostState {
 public:
  McpHostState() = default;
  McpHostState(const McpHostState&) = delete;
  McpHostState& operator=(const McpHostState&) = delete;

  /** Sets the ready flag for good and wakes every message waiting for it. */
  void set_ready();
  /** Waits until the flag is set (true), the deadline passes or the state is closing (false). */
  bool wait_ready(std::chrono::steady_clock::time_point deadline);

  /** A new request id (1, 2, …) and the future its answer arrives on. */
  std::pair<std::uint64_t, std::future<Json>> open_request();
  /** Hands `reply` to the request waiting under `id`; false when none waits (answered, given up, unknown). */
  bool answer(std::uint64_t id, Json reply);
  /** Forgets the request (its future then ends without a value). */
  void close_request(std::uint64_t id);

  /** Ends every wait at once, for quit; nothing waits here afterwards. */
  void close();

 private:
  std::mutex ready_mutex_;
  std::condition_variable ready_changed_;
  bool ready_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<std::uint64_t> next_request_{1};
  std::mutex pending_mutex_;
  std::map<std::uint64_t, std::promise<Json>> pending_;
};

/**
 * Sends an event to the window labelled "main"; false when no such window took it. May block the calling
 * thread for a moment (the window is reached on the main thread); never called on the main thread.
 */
using MainWindowSink = std::function<bool(const std::string& event, const Json& payload)>;

struct Host {
  McpHostState* state = nullptr;
  MainWindowSink to_main;
  Waits waits;
};

/**
 * `mcp.message`: {ok true, data} with the main window's answer, or {ok false, error} with the texts
 * above. Blocks the calling connection thread for up to `waits.total`; never on the main thread.
 */
Json handle_mcp_message(const Host& host, const std::optional<Json>& args);

/** `mcp.close`: emits `mcp://close` {session} (a failed emit is not reported) and answers {ok true, data null}. */
Json handle_mcp_close(const Host& host, const std::optional<Json>& args);

/** Writes {"serving": …} to ~/.vondo/mcp-state.json (0600, folder 0700); the cause's text on failure. */
Status record_serving(bool serving);

/** mcp_host_ready, mcp_host_reply {requestId, reply?} and mcp_record_serving {serving}; all synchronous. */
void register_commands(commands::CommandTable& table, McpHostState& state);

}  // namespace vondo::mcp_host
