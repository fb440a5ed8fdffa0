// The local endpoint's commands: one dispatcher, `handle_cli_request`, answers every request that
// passed the token check, on the connection's thread.
//
//   status, db.path                     the application's state and the library's path
//   capture.pause, capture.resume       the capture pause, as the tray's item sets it
//   database.select, database.execute   one SELECT on the read-only connection, one INSERT/UPDATE/DELETE on
//                                       the writer's; both connections carry the statement guard
//   keys.group                          the sync group key, only once the user approves in the main window
//   mcp.message, mcp.close              the agents' host side, which hands them to the main window
//   strip.toggle                        the paste strip, toggled on the main thread
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture.hpp"
#include "cli_server.hpp"
#include "mcp_host.hpp"
#include "storage.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::cli_server {

inline constexpr const char* kDatabaseArgsRequired = "database arguments are required";
inline constexpr const char* kOneStatement = "CLI database statements must contain exactly one SQL statement";
inline constexpr const char* kGroupKeyItem = "vondo.groupKey";
inline constexpr const char* kGroupKeyMissing = "group key is not available";
inline constexpr const char* kGroupKeyInvalid = "stored group key is invalid";
inline constexpr const char* kGroupKeyRefused = "group key request refused";
inline constexpr const char* kGroupKeyTimedOut = "group key request timed out";
inline constexpr auto kKeyRequestWait = std::chrono::seconds(60);

struct CliDatabaseArgs {
  std::string sql;
  std::vector<Json> params;
};

/**
 * Checks a database command's arguments: present, {sql, params} or [sql] / [sql, params], one statement
 * (no ";" anywhere, no leading comment) whose first word is one of `allowed`. Pure; any thread.
 */
Result<CliDatabaseArgs> parse_cli_database_args(const std::optional<Json>& args,
                                                const std::optional<std::string>& repeated_arg,
                                                const std::vector<std::string>& allowed);

/** The open questions "may this program have the group key?", by request id. Any thread. */
class KeyRequests {
 public:
  /**
   * Registers a question, calls `ask` with its id, and waits up to `wait` for the answer: true approved,
   * false refused, nullopt unanswered. Blocks the calling thread.
   */
  std::optional<bool> ask(const std::function<void(const std::string&)>& ask, std::chrono::milliseconds wait);
  /** Answers the question; false when no such question waits (answered already, or timed out). */
  bool answer(const std::string& request_id, bool approved);

 private:
  struct Pending;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::uint64_t next_ = 1;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
};

/** What the commands reach. Every hook may be called from a connection thread. */
struct CommandParts {
  storage::AppHandle app = nullptr;
  capture::Host capture;
  const storage::DatabaseWorker* database = nullptr;
  /** An event to every window. */
  std::function<void(const std::string& event, const Json& payload)> emit;
  /** Queues the strip's toggle on the main thread; returns at once. */
  std::function<void()> toggle_strip;
  KeyRequests* key_requests = nullptr;
  /** Brings the main window forward and sends it the question with this id. */
  std::function<void(const std::string& request_id)> ask_for_key;
  std::chrono::milliseconds key_wait = kKeyRequestWait;
  /** The agents' host side; without its state the agent commands are "unsupported command". */
  mcp_host::Host mcp;
};

/** Answers one authorised request. Connection thread; may block it (database, the key question). */
Json handle_cli_request(const CommandParts& parts, const CliRequest& request);

/** answer_cli_key_request {requestId, approved}: the main window's answer to the key question. */
void register_commands(commands::CommandTable& table, KeyRequests& key_requests);

}  // namespace vondo::cli_server
