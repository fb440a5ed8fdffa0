// SQL on one connection: opening it, the cache of prepared statements, queries that answer rows as JSON,
// single statements, transactional batches, and the mapping of values between JSON and SQLite.
//
// The SQL text always comes from the caller and is handed to SQLite unchanged; parameters are bound by
// position, never spliced into the text. A connection belongs to one thread (it is opened without
// SQLite's own mutex); nothing here takes a lock. Failures are SQLite's own message ("database is
// locked", "UNIQUE constraint failed: t.id", …), the guard's refusal, a full disk's storage failure, or
// one of the short texts below.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage.hpp"
#include "storage/reads.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vondo::storage {

/** Read-write, create, URI file names, no mutex: the writer's flags (and those of the migration). */
inline constexpr int kOpenFlags = 0x8046;
/** Read-only, URI file names, no mutex: the read-only connection's flags. */
inline constexpr int kReadOnlyFlags = 0x8041;

enum class Access { ReadWrite, ReadOnly };
enum class GuardRole;

/** Texts of failures that SQLite does not describe itself. */
inline constexpr const char* kNoStatement = "the SQL text holds no statement";
inline constexpr const char* kReturnedRows = "the statement returned rows: run it as a query";
/** "wrong number of parameters: got N, needed M". */
std::string wrong_parameter_count(std::size_t given, int needed);

using Blob = std::vector<std::uint8_t>;
/** An SQLite value: NULL, INTEGER, REAL, TEXT or BLOB. */
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

/** JSON to SQL; cannot fail. Only integers written without a sign count as bytes of a BLOB. */
SqlValue json_to_sql(const Json& value);
/** SQL to JSON; cannot fail. Non-finite REAL becomes null, invalid UTF-8 becomes U+FFFD. */
Json sql_to_json(const SqlValue& value);
/** The text with every invalid UTF-8 sequence replaced by U+FFFD. */
std::string lossy_utf8(std::string_view bytes);

/** An open connection with its cache of up to 16 prepared statements. Move-only; one thread. */
class Connection {
 public:
  /**
   * Opens the file: read-write (creating it when absent) with kOpenFlags, or read-only with
   * kReadOnlyFlags. SQLite's error text on failure.
   */
  static Result<Connection> open(const std::filesystem::path& file, Access access = Access::ReadWrite);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  sqlite3* handle() const;
  /** Runs a script of statements, each to completion; failure() on failure. */
  Status exec(const std::string& script);
  /**
   * Puts the statement guard (storage/guard.hpp) on the connection for the rest of its life: call it
   * once the connection is keyed and its own PRAGMAs have run. A second call keeps the first guard.
   */
  Status guard(GuardRole role);
  /**
   * The error of the connection's last failed call: the guard's "statement not allowed: …", a full
   * disk as disk_full_failure() of SQLite's text, or SQLite's text.
   */
  Error failure() const;
  /** The cached statement for the text (without surrounding white space), reset and unbound. */
  Result<sqlite3_stmt*> cached(std::string_view sql);

 private:
  struct State;
  explicit Connection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/** A thread's connection slot: empty until opened, emptied again by a close. */
using ConnectionSlot = std::optional<Connection>;

struct ExecuteOutcome {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

/**
 * A query through the statement cache: row objects keyed by column name, a later repeat winning. A
 * statement that would write (sqlite3_stmt_readonly is false) is refused with kQueryMayNotWrite before it
 * runs; so are the local endpoint's queries. With a time limit, a query still running when it has passed
 * is stopped and fails with kQueryTooLong.
 */
Result<Rows> run_select(Connection& connection, const std::string& sql, const std::vector<Json>& params,
                        std::optional<std::chrono::milliseconds> time_limit = std::nullopt);
/** A query for the local endpoint, prepared anew: column names and rows in column order. */
/** Steps a query through the cache, handing each row to `visit`; its failure ends the query. */
Status run_each_row(Connection& connection, const std::string& sql, const std::vector<Json>& params,
                    const std::function<Status(const RowView&)>& visit);
Result<CliDatabaseRows> run_cli_select(Connection& connection, const std::string& sql, const std::vector<Json>& params);
/**
 * One statement. A parameterless text of two or more ";"-separated pieces runs as a script (each
 * statement stepped once, the earlier ones kept when a later one fails; 0 rows). Otherwise the first
 * statement runs to completion and must not produce a row.
 */
Result<ExecuteOutcome> execute_statement(Connection& connection, const std::string& sql,
                                         const std::vector<Json>& params);
/** The time each statement of a batch took, in order, then the commit's. */
using BatchTimes = std::vector<std::chrono::steady_clock::duration>;

/**
 * Every statement in one deferred transaction; the first failure rolls all of them back. With `times`, the
 * time of each statement that ran and of the commit are appended to it.
 */
Result<std::uint64_t> execute_batch(Connection& connection, const std::vector<DatabaseStatement>& statements,
                                    BatchTimes* times = nullptr);

/**
 * Copies what the write-ahead log holds into the database file as far as its readers allow, without waiting
 * for any of them (a passive checkpoint). The frames copied; SQLite's text on failure.
 */
Result<int> checkpoint_log(Connection& connection);

/**
 * Frees the pages the connection keeps in its cache (a long clip fills it with its own pages), for when it
 * has been idle a while; the next statement reads what it needs again.
 */
void release_cache(Connection& connection);

}  // namespace vondo::storage
