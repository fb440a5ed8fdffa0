// The statement guard on the real library connections: what a query or a statement may never do, and
// what the program's own SQL (full-text table, vector table, schema changes, batches) still does.
#include "storage/guard.hpp"

#include <gtest/gtest.h>

#include "storage.hpp"
#include "storage/open.hpp"
#include "storage_fixture.hpp"

namespace vondo::storage {
namespace {

namespace fs = std::filesystem;

// A refused statement must leave no trace, so the fixture keeps a second SQLite file beside the
// library for the tests to inspect afterwards. query() goes through the worker's read-only
// connection and statement() through its writer, and both reduce the answer to a string, so the
// same SQL can be tried on either side and compared with one expected text.
class StatementGuardTest : public ::testing::Test {
 protected:
  // The extension is registered before the worker starts, because the vec0 table of the second
  // test needs it on the library's connections. The directory comes before run_sql, since SQLite
  // creates a missing file but not a missing directory.
  StatementGuardTest() {
    register_vector_extension();
    start();
    fs::create_directories(outside_);
    // Another SQLite file that no statement of the library may reach.
    if (auto error = test::run_sql(other_, "CREATE TABLE t (v); INSERT INTO t VALUES ('other');"); !error.empty()) {
      // A constructor cannot use ASSERT, which returns from a void function; googletest reports
      // the exception as a failed test instead.
      throw std::runtime_error(error);
    }
  }

  /** A worker whose writer opens the library at once, as at start-up (reads wait for it). */
  void start() {
    // emplace destroys a worker still held before it makes the new one, so start() can be called
    // again within a test.
    worker_.emplace();
    queue_open(*worker_, nullptr);
  }
  /** "ok" or the error text. */
  std::string query(const std::string& sql) {
    // The rows are dropped here; tests that care about them call select() themselves.
    auto answer = select(worker_->reader(), nullptr, sql, {});
    return answer.ok() ? "ok" : answer.message();
  }
  std::string statement(const std::string& sql) {
    auto answer = execute(worker_->sender(), nullptr, sql, {});
    return answer.ok() ? "ok" : answer.message();
  }
  // For use inside an SQL literal: sql_quote treats the path and the enclosing quotes are added
  // here.
  std::string quoted(const fs::path& file) const { return "'" + sql_quote(file.string()) + "'"; }

  // Members are destroyed in reverse order, so the worker is gone before the secrets and the home
  // it uses. The paths below are computed from this one and from each other, so their order
  // matters too.
  test::TempHome home_;
  test::FakeSecrets secrets_;
  std::optional<DatabaseWorker> worker_;
  const fs::path outside_ = home_.root() / "outside";
  const fs::path other_ = outside_ / "other.sqlite";
  // Never created by the fixture: it is the file an ATTACH would make if it got through.
  const fs::path plain_ = outside_ / "plain.db";
};

// The cases share one worker and run in order, so a statement that slipped through would also
// affect those after it. The checks after the loop then look at the library, the connection's
// setting and the directory, because an error text alone does not prove that nothing happened.
TEST_F(StatementGuardTest, QueriesOnlyReadAndNeitherConnectionLeavesTheLibrary) {
  // The one row the library may hold at the end; a refused INSERT or DELETE that still took effect
  // would change this set.
  ASSERT_EQ(statement("INSERT INTO kv (key, value) VALUES ('kept', 'by the writer')"), "ok");
  // A cheap fingerprint of the other file, its header followed by its size in decimal, taken
  // before any case runs.
  const std::string other_before = test::file_header(other_) + std::to_string(fs::file_size(other_));

  struct Case {
    bool query;  // through the read-only connection (database_select), else the writer's
    std::string sql;
    std::string answer;
  };
  // The same SQL can be refused for different reasons: VACUUM INTO counts as a write on the reader
  // but as an ATTACH on the writer, and a write to sqlite_schema is reported under the name
  // sqlite_master. The DELETE behind a WITH clause and the INSERT with RETURNING look like queries
  // by their first word or by their result rows, yet must be refused as writes.
  const Case cases[] = {
      {true, "PRAGMA query_only = OFF", "statement not allowed: PRAGMA query_only"},
      {true, "INSERT INTO kv (key, value) VALUES ('written', 'by a query') RETURNING key", kQueryMayNotWrite},
      {true, "WITH v(x) AS (SELECT 1) DELETE FROM kv", kQueryMayNotWrite},
      {true, "CREATE TEMP TABLE scratch (x)", kQueryMayNotWrite},
      {true, "ATTACH DATABASE " + quoted(plain_) + " AS plain KEY ''", "statement not allowed: ATTACH"},
      {true, "SELECT sqlcipher_export('plain')", "statement not allowed: sqlcipher_export()"},
      {true, "ATTACH " + quoted(other_) + " AS other KEY ''", "statement not allowed: ATTACH"},
      {true, "DETACH DATABASE other", "statement not allowed: DETACH"},
      {true, "VACUUM INTO " + quoted(outside_ / "copy.db"), kQueryMayNotWrite},
      {true, "SELECT load_extension(" + quoted(outside_ / "module.so") + ")",
       "statement not allowed: load_extension()"},
      {true, "PRAGMA writable_schema = ON", "statement not allowed: PRAGMA writable_schema"},
      {true, "PRAGMA rekey = ''", "statement not allowed: PRAGMA rekey"},
      {true, "BEGIN", "statement not allowed: transaction control on the read-only connection"},
      {false, "PRAGMA rekey = ''", "statement not allowed: PRAGMA rekey"},
      {false, "PRAGMA key = ''", "statement not allowed: PRAGMA key"},
      {false, "ATTACH DATABASE " + quoted(plain_) + " AS plain KEY ''", "statement not allowed: ATTACH"},
      {false, "SELECT sqlcipher_export('main')", "statement not allowed: sqlcipher_export()"},
      {false, "PRAGMA writable_schema = ON", "statement not allowed: PRAGMA writable_schema"},
      {false, "UPDATE sqlite_master SET sql = NULL", "statement not allowed: writes to sqlite_master"},
      {false, "DELETE FROM sqlite_schema", "statement not allowed: writes to sqlite_master"},
      {false, "PRAGMA foreign_keys = OFF", "statement not allowed: PRAGMA foreign_keys"},
      {false, "PRAGMA journal_mode = DELETE", "statement not allowed: PRAGMA journal_mode"},
      {false, "VACUUM", "statement not allowed: VACUUM"},
      {false, "VACUUM INTO " + quoted(outside_ / "copy.db"), "statement not allowed: ATTACH"},
      // What the windows themselves send.
      {true, "PRAGMA busy_timeout = 5000", "ok"},
      {true, "PRAGMA table_info(clips_fts)", "ok"},
      {true, "SELECT name FROM pragma_table_info('clips') WHERE name = 'blob'", "ok"},
      {true, "SELECT key FROM kv", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.query ? query(c.sql) : statement(c.sql), c.answer);
  }

  EXPECT_EQ(Json(*select(worker_->reader(), nullptr, "SELECT key FROM kv", {})).dump(), R"([{"key":"kept"}])");
  // Still 1, although the first case tried to turn it off on this same connection.
  EXPECT_EQ(Json(*select(worker_->reader(), nullptr, "PRAGMA query_only", {})).dump(), R"([{"query_only":1}])");
  // A stray plain.db or copy.db would be listed here. With a single expected name, the unspecified
  // order of directory_iterator does not matter.
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(outside_)) outside.push_back(entry.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"other.sqlite"}) << "a statement created a file";
  EXPECT_EQ(test::file_header(other_) + std::to_string(fs::file_size(other_)), other_before);
  // Header and size would miss a row changed in place, so the content is read as well.
  EXPECT_EQ(test::query_text(other_, "SELECT group_concat(v) FROM t"), "other");
}

// The steps build on each other: the table is dropped before it is made in the new layout, and
// filled before the rebuild command runs on it. One refused step therefore tends to show up as
// several failures.
TEST_F(StatementGuardTest, TheProgramsOwnSchemaWorkStillRuns) {
  // The full-text table rebuilt in a new layout, the vector table made and dropped, an added column, and
  // a batch (its own BEGIN and COMMIT) on the guarded writer.
  const char* steps[] = {
      "DROP TABLE IF EXISTS clips_fts",
      "CREATE VIRTUAL TABLE clips_fts USING fts5(id UNINDEXED, title, preview, type UNINDEXED, body, "
      "tokenize = 'unicode61')",
      "INSERT INTO clips_fts (id, title, preview, type, body) VALUES ('c1', 't', 'p', 'text', 'needle')",
      "INSERT INTO clips_fts(clips_fts) VALUES('rebuild')",
      "CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING vec0(embedding float[2], clip_id TEXT)",
      "INSERT INTO clip_search_vectors (embedding, clip_id) VALUES ('[1, 0]', 'c1')",
      "ALTER TABLE kv ADD COLUMN note TEXT",
  };
  for (const char* sql : steps) EXPECT_EQ(statement(sql), "ok") << sql;
  // Two statements with their own parameters, giving the keys a and b that are read back after the
  // restart.
  auto batch = execute_batch(worker_->sender(), nullptr,
                             {{"INSERT INTO kv (key, value) VALUES ($1, 'v')", {"a"}},
                              {"INSERT INTO kv (key, value) VALUES ($1, 'v')", {"b"}}});
  EXPECT_TRUE(batch.ok()) << batch.message();

  // Read through the other connection, which has to pick up tables the writer has only just
  // created.
  EXPECT_EQ(
      Json(*select(worker_->reader(), nullptr, "SELECT id FROM clips_fts WHERE clips_fts MATCH 'needle'", {})).dump(),
      R"([{"id":"c1"}])");
  // k = 1 asks for the single nearest vector; the stored [1, 0] equals the one asked for, so its
  // distance is 0.
  EXPECT_EQ(Json(*select(worker_->reader(), nullptr,
                         "SELECT clip_id FROM clip_search_vectors WHERE embedding MATCH '[1, 0]' AND k = 1", {}))
                .dump(),
            R"([{"clip_id":"c1"}])");
  // Dropping a vec0 table also drops the tables it keeps its data in, so the guard has to let
  // those nested schema changes through.
  EXPECT_EQ(statement("DROP TABLE clip_search_vectors"), "ok");
  EXPECT_EQ(query("SELECT count(*) FROM kv"), "ok");
  // A fresh worker opens the library again: the schema is applied under the guard at every open.
  worker_.reset();
  start();
  // Just a and b: the home is new for each test, so the row kept by the other test is not here.
  EXPECT_EQ(Json(*select(worker_->reader(), nullptr, "SELECT key FROM kv ORDER BY key", {})).dump(),
            R"([{"key":"a"},{"key":"b"}])");
}

}  // namespace
}  // namespace vondo::storage
