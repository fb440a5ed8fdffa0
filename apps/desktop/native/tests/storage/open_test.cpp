// Opening the encrypted library: the key, the encrypted file, the one-time migration and its recovery
// after a crash at any point, the legacy copy, and the schema.
#include "storage/open.hpp"

#include <gtest/gtest.h>

#include "diagnostics.hpp"
#include "storage_fixture.hpp"

namespace vondo::storage {
namespace {

using test::FakeSecrets;
using test::TempHome;
namespace fs = std::filesystem;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string stored_key(FakeSecrets& secrets) { return secrets->items.count(kKeyItem) ? secrets->items[kKeyItem] : ""; }

int count_in(Connection& db, const std::string& sql) {
  auto rows = run_select(db, sql, {});
  if (!rows.ok()) return -1;
  return rows->front().begin()->get<int>();
}

TEST(DatabaseOpenTest, FirstStartMakesAKeyAndAnEncryptedLibrary) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  auto db = database_connection(slot);
  ASSERT_TRUE(db.ok()) << db.message();

  const std::string key = stored_key(secrets);
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(secrets->items[kKeyMarkerItem], "1");

  // Every table of the schema is there, the vector table aside (the front end makes it).
  EXPECT_EQ(count_in(**db,
                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('clips', "
                     "'collections', 'devices', 'kv', 'outbox', 'outbox_ack', 'outbox_delivery', 'sync_counter', "
                     "'sync_delivered', 'sync_vector', 'sync_versions', 'sync_peer_vector', 'sync_holes', "
                     "'clip_purge', 'clips_fts', 'clip_ai_enrichment', 'clip_thumbnails', 'clip_revisions', "
                     "'clip_collections')"),
            19);
  EXPECT_EQ(count_in(**db, "SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
  slot.reset();

  EXPECT_FALSE(test::begins_as_plain_sqlite(home.database()));
  EXPECT_EQ(test::query_text(home.database(), "SELECT count(*) FROM clips", key), "0");
  EXPECT_EQ(test::query_text(home.database(), "SELECT count(*) FROM clips").rfind("error: file is not a database", 0),
            0u);
  // Nothing but the library and its WAL files is left beside it.
  for (const char* side : {".sqlcipher-migration", ".plaintext-backup", ".migration-marker", ".backup-retained"}) {
    EXPECT_FALSE(fs::exists(home.side(side))) << side;
  }

  // The next open uses the same key.
  ASSERT_TRUE(database_connection(slot).ok());
  EXPECT_EQ(stored_key(secrets), key);
}

TEST(DatabaseOpenTest, KeyItemsDecideBetweenUseRefusalAndCreation) {
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> marker;
    const char* error;  // nullptr: opens
  };
  const Case cases[] = {
      {kKey.substr(1), std::nullopt, kKeyDamaged},        // 63 characters
      {kKey.substr(1) + "g", std::nullopt, kKeyDamaged},  // not a hex digit
      {std::nullopt, "1", kKeyMissing},                   // made once, lost since
      {kKey, "1", nullptr},
      {std::string("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"), std::nullopt, nullptr},
      {std::nullopt, "0", nullptr},  // a marker other than "1" is no marker
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.value_or("(no key)") + " / " + c.marker.value_or("(no marker)"));
    TempHome home;
    FakeSecrets secrets;
    if (c.key) secrets->items[kKeyItem] = *c.key;
    if (c.marker) secrets->items[kKeyMarkerItem] = *c.marker;
    const auto before = secrets->items;
    ConnectionSlot slot;
    auto db = database_connection(slot);
    if (c.error) {
      ASSERT_FALSE(db.ok());
      EXPECT_EQ(db.message(), c.error);
      EXPECT_EQ(secrets->items, before);  // no key is made or rewritten
      EXPECT_FALSE(fs::exists(home.database()));
      EXPECT_FALSE(slot.has_value());
    } else {
      ASSERT_TRUE(db.ok()) << db.message();
      if (c.key) {
        EXPECT_EQ(test::query_text(home.database(), "SELECT count(*) FROM clips", kKey), "0");
      }
    }
  }
}

TEST(DatabaseOpenTest, KeyringFailureIsTheAnswer) {
  TempHome home;
  FakeSecrets secrets;
  secrets->failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  ConnectionSlot slot;
  EXPECT_EQ(database_connection(slot).message(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
}

TEST(DatabaseOpenTest, WrongKeyLeavesTheFileAlone) {
  TempHome home;
  FakeSecrets secrets;
  {
    ConnectionSlot slot;
    ASSERT_TRUE(database_connection(slot).ok());
  }
  secrets->items[kKeyItem] = kKey;  // another installation's key
  const auto size = fs::file_size(home.database());
  const std::string header = test::file_header(home.database());
  ConnectionSlot slot;
  EXPECT_EQ(database_connection(slot).message(), kUnableToOpen);
  EXPECT_EQ(fs::file_size(home.database()), size);
  EXPECT_EQ(test::file_header(home.database()), header);
}

TEST(DatabaseOpenTest, EmptyFileBecomesANewLibrary) {
  TempHome home;
  FakeSecrets secrets;
  fs::create_directories(home.vondo());
  std::ofstream(home.database()).close();
  ConnectionSlot slot;
  ASSERT_TRUE(database_connection(slot).ok());
  slot.reset();
  EXPECT_FALSE(test::begins_as_plain_sqlite(home.database()));
  EXPECT_EQ(test::query_text(home.database(), "SELECT count(*) FROM clips", stored_key(secrets)), "0");
}

// A crash can stop the migration after any step; the next open must still end with the whole library,
// encrypted, and no plaintext anywhere.
TEST(DatabaseMigrationTest, ResumesAfterACrashAtEveryStage) {
  const char* stages[] = {"none",        "marker-export", "exported", "backup-written",
                          "marker-swap", "plain-removed", "renamed",  "opened"};
  for (const char* crash_at : stages) {
    SCOPED_TRACE(crash_at);
    TempHome home;
    FakeSecrets secrets;
    secrets->items[kKeyItem] = kKey;
    test::make_plain_library(home.database(), 1000);
    ASSERT_TRUE(test::begins_as_plain_sqlite(home.database()));

    struct Crash {};
    testing::set_migration_hook([&](std::string_view stage) {
      if (stage == crash_at) throw Crash{};
    });
    {
      ConnectionSlot slot;
      try {
        (void)database_connection(slot);
      } catch (const Crash&) {
      }
    }
    testing::set_migration_hook(nullptr);

    ConnectionSlot slot;
    auto db = database_connection(slot);
    ASSERT_TRUE(db.ok()) << db.message();
    EXPECT_EQ(count_in(**db, "SELECT count(*) FROM clips"), 1000);
    EXPECT_EQ(count_in(**db, "SELECT count(*) FROM clip_collections"), 1000);  // the backfill ran
    slot.reset();

    EXPECT_FALSE(test::begins_as_plain_sqlite(home.database()));
    EXPECT_EQ(test::query_text(home.database(), "SELECT content FROM clips WHERE id = 'clip-7'", kKey),
              "secret text number 7");
    for (const char* side : {".sqlcipher-migration", ".plaintext-backup", ".migration-marker", ".backup-retained"}) {
      EXPECT_FALSE(fs::exists(home.side(side))) << side;
    }
  }
}

TEST(DatabaseMigrationTest, QuoteInTheHomePath) {
  TempHome home("it's home");
  FakeSecrets secrets;
  test::make_plain_library(home.database(), 3);
  ConnectionSlot slot;
  auto db = database_connection(slot);
  ASSERT_TRUE(db.ok()) << db.message();
  EXPECT_EQ(count_in(**db, "SELECT count(*) FROM clips"), 3);
}

TEST(DatabaseMigrationTest, FileWithoutClipsTableNeverMigrates) {
  TempHome home;
  FakeSecrets secrets;
  fs::create_directories(home.vondo());
  ASSERT_EQ(test::run_sql(home.database(), "CREATE TABLE notes (x); INSERT INTO notes VALUES (1);"), "");
  for (int attempt = 0; attempt < 2; ++attempt) {
    ConnectionSlot slot;
    EXPECT_EQ(database_connection(slot).message(), kMigrationValidationFailed);
  }
  EXPECT_TRUE(test::begins_as_plain_sqlite(home.database()));
  EXPECT_EQ(test::query_text(home.database(), "SELECT count(*) FROM notes"), "1");
}

TEST(DatabaseMigrationTest, BackupIsRestoredWhenTheEncryptedCopyIsGone) {
  TempHome home;
  FakeSecrets secrets;
  test::make_plain_library(home.database(), 5);
  // What a crash between removing the library and renaming leaves, with the encrypted copy lost too.
  fs::rename(home.database(), home.side(".plaintext-backup"));
  std::ofstream(home.side(".migration-marker")) << "swap";
  ConnectionSlot slot;
  auto db = database_connection(slot);
  ASSERT_TRUE(db.ok()) << db.message();
  EXPECT_EQ(count_in(**db, "SELECT count(*) FROM clips"), 5);
  EXPECT_FALSE(fs::exists(home.side(".plaintext-backup")));
  EXPECT_FALSE(fs::exists(home.side(".migration-marker")));
}

TEST(DatabaseMigrationTest, CopiedLegacyDatabaseDoesNotOutliveTheMigration) {
  TempHome home;
  FakeSecrets secrets;
  const fs::path legacy = home.config() / "vondo.db";
  test::make_plain_library(legacy, 20, /*wal=*/true);
  ConnectionSlot slot;
  auto db = database_connection(slot);
  ASSERT_TRUE(db.ok()) << db.message();
  EXPECT_EQ(count_in(**db, "SELECT count(*) FROM clips"), 20);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(legacy.string() + suffix)) << suffix;
  EXPECT_FALSE(fs::exists(home.side(".plaintext-backup")));
}

/**
 * A legacy library of `clips` rows whose last `in_log` rows are committed to its write-ahead log only,
 * as the old program leaves it when it ends without a checkpoint.
 */
void make_legacy_with_log(const fs::path& legacy, int clips, int in_log) {
  test::make_plain_library(legacy, clips - in_log, /*wal=*/true);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(legacy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  const std::string sql =
      "PRAGMA wal_autocheckpoint = 0; INSERT INTO clips (id, type, content, preview, title, meta, "
      "created_at, updated_at, hash, fields_clock) SELECT 'late-' || id, type, content, preview, "
      "title, meta, created_at, updated_at, 'late:' || hash, fields_clock FROM clips LIMIT " +
      std::to_string(in_log) + ";";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_GT(fs::file_size(legacy.string() + "-wal"), 0u);
}

TEST(DatabaseMigrationTest, LegacyRowsOnlyInTheWriteAheadLogReachTheLibrary) {
  TempHome home;
  FakeSecrets secrets;
  const fs::path legacy = home.config() / "vondo.db";
  make_legacy_with_log(legacy, 12, 4);
  ConnectionSlot slot;
  auto db = database_connection(slot);
  ASSERT_TRUE(db.ok()) << db.message();
  EXPECT_EQ(count_in(**db, "SELECT count(*) FROM clips"), 12);
  EXPECT_EQ(count_in(**db, "SELECT count(*) FROM clips WHERE id LIKE 'late-%'"), 4);
  // The log was folded into the legacy file before the copy, so the copy is that file and it goes.
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(legacy.string() + suffix)) << suffix;
}

TEST(DatabaseMigrationTest, LegacyDatabaseThatWasNotCopiedStays) {
  TempHome home;
  FakeSecrets secrets;
  const fs::path legacy = home.config() / "vondo.db";
  test::make_plain_library(legacy, 2);
  test::make_plain_library(home.database(), 3);  // the library came from elsewhere
  ConnectionSlot slot;
  auto db = database_connection(slot);
  ASSERT_TRUE(db.ok()) << db.message();
  EXPECT_EQ(count_in(**db, "SELECT count(*) FROM clips"), 3);
  EXPECT_TRUE(fs::exists(legacy));
}

TEST(DatabaseSchemaTest, OlderLibraryGainsTheAddedColumnsOnce) {
  TempHome home;
  FakeSecrets secrets;
  secrets->items[kKeyItem] = kKey;
  fs::create_directories(home.vondo());
  // The older layout of every table that has since gained columns, encrypted.
  ASSERT_EQ(
      test::run_sql(
          home.database(),
          "CREATE TABLE collections (id TEXT PRIMARY KEY, name TEXT NOT NULL, icon TEXT NOT NULL, "
          "color TEXT NOT NULL, \"order\" INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL, "
          "deleted_at TEXT, clock TEXT NOT NULL);"
          "INSERT INTO collections VALUES ('c1', 'n', 'i', 'red', 0, 'u', NULL, '{}');"
          "CREATE TABLE devices (id TEXT PRIMARY KEY, name TEXT NOT NULL, platform TEXT NOT NULL, "
          "last_seen_at TEXT NOT NULL, public_key TEXT NOT NULL, paired INTEGER NOT NULL DEFAULT 0, "
          "online INTEGER NOT NULL DEFAULT 0, is_current INTEGER NOT NULL DEFAULT 0);"
          "INSERT INTO devices (id, name, platform, last_seen_at, public_key) VALUES ('d', 'n', 'linux', 't', 'k');",
          kKey),
      "");
  auto skipped = [] {
    int n = 0;
    for (const auto& line : diagnostics::diagnostic_log_lines())
      n += line.find("schema.optional.skipped") != std::string::npos;
    return n;
  };
  const int skipped_before = skipped();
  ConnectionSlot slot;
  auto db = database_connection(slot);
  ASSERT_TRUE(db.ok()) << db.message();
  int added = 0;
  for (const char* table : {"clips", "collections", "devices", "outbox", "sync_counter", "clip_ai_enrichment"}) {
    added +=
        count_in(**db, std::string("SELECT count(*) FROM pragma_table_info('") + table +
                           "') WHERE name IN ('blob', 'html', 'local_only', 'description', 'last_converged_at', "
                           "'trust_state', 'revoked_at', 'kind', 'clip_id', 'delivered', 'seeded', 'link_preview', "
                           "'ocr_confidence', 'ocr_script', 'classification_confidence', 'suggested_type', "
                           "'suggested_type_confidence')");
  }
  EXPECT_EQ(added, 17 + 1);  // clip_ai_enrichment.clip_id has that name from the start
  auto rows = run_select(**db, "SELECT local_only, description FROM collections", {});
  EXPECT_EQ(Json(*rows).dump(), R"([{"description":"","local_only":0}])");
  rows = run_select(**db, "SELECT trust_state FROM devices", {});
  EXPECT_EQ(Json(*rows).dump(), R"([{"trust_state":"trusted"}])");
  slot.reset();
  ASSERT_TRUE(database_connection(slot).ok());
  EXPECT_EQ(skipped(), skipped_before);  // existing columns are skipped silently
  EXPECT_EQ(schema_steps().size(), 74u);
}

TEST(DatabaseSchemaTest, OutboxStampsSyncVersions) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  Connection& db = **database_connection(slot);
  const std::string clip_change = R"({"kind":"clip","clip":{"id":"A"}})";
  // Without a counter row nothing is stamped.
  ASSERT_TRUE(execute_statement(db, "INSERT INTO outbox (body) VALUES ($1)", {clip_change}).ok());
  EXPECT_EQ(count_in(db, "SELECT count(*) FROM sync_versions"), 0);

  ASSERT_TRUE(execute_statement(db, "INSERT INTO sync_counter (id, origin, seq) VALUES (1, 'O', 4)", {}).ok());
  ASSERT_TRUE(execute_statement(db, "INSERT INTO outbox (body) VALUES ($1)", {clip_change}).ok());
  EXPECT_EQ(Json(*run_select(db, "SELECT seq FROM sync_counter", {})).dump(), R"([{"seq":5}])");
  EXPECT_EQ(Json(*run_select(db, "SELECT kind, record_id, origin, seq FROM sync_versions", {})).dump(),
            R"([{"kind":"clip","origin":"O","record_id":"A","seq":5}])");
  EXPECT_EQ(Json(*run_select(db, "SELECT origin, seq FROM sync_vector", {})).dump(), R"([{"origin":"O","seq":5}])");

  // A collection change stamps under its own id; a purge stamps nothing; the same record moves up.
  ASSERT_TRUE(execute_statement(db, "INSERT INTO outbox (body) VALUES ($1)",
                                {R"({"kind":"collection","collection":{"id":"C"}})"})
                  .ok());
  ASSERT_TRUE(execute_statement(db, "INSERT INTO outbox (body) VALUES ($1)", {R"({"kind":"purge","ids":["A"]})"}).ok());
  ASSERT_TRUE(execute_statement(db, "INSERT INTO outbox (body) VALUES ($1)", {clip_change}).ok());
  EXPECT_EQ(Json(*run_select(db, "SELECT kind, record_id, seq FROM sync_versions ORDER BY seq", {})).dump(),
            R"([{"kind":"collection","record_id":"C","seq":6},{"kind":"clip","record_id":"A","seq":7}])");
}

TEST(DatabaseSchemaTest, MembershipsFollowCollectionIds) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  Connection& db = **database_connection(slot);
  auto insert = [&](const std::string& id, const std::string& collections) {
    return execute_statement(
        db,
        "INSERT INTO clips (id, type, content, preview, title, meta, collection_ids, created_at, "
        "updated_at, hash, fields_clock) VALUES ($1, 'text', '', '', '', '{}', $2, 't', 't', 'h', '{}')",
        {id, collections});
  };
  ASSERT_TRUE(insert("x", R"(["c1","c2"])").ok());
  ASSERT_TRUE(insert("bad", "not json").ok());
  EXPECT_EQ(count_in(db, "SELECT count(*) FROM clip_collections WHERE clip_id = 'x'"), 2);
  EXPECT_EQ(count_in(db, "SELECT count(*) FROM clip_collections WHERE clip_id = 'bad'"), 0);
  ASSERT_TRUE(execute_statement(db, "UPDATE clips SET collection_ids = '[\"c2\"]' WHERE id = 'x'", {}).ok());
  EXPECT_EQ(Json(*run_select(db, "SELECT collection_id FROM clip_collections", {})).dump(),
            R"([{"collection_id":"c2"}])");
  ASSERT_TRUE(execute_statement(db, "DELETE FROM clips WHERE id = 'x'", {}).ok());
  EXPECT_EQ(count_in(db, "SELECT count(*) FROM clip_collections"), 0);
}

TEST(DatabaseSchemaTest, HighestClockCounterIsKeptByTheWrites) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  auto high = [&] {
    return Json(*run_select(**database_connection(slot), "SELECT counter FROM clock_high", {})).dump();
  };
  auto run = [&](const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<Json> values(params.begin(), params.end());
    auto done = execute_statement(**database_connection(slot), sql, values);
    ASSERT_TRUE(done.ok()) << done.message();
  };
  const std::string insert_clip =
      "INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, fields_clock, "
      "members) VALUES ($1, 'text', '', '', '', '{}', 't', 't', 'h', $2, $3)";
  EXPECT_EQ(high(), R"([{"counter":0}])");
  run(insert_clip, {"a", R"({"counter":4})", R"({"c":{"present":true,"clock":{"counter":9}}})"});
  run(insert_clip, {"b", "not json", R"({"c":"no clock","d":[1]})"});
  EXPECT_EQ(high(), R"([{"counter":9}])");
  // Lower or unreadable counters leave it; a higher one in any clock raises it.
  run("UPDATE clips SET fields_clock = '{\"counter\":2}' WHERE id = 'a'");
  run("UPDATE clips SET members = '{\"c\":{\"clock\":{\"counter\":\"99\"}}}' WHERE id = 'b'");
  EXPECT_EQ(high(), R"([{"counter":9}])");
  run("UPDATE clips SET members = '{\"c\":{\"clock\":{\"counter\":11}}}' WHERE id = 'b'");
  EXPECT_EQ(high(), R"([{"counter":11}])");
  run("INSERT INTO collections (id, name, icon, color, updated_at, clock) VALUES ('k', 'n', 'i', 'r', 'u', "
      "'{\"counter\":12}')");
  run("UPDATE collections SET clock = '{\"counter\":13.5}' WHERE id = 'k'");
  EXPECT_EQ(high(), R"([{"counter":13.5}])");

  // An emptied counter table starts again from the next write.
  run("DELETE FROM clock_high");
  run(insert_clip, {"c", R"({"counter":3})", "{}"});
  EXPECT_EQ(high(), R"([{"counter":3}])");

  // A library from before the kept counter gets it once, from the rows it has.
  run("DELETE FROM collections");
  run("DROP TABLE clock_high");
  slot.reset();
  EXPECT_EQ(high(), R"([{"counter":11}])");
}

TEST(DatabaseSchemaTest, KeptRowsAreFilledOnceAndNotReadAgainAtEveryOpen) {
  struct Case {
    const char* kept;    // the kept value, read back
    const char* tamper;  // changes it without the clips changing
    const char* forget;  // takes away what says the fill was done
    const char* refilled;
  };
  const Case cases[] = {
      {"SELECT count(*) AS n FROM clip_collections", "DELETE FROM clip_collections",
       "DROP TRIGGER clips_collections_insert", R"([{"n":2}])"},
      {"SELECT live AS n FROM clip_counts", "UPDATE clip_counts SET live = 40", "DELETE FROM clip_counts",
       R"([{"n":2}])"},
      {"SELECT counter AS n FROM clock_high", "UPDATE clock_high SET counter = 1", "DELETE FROM clock_high",
       R"([{"n":7}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    TempHome home;
    FakeSecrets secrets;
    ConnectionSlot slot;
    auto run = [&](const std::string& sql) {
      auto done = execute_statement(**database_connection(slot), sql, {});
      ASSERT_TRUE(done.ok()) << done.message();
    };
    auto kept = [&] { return Json(*run_select(**database_connection(slot), c.kept, {})).dump(); };
    run("INSERT INTO clips (id, type, content, preview, title, meta, collection_ids, created_at, updated_at, hash, "
        "fields_clock) VALUES ('a', 'text', '', '', '', '{}', '[\"k\"]', 't', 't', 'h', '{\"counter\":7}'), "
        "('b', 'text', '', '', '', '{}', '[\"k\"]', 't', 't', 'h', '{}')");
    run(c.tamper);
    const std::string tampered = kept();
    slot.reset();
    EXPECT_EQ(kept(), tampered);  // a second open does not fill again
    run(c.forget);
    slot.reset();
    EXPECT_EQ(kept(), c.refilled);
  }
}

TEST(DatabaseSchemaTest, StoredEnvelopesAreFoundThroughTheirIndex) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  Connection& db = **database_connection(slot);
  // The start's maintenance query; a library of plaintext must not be read row by row to find none.
  auto plan = run_select(db,
                         "EXPLAIN QUERY PLAN SELECT id, content, html FROM clips WHERE id > $1 AND CASE WHEN "
                         "json_valid(content) THEN json_type(content, '$.ciphertext') = 'text' ELSE 0 END "
                         "ORDER BY id LIMIT $2",
                         {Json(""), Json(200)});
  ASSERT_TRUE(plan.ok()) << plan.message();
  EXPECT_NE(Json(*plan).dump().find("idx_clips_envelope"), std::string::npos) << Json(*plan).dump();
}

TEST(SqlQuoteTest, DoublesSingleQuotes) {
  EXPECT_EQ(sql_quote("it's a 'path'"), "it''s a ''path''");
  EXPECT_EQ(sql_quote(""), "");
  EXPECT_EQ(raw_key_literal("ab"), "\"x'ab'\"");
}

}  // namespace
}  // namespace vondo::storage
