// Opening the encrypted library database `~/.vondo/clips.db`: the key from the keyring, the one-time
// migration of an unencrypted file, the writer's connection with its pragmas and schema, and the reader's
// read-only connection. Both library connections get the statement guard once their own PRAGMAs have
// run; the migration's connection to the unencrypted file never does (it attaches and exports).
//
// Only the writer thread calls database_connection and only the reader thread database_read_connection;
// each slot belongs to its thread. Every failure is one text for the request that caused the open; the
// slot stays empty and the next request tries the whole open again, an unfinished migration included.
//
// The migration is a small state machine kept on disk, beside clips.db:
//   clips.db.sqlcipher-migration  the encrypted copy being built
//   clips.db.plaintext-backup     a copy of the unencrypted library, until the encrypted one has opened
//   clips.db.migration-marker     present while a migration is under way ("export", then "swap")
//   clips.db.backup-retained      written by earlier builds; removed with the backup
// so an open after a crash at any point resumes or repairs it. No plaintext outlives the first open that
// finds the encrypted library sound: the backup goes then, and so does a legacy `vondo.db` that was
// copied in as the library.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sql.hpp"
#include "storage/worker.hpp"

namespace vondo::storage {

inline constexpr const char* kKeyItem = "vondo.databaseKey";
inline constexpr const char* kKeyMarkerItem = "vondo.databaseKey.initialized";

inline constexpr const char* kKeyDamaged = "Vondo's database key is damaged. Restore it before opening the library.";
inline constexpr const char* kKeyMissing =
    "Vondo's database key is missing. A replacement cannot read the existing library.";
inline constexpr const char* kMigrationValidationFailed = "SQLCipher migration row validation failed.";
inline constexpr const char* kUnableToOpen =
    "Unable to open Vondo's encrypted database. The device key may be missing or invalid.";

/** The database key as 64 lowercase hex digits; made (and stored) on a first start. Keyring errors unchanged. */
Result<std::string> database_key();

/** The writer's connection: opened into the slot (migrating once if needed) when it is empty. */
Result<Connection*> database_connection(ConnectionSlot& slot);

/** The reader's connection: opened once the gate says the writer has opened (waits while Pending). */
Result<Connection*> database_read_connection(ConnectionSlot& slot, WorkerShared& shared);

/** Creates or extends the schema; every step is idempotent, so it runs at every open. */
Status apply_schema(Connection& connection);

/** The text with every single quote doubled; no quotes are added around it. */
std::string sql_quote(std::string_view text);

/** The raw-key form of a hex key: "x'…'" inside double quotes, so no passphrase derivation happens. */
std::string raw_key_literal(std::string_view hex_key);

struct SchemaStep {
  const char* sql;
  bool optional;  // an added column: a failure is skipped
  // A step that reads every clip is skipped when this select answers a row (its work is left to the background).
  const char* done_when = nullptr;
};
const std::vector<SchemaStep>& schema_steps();

/**
 * Kept rows that a library from an earlier build lacks (the list counters, the highest clock counter),
 * and indexes new to a large library, are not made at open: the open notes each as due in
 * `library_fills`. A fill of kept rows has a mark (`upto`, the highest clip rowid counted so far). The
 * writer thread runs them between its requests, one bounded batch at a time; each batch moves the mark
 * in its own transaction, so a fill stopped anywhere goes on from there at the next open, and a finished
 * fill leaves no row. Until the counters' fill is done, the triggers count only the rows at or below its
 * mark: the counters hold exactly that part of the library, and readers say they are counting (they
 * never recount the rest: that reads every clip past the mark). The index builds come last, each in one
 * statement, when the writer has been idle for a while and the database has been open for a minute.
 */
enum class FillsDue {
  None,
  Batches,  // fills of kept rows, in batches
  Builds,   // only index builds, each one statement that reads every clip: left for a quiet moment
};
Result<FillsDue> fills_due(Connection& connection);
/**
 * One batch of at most `rows` clips of each fill due; once none is left, one build. What is still due
 * after it.
 */
Result<FillsDue> run_fill_batch(Connection& connection, std::int64_t rows);

namespace testing {
/**
 * Called at each point of the migration where a crash leaves a distinct state on disk: "marker-export",
 * "exported", "backup-written", "marker-swap", "plain-removed", "renamed", "opened". A test that throws
 * from it leaves the files as a crash there would.
 */
using MigrationHook = std::function<void(std::string_view stage)>;
void set_migration_hook(MigrationHook hook);
/** While held, the writer thread runs no background fill batch (they stay due). */
void hold_background_fills(bool held);
bool background_fills_held();
}  // namespace testing

}  // namespace vondo::storage
