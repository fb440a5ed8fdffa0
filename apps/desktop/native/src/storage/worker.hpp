// Inside the database worker: the requests the two threads take, and the state they share.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "storage.hpp"
#include "storage/channel.hpp"
#include "storage/reads.hpp"
#include "storage/vector_codes.hpp"

namespace vondo::storage {

template <typename T>
using Reply = std::promise<Result<T>>;

struct OpenRequest {
  AppHandle app = nullptr;
  std::optional<Reply<Unit>> reply;  // none for the start-up open, which nobody waits for
};
struct SelectRequest {
  AppHandle app = nullptr;
  std::string sql;
  std::vector<Json> params;
  Reply<Rows> reply;
  std::chrono::steady_clock::time_point queued_at = std::chrono::steady_clock::now();
  std::optional<std::chrono::milliseconds> time_limit{};  // the read-only thread's; none: the query runs to its end
};
struct CliSelectRequest {
  AppHandle app = nullptr;
  std::string sql;
  std::vector<Json> params;
  Reply<CliDatabaseRows> reply;
};
struct ExecuteRequest {
  AppHandle app = nullptr;
  std::string sql;
  std::vector<Json> params;
  Reply<DatabaseExecuteResult> reply;
};
struct ExecuteBatchRequest {
  AppHandle app = nullptr;
  std::vector<DatabaseStatement> statements;
  Reply<DatabaseBatchResult> reply;
  std::chrono::steady_clock::time_point queued_at = std::chrono::steady_clock::now();
};
struct NearestRequest {
  AppHandle app = nullptr;
  NearestQuery query;
  Reply<Rows> reply;
};
struct RevisionRequest {
  std::promise<std::uint64_t> reply;
};
struct CloseRequest {
  std::promise<void> reply;
};
struct ReadTaskRequest {
  AppHandle app = nullptr;
  ReadTask task;
  std::chrono::steady_clock::time_point queued_at = std::chrono::steady_clock::now();
};

/** What a database thread takes, in this order. Dropping a request unanswered breaks its reply. */
using DatabaseRequest = std::variant<OpenRequest, SelectRequest, CliSelectRequest, ExecuteRequest, ExecuteBatchRequest,
                                     NearestRequest, RevisionRequest, CloseRequest, ReadTaskRequest>;

/**
 * Answers the request with the error text. Revision and Close have no error answer: they are dropped,
 * which their callers see as a worker that stopped.
 */
void fail_request(DatabaseRequest& request, const std::string& text);

struct RequestQueue : Channel<DatabaseRequest> {};

/** The migration gate: whether the reader may open its own connection. */
struct GateState {
  enum class Kind { Pending, Opened, Failed, Closed };
  Kind kind = Kind::Pending;
  std::string message;  // Failed only
};

struct WorkerShared {
  // The gate: the writer replaces it; the reader waits on it while it is Pending. A plain mutex, since it
  // pairs with the condition variable.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  GateState gate;

  /** Set by the factory reset while it runs: no request opens the writer's connection then. */
  std::atomic<bool> reset_hold{false};

  WriteListener on_write;

  /**
   * What the read-only thread takes for the writer's revision without asking it: the revision a write
   * will have while it runs, the writer's revision otherwise. Only the writer stores it.
   */
  std::atomic<std::uint64_t> revision_bound{0};
};

/** Replaces the gate and wakes every thread waiting on it. */
void set_migration_gate(WorkerShared& shared, GateState state);
/** A copy of the gate (tests). */
GateState migration_gate(WorkerShared& shared);

}  // namespace vondo::storage
