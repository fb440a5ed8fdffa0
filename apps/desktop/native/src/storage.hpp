// Library storage: the encrypted library database and the system secret store.
//
// Every access to the database goes through two dedicated threads, each with its own SQLCipher
// connection: the writer "vondo-database" (opens, migrates and applies the schema on first use, runs
// every statement that changes the library, counts writes in the revision) and the read-only thread
// "vondo-database-read" (answers queries on a connection opened read-only, so reads go on while the
// writer is busy, and no query can write). SQL from the windows never writes through a query, attaches
// another file or exports the library: both connections carry the statement guard (storage/guard.hpp).
// Callers reach them through `DatabaseWorker`, two request queues; each request carries its own one-shot
// reply, on which the caller blocks. A migration gate shared by the two threads keeps the reader from
// touching the file before the writer has opened (and, once, migrated) it.
//
// Map of the files under src/storage/:
//   channel.hpp        the request queue and one-shot reply primitives
//   worker.cpp         the two threads, the gate and the calling convention below
//   sql.hpp/.cpp       connections, the statement cache, queries, statements, batches, value mapping
//   guard.hpp/.cpp     what no window's SQL may do: the authorizer on both connections
//   open.hpp/.cpp      the database key, the encrypted open and the one-time migration of a plain file
//   schema.cpp         the library schema, applied at every open of the writer's connection
//   secret_store.cpp   the keyring items under the service "vondo" (libsecret, or a fake in tests)
//   factory_reset.cpp  erasing the library, the program's files and every keyring item
//   commands.cpp       the IPC commands of this module
//   vector_extension.cpp  sqlite-vec, registered for every connection the process opens
//   vector_codes.hpp/.cpp the nearest-neighbour search over compact codes the read-only thread keeps
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/result.hpp"

namespace vondo::shell {
class Application;
}
namespace vondo::commands {
class CommandTable;
}

namespace vondo::storage {

using Json = nlohmann::json;
/** A record written with its keys in declared order. */
using OrderedJson = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------------
// Values that cross the IPC boundary.

/** One statement of a batch. Read from {"sql", "params"} or from a two-element array [sql, params]. */
struct DatabaseStatement {
  std::string sql;
  std::vector<Json> params;
};

/** Decodes a DatabaseStatement; the error reads like the command table's argument errors. */
Result<DatabaseStatement> decode_statement(const Json& value);

struct DatabaseExecuteResult {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
  std::uint64_t revision = 0;
  OrderedJson to_json() const;  // {rowsAffected, lastInsertId, revision}
};

struct DatabaseBatchResult {
  std::uint64_t rows_affected = 0;
  std::uint64_t revision = 0;
  OrderedJson to_json() const;  // {rowsAffected, revision}
};

/** A query's answer for the local endpoint: column names (repeats kept) and rows in column order. */
struct CliDatabaseRows {
  std::vector<std::string> columns;
  std::vector<std::vector<Json>> rows;
  Json to_json() const;  // {columns, rows}: declared order is also key order
};

/** A query's answer for the windows: one JSON object per row, keyed by column name. */
using Rows = std::vector<Json>;

// ---------------------------------------------------------------------------------------------------
// Texts callers compare against or build their own answers from.

/**
 * A write that found no space left (SQLITE_FULL, ENOSPC, EDQUOT) fails with "storage failure: disk
 * full (" and the cause's own text ")". The cause is SQLite's or the system's message, never data.
 */
inline constexpr const char* kDiskFull = "storage failure: disk full";
std::string disk_full_failure(std::string_view cause);
/** Whether the system error number means the file system (or the user's quota) is full. */
bool is_disk_full(int os_error);

/** "Vondo's database worker stopped unexpectedly" (no final full stop). */
const char* database_worker_stopped();
inline constexpr const char* kDatabaseClosed = "Vondo's database is closed.";
/** A query stopped at its time limit. */
inline constexpr const char* kQueryTooLong = "The query took too long and was stopped.";

// ---------------------------------------------------------------------------------------------------
// The worker.

/** The application handle a request carries; may be null (tests, benchmarks). */
using AppHandle = shell::Application*;

/**
 * Called by the writer thread after a write that the tray's recent clips may show. Must return at once
 * (the tray merges and delays its own reload). Runs on the writer thread.
 */
using WriteListener = std::function<void(AppHandle)>;

struct WorkerShared;  // the migration gate and the reset hold, shared by both threads
struct RequestQueue;  // one thread's queue of requests

/**
 * A sending handle of one of the two queues. Copies are further handles; a thread ends once every
 * handle of its queue is gone. Any thread.
 */
class RequestSender {
 public:
  explicit RequestSender(std::shared_ptr<RequestQueue> queue);
  RequestSender(const RequestSender& other);
  RequestSender& operator=(const RequestSender&) = delete;
  ~RequestSender();
  RequestQueue& queue() const { return *queue_; }

 private:
  std::shared_ptr<RequestQueue> queue_;
};

/**
 * The two database threads and their queues. One per process, held by AppState for the life of the
 * process. Constructing it registers the vector extension (once per process), then starts
 * "vondo-database-read" and "vondo-database"; a thread that cannot be started ends the process ("failed to start Vondo
 * database read worker: …" / "… worker: …"). The destructor stops it.
 */
class DatabaseWorker {
 public:
  explicit DatabaseWorker(WriteListener on_write = {});
  DatabaseWorker(const DatabaseWorker&) = delete;
  DatabaseWorker& operator=(const DatabaseWorker&) = delete;
  ~DatabaseWorker();

  /**
   * Ends both threads and waits for them: a request in progress finishes, queued ones are dropped
   * (their callers get database_worker_stopped()), later sends fail whatever handles are still held,
   * and both connections are closed. The process calls it before exit(), which tears down the crypto
   * library the connections use. Idempotent; not from a database thread.
   */
  void stop();

  /** A new sending handle to the writer's queue / the read-only thread's queue. Any thread. */
  RequestSender sender() const;
  RequestSender reader() const;

  const std::shared_ptr<WorkerShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<WorkerShared> shared_;
  std::unique_ptr<RequestSender> writer_queue_;
  std::unique_ptr<RequestSender> reader_queue_;
  std::thread reader_thread_;
  std::thread writer_thread_;
};

// The calling convention: each call builds one request with a fresh one-shot reply, sends it on the
// queue, and blocks until the answer comes, without a time limit. A queue whose thread has ended, or a
// request the thread discarded, gives database_worker_stopped(). These block: never call them on the
// event-loop thread or an asynchronous-pool thread.

/** Queues the open of the writer's connection and does not wait (the start-up phase). */
void queue_open(const DatabaseWorker& worker, AppHandle app);
/** Opens the writer's connection and waits for the outcome. */
Status open(const RequestSender& queue, AppHandle app);
/**
 * A query on the queue's thread. With a time limit, the read-only thread (whose one connection every
 * window's reads share) stops the query once it has run that long, its wait in the queue not counted:
 * it fails with kQueryTooLong. The writer runs a query to its end.
 */
Result<Rows> select(const RequestSender& queue, AppHandle app, std::string sql, std::vector<Json> params,
                    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);
Result<CliDatabaseRows> cli_select(const RequestSender& queue, AppHandle app, std::string sql,
                                   std::vector<Json> params);
Result<DatabaseExecuteResult> execute(const RequestSender& queue, AppHandle app, std::string sql,
                                      std::vector<Json> params);
Result<DatabaseBatchResult> execute_batch(const RequestSender& queue, AppHandle app,
                                          std::vector<DatabaseStatement> statements);
Result<std::uint64_t> revision(const RequestSender& queue);
/**
 * The k rows of `clip_search_vectors` nearest to the vector, nearest first, as the table's own
 * `embedding MATCH ? AND k = ?` query answers them ({clip_id, clip_type, pinned, distance}), found
 * through the codes the read-only thread keeps (storage/vector_codes.hpp). Send it to the reader's
 * queue. SQLite's text when the table is missing; an error when the vector's length is not the
 * table's dimension.
 */
Result<Rows> nearest_vectors(const RequestSender& queue, AppHandle app, std::vector<float> vector, int k);
/** How long the read-only thread keeps the codes after the last nearest-neighbour search. */
inline constexpr std::chrono::minutes kVectorCodesIdle{5};

/**
 * A query on a read-only connection of its own, opened for it (after the writer's open, as the reader's)
 * and closed after it: for a long read that must not keep the read-only thread from the windows' reads.
 * Blocking; any thread but the event loop's.
 */
Result<Rows> select_apart(const DatabaseWorker& worker, const std::string& sql, const std::vector<Json>& params);

/**
 * The statements that have the clip list's counters (clip_counts, collection_counts) and the embeddings'
 * (clip_vector_counts) counted again from the clip rows: they start the counters over and leave the
 * counting to the writer's background fills.
 * Run them as one batch on the writer. The schema's triggers keep the counters current with every write,
 * so this only repairs counters that disagree with a recount. Pure; any thread.
 */
const std::vector<std::string>& count_repair_statements();
/**
 * Closes that thread's connection. With a limit, gives "timeout" as the error text when no answer came
 * in time (the request stays queued; its late answer is dropped).
 */
Status close(const RequestSender& queue, std::optional<std::chrono::milliseconds> limit = std::nullopt);
inline constexpr const char* kCloseTimedOut = "timeout";

// ---------------------------------------------------------------------------------------------------
// The secret store: keyring items under the service "vondo", the item's name as the account. Every
// operation holds one process-wide lock from start to end, so keyring calls never overlap. Blocking
// (D-Bus round trips): any thread but the event loop's.

/** The item's text; nullopt when it does not exist; or the keyring client's error text. */
Result<std::optional<std::string>> secure_store_read(const std::string& name);
/** Creates or replaces the item. */
Status secure_store_write(const std::string& name, const std::string& value);
/** Removes the item; an absent item counts as removed. */
Status secure_store_delete(const std::string& name);
/** The names of every item of the service "vondo". */
Result<std::vector<std::string>> secure_store_list();
/**
 * Reads every item in one pass, so that the reads of start-up (the database key, the windows' keys)
 * are answered from that copy for the next `lasting` instead of one keyring search each. Any write or
 * removal drops the copy at once, and so does its end; the texts are overwritten when dropped. A
 * keyring that cannot be read (locked, absent) leaves no copy: the reads then go to it as before.
 */
void secure_store_prefetch(std::chrono::milliseconds lasting);

/**
 * The error text of an operation refused because the keyring's collection (or the item) is locked. No
 * operation asks the user for the keyring's password or waits for it: the first refusal writes one
 * "keyring" line to the diagnostic log and starts watching the Secret Service for the unlock.
 */
inline constexpr const char* kKeyringLocked = "keyring locked";

/**
 * Adds a listener that is called each time the keyring is seen unlocked again after an operation was
 * refused with kKeyringLocked; the call comes from the keyring watch's own thread, never under the
 * secret store's lock, so the listener may use the secret store and the database.
 */
void on_keyring_unlocked(std::function<void()> listener);

/**
 * The windows' way in to the secret store: kKeyringLocked while a locked keyring is waited for; while
 * the unlock listeners run it blocks until they are done; otherwise nothing. Blocking.
 */
Status window_keyring_access();

/**
 * Ends a wait for the keyring's unlock and joins the watch's thread; no later refusal starts another.
 * At quit (and at the end of a test that locked the keyring). Blocks for at most one Secret Service call.
 */
void stop_keyring_watch();

/** Whether the main window may read or write the item over IPC: the front end's items, never the database key. */
bool is_window_secret(const std::string& name);

/**
 * Whether the window with this label may read the item: `main` every item of is_window_secret; the paste
 * strip, which only opens the clips of the library, the group-key items (the current key, its marker, a
 * rotation's checkpoint, the retired keys), never the device identity or another service's tokens; any
 * other window none. Only `main` writes or removes items.
 */
bool window_may_read_secret(const std::string& window, const std::string& name);

// ---------------------------------------------------------------------------------------------------
// The factory reset.

/**
 * Closes both database threads' connections (30 seconds at most each), deletes ~/.vondo, the legacy
 * database in the configuration directory and every keyring item of the service "vondo". While it runs,
 * no request reopens the database: they are answered kDatabaseClosed. Blocking.
 */
Status factory_reset_blocking(const DatabaseWorker& worker);
/** The same with another close limit (tests). */
Status factory_reset_blocking(const DatabaseWorker& worker, std::chrono::milliseconds close_limit);

// ---------------------------------------------------------------------------------------------------
// Assembly.

/**
 * Loads sqlite-vec and registers it as an automatic extension, so that every connection opened later in
 * the process has the vec0 table and its functions. Call once, before the first connection opens.
 * Gives false (and logs) when the module could not be loaded; the database still works without it.
 */
bool register_vector_extension();

/** database_select, database_execute, database_execute_batch, database_revision,
 *  database_nearest_vectors, secure_store_get, secure_store_set, secure_store_remove, factory_reset. */
void register_commands(commands::CommandTable& table, const DatabaseWorker& database);

}  // namespace vondo::storage
