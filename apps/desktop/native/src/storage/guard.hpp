// The statement guard of the library connections: what SQL from a window may never do, whichever
// connection runs it.
//
// Both connections get an authorizer once they are keyed and set up, and SQLite's defensive mode. The
// authorizer refuses ATTACH and DETACH (VACUUM too, which attaches), sqlcipher_export() and
// load_extension(), and every PRAGMA but the few the program itself issues after the open. The read-only
// connection also refuses transaction control: a query has no business holding a snapshot open. Direct
// writes to sqlite_master are refused by SQLite itself in defensive mode (writable_schema cannot be
// turned on), and the refusal is reported with the same words.
//
// Every refusal reads "statement not allowed: " and what was refused. It names the statement's kind or
// the PRAGMA, never a value from the SQL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage.hpp"

struct sqlite3;

namespace vondo::storage {

inline constexpr std::string_view kNotAllowed = "statement not allowed: ";
/** A query (database_select) that would change something. */
inline constexpr const char* kQueryMayNotWrite = "statement not allowed: a query may not write";

enum class GuardRole {
  Writer,  // the writer's connection: every statement a window may send
  Reader,  // the read-only connection: queries only
};

/**
 * What the authorizer refuses for one callback (SQLite's action code and its first two arguments), as
 * the text after "statement not allowed: "; nothing when the action is allowed. Pure.
 */
std::optional<std::string> guard_refusal(GuardRole role, int action, const char* first, const char* second);

/**
 * The guard of one connection: installed with install(), it records the reason of its last refusal so
 * that the failing call can report it. Lives as long as the connection and must not move once installed.
 * Used on the connection's own thread only.
 */
class StatementGuard {
 public:
  explicit StatementGuard(GuardRole role) : role_(role) {}
  StatementGuard(const StatementGuard&) = delete;
  StatementGuard& operator=(const StatementGuard&) = delete;

  /** Turns on defensive mode and sets the authorizer; SQLite's error text on failure. */
  Status install(sqlite3* db);
  /**
   * The refusal text for the connection's current error when the guard caused it ("statement not
   * allowed: …"); nothing otherwise. The recorded reason is used up.
   */
  std::optional<std::string> take_refusal(sqlite3* db);

 private:
  static int authorize(void* self, int action, const char* first, const char* second, const char* database,
                       const char* trigger);
  GuardRole role_;
  std::string refusal_;
};

}  // namespace vondo::storage
