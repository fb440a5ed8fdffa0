// The local endpoint: a loopback TCP listener through which local programs (the "--strip" role, agent
// forwarders, a user's own tools) reach the running application.
//
// Each connection carries one request line and one reply line, both JSON. A request is served only
// when it carries the endpoint token: 32 random bytes drawn at every start, held in memory and written
// (with the port) to ~/.vondo/cli.json, mode 0600 in a 0700 folder, so only the user can read it. The
// token is never logged. Requests are at most 16 MiB, each read waits at most 5 s, each write 10 s, and
// at most 32 connections are served at a time; a 33rd gets a refusal line.
//
// Threads: one accept thread per endpoint, one "vondo-cli-conn" thread per served connection. The
// dispatcher runs on the connection's thread and may block it. No lock is held here; the connection
// counter is an atomic in the endpoint's state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/result.hpp"

namespace vondo::cli_server {

using Json = nlohmann::json;

inline constexpr unsigned kMaxConnections = 32;
/** The longest request line, its line feed included. */
inline constexpr std::size_t kMaxRequestBytes = 16u * 1024u * 1024u;
inline constexpr int kReadTimeoutSeconds = 5;
inline constexpr int kWriteTimeoutSeconds = 10;

inline constexpr const char* kTooManyConnections = "too many concurrent CLI connections";
inline constexpr const char* kRequestTooLarge = "request too large";
inline constexpr const char* kUnauthorized = "unauthorized";
inline constexpr const char* kUnsupportedCommand = "unsupported command";

/** One request: {token, command, args} or [token, command, args]; a null `args` counts as absent. */
struct CliRequest {
  std::string token;
  std::string command;
  std::optional<Json> args;
  /** A member of an `args` object that the line gave twice (the parsed value keeps only the last). */
  std::optional<std::string> repeated_arg;
};

/** Parses the request line (trailing whitespace already removed); the error is the reader's description. */
Result<CliRequest> parse_cli_request(std::string_view line);

/** Whether the two texts are equal, in a time that does not depend on where they differ. */
bool tokens_match(std::string_view presented, std::string_view expected);

/** {"data": …, "ok": true} and {"error": …, "ok": false}. */
Json ok_reply(Json data);
Json error_reply(std::string_view error);
/** The reply as compact JSON with every object's keys in byte order, and a line feed. */
std::string reply_line(const Json& reply);

/**
 * Answers one authorised request with a reply object. Runs on the connection's thread; may block it;
 * must not touch GTK.
 */
using Dispatcher = std::function<Json(const CliRequest&)>;

/** What the connection threads share; it outlives the endpoint's state while one of them runs. */
struct Shared {
  std::atomic<unsigned> connections{0};
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable drained;
};

/** The endpoint's part of the managed state. Non-copyable; stop() before it goes. */
struct CliServerState {
  CliServerState() = default;
  CliServerState(const CliServerState&) = delete;
  CliServerState& operator=(const CliServerState&) = delete;
  ~CliServerState();

  /** Connections being served plus the one the accept thread is deciding on. */
  unsigned connections() const { return shared->connections.load(); }

  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  int listener = -1;
  std::uint16_t port = 0;
  std::thread accept_thread;
};

/**
 * Binds 127.0.0.1 on a port the system chooses, draws the token, writes `home`/cli.json and starts
 * the accept thread. Errors: the system's text for bind/port, "Unable to create CLI endpoint directory:
 * …", "Unable to write CLI endpoint: …" (the listener is closed again). A failing random source ends
 * the process with "failed to generate CLI auth token". Once per state; any thread.
 */
Status start_cli_server(CliServerState& state, const std::filesystem::path& home, Dispatcher dispatch);

/**
 * Closes the listener, joins the accept thread and waits up to `drain` for the connections being served
 * to end. Idempotent; not from a connection thread.
 */
void stop_cli_server(CliServerState& state, std::chrono::milliseconds drain = std::chrono::milliseconds(2000));

}  // namespace vondo::cli_server
