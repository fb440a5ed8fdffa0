#include "storage/full_text_merge.hpp"

#include <sqlite3.h>

namespace vondo::storage {

Status keep_full_text_merges_apart(Connection& connection) {
  auto present =
      run_select(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'clips_fts_config'", {});
  if (!present.ok()) return present.error();
  if (present->empty()) return ok_status();
  auto set = run_select(connection, "SELECT 1 FROM clips_fts_config WHERE k = 'automerge' AND v = 0", {});
  if (!set.ok()) return set.error();
  if (!set->empty()) return ok_status();
  auto written = execute_statement(connection, "INSERT INTO clips_fts (clips_fts, rank) VALUES ('automerge', 0)", {});
  if (!written.ok()) return written.error();
  return ok_status();
}

Result<bool> merge_full_text_step(Connection& connection, int pages) {
  sqlite3* db = connection.handle();
  const auto before = sqlite3_total_changes64(db);
  // A positive page count merges only levels that hold enough segments, or finishes a merge begun before.
  auto merged = execute_statement(connection, "INSERT INTO clips_fts (clips_fts, rank) VALUES ('merge', $1)", {pages});
  if (!merged.ok()) return merged.error();
  // FTS5 counts a change for the command itself, and more once it wrote merged pages.
  return sqlite3_total_changes64(db) - before >= 2;
}

}  // namespace vondo::storage
