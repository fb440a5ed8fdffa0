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

/** Runs the background fills to their end, `rows` clips a batch, as the writer thread does between requests. */
/** What is due after a batch, or the batch's error as a text. */
std::string batch_of(Connection& db, std::int64_t rows) {
  auto more = run_fill_batch(db, rows);
  if (!more.ok()) return more.message();
  return *more == FillsDue::None ? "none" : *more == FillsDue::Batches ? "batches" : "builds";
}

void run_fills(Connection& db, std::int64_t rows = 1000) {
  for (int batch = 0; batch < 10000; ++batch) {
    auto more = run_fill_batch(db, rows);
    ASSERT_TRUE(more.ok()) << more.message();
    if (*more == FillsDue::None) return;
  }
  FAIL() << "the fills never finished";
}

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
  EXPECT_EQ(schema_steps().size(), 114u);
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

  // The writers' rows name their kind and clip beside the body, and those are taken as they are; a row
  // whose columns leave the id out has it read from the body.
  const auto outbox = [&](const std::string& body, const Json& kind, const Json& clip) {
    return execute_statement(db, "INSERT INTO outbox (body, kind, clip_id) VALUES ($1, $2, $3)", {body, kind, clip});
  };
  ASSERT_TRUE(outbox(R"({"kind":"clip","clip":{"id":"B"}})", "clip", "B").ok());
  ASSERT_TRUE(outbox(R"({"kind":"collection","collection":{"id":"D"}})", "collection", nullptr).ok());
  ASSERT_TRUE(outbox(R"({"kind":"clip","clip":{"id":"E"}})", "clip", nullptr).ok());
  ASSERT_TRUE(outbox(R"({"kind":"purge","ids":["B"]})", "purge", nullptr).ok());
  ASSERT_TRUE(outbox("not JSON", nullptr, nullptr).ok());
  EXPECT_EQ(
      Json(*run_select(db, "SELECT kind, record_id, seq FROM sync_versions WHERE seq > 7 ORDER BY seq", {})).dump(),
      R"([{"kind":"clip","record_id":"B","seq":8},{"kind":"collection","record_id":"D","seq":9},)"
      R"({"kind":"clip","record_id":"E","seq":10}])");
  EXPECT_EQ(Json(*run_select(db, "SELECT seq FROM sync_counter", {})).dump(), R"([{"seq":10}])");

  // A library of an earlier build loses that build's trigger, so nothing is stamped twice.
  ASSERT_TRUE(db.exec("CREATE TRIGGER outbox_stamp_sync_version AFTER INSERT ON outbox BEGIN "
                      "UPDATE sync_counter SET seq = seq + 1; END")
                  .ok());
  slot.reset();
  Connection& again = **database_connection(slot);
  EXPECT_EQ(
      Json(*run_select(again, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'outbox'", {}))
          .dump(),
      R"([{"name":"outbox_sync_stamp"}])");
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

  // A library from before the kept counter gets it once, from the rows it has, in the background.
  run("DELETE FROM collections");
  run("DROP TABLE clock_high");
  slot.reset();
  run_fills(**database_connection(slot));
  EXPECT_EQ(high(), R"([{"counter":11}])");
}

// The count of embedded clips that may be embedded (live, not concealed), kept by the writes to the clips
// and to the embeddings' mapping in any order, and counted in the background for a library from before it.
TEST(DatabaseSchemaTest, EmbeddedClipsAreCountedByTheWrites) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  auto run = [&](const std::string& sql) {
    auto done = execute_statement(**database_connection(slot), sql, {});
    ASSERT_TRUE(done.ok()) << sql << ": " << done.message();
  };
  auto kept = [&] { return count_in(**database_connection(slot), "SELECT indexed FROM clip_vector_counts"); };
  const std::string recount_sql =
      "SELECT count(*) FROM clips c JOIN clip_vector_rows m ON m.clip_id = c.id WHERE c.deleted_at IS NULL AND "
      "c.sensitive = 0";
  auto recount = [&] { return count_in(**database_connection(slot), recount_sql); };
  auto clip = [](const std::string& id, int sensitive, const std::string& deleted) {
    return "INSERT INTO clips (id, type, content, preview, title, meta, sensitive, created_at, updated_at, "
           "deleted_at, hash, fields_clock) VALUES ('" +
           id + "', 'text', '', '', '', '{}', " + std::to_string(sensitive) + ", 't', 't', " + deleted + ", 'h', '{}')";
  };
  auto map = [](int rowid, const std::string& id) {
    return "INSERT INTO clip_vector_rows (vector_rowid, clip_id) VALUES (" + std::to_string(rowid) + ", '" + id +
           "') ON CONFLICT(clip_id) DO UPDATE SET vector_rowid = excluded.vector_rowid";
  };
  const std::vector<std::pair<std::string, int>> writes = {
      {clip("a", 0, "NULL"), 0},
      {clip("b", 0, "NULL"), 0},
      {clip("s", 1, "NULL"), 0},
      {clip("t", 0, "'t'"), 0},
      {map(1, "a"), 1},
      {map(2, "b"), 2},
      {map(3, "s"), 2},      // concealed: not counted
      {map(4, "t"), 2},      // in the trash
      {map(5, "later"), 2},  // mapped before its clip is there (a clip from a peer)
      {clip("later", 0, "NULL"), 3},
      {map(6, "a"), 3},  // mapped again in place
      {"UPDATE clips SET deleted_at = 'now' WHERE id = 'a'", 2},
      {"UPDATE clips SET deleted_at = NULL WHERE id IN ('a', 't')", 4},
      {"UPDATE clips SET sensitive = 1 WHERE id = 'b'", 3},
      {"UPDATE clips SET sensitive = 0 WHERE id = 's'", 4},
      {"UPDATE clip_vector_rows SET clip_id = 'gone' WHERE clip_id = 'later'", 3},
      {"DELETE FROM clip_vector_rows WHERE clip_id = 'a'", 2},
      {"DELETE FROM clips WHERE id = 't'", 1},  // its mapping stays, for the sweep
      {"DELETE FROM clip_vector_rows WHERE clip_id = 't'", 1},
      {clip("a", 0, "NULL") + " ON CONFLICT(id) DO UPDATE SET sensitive = 1", 1},
      {"DELETE FROM clip_vector_rows", 0},
  };
  for (const auto& [write, expected] : writes) {
    run(write);
    EXPECT_EQ(recount(), expected) << "after " << write;
    EXPECT_EQ(kept(), expected) << "after " << write;
  }

  // A library from before the counter: counted in the background, the writes in between counted once.
  for (const auto& [write, expected] : writes) {
    if (write.starts_with("INSERT INTO clip_vector_rows")) run(write);
  }
  run("UPDATE clips SET deleted_at = NULL, sensitive = 0");
  for (const char* sql : {"DROP TABLE clip_vector_counts", "DROP TRIGGER clip_vector_counts_map_insert",
                          "DROP TRIGGER clip_vector_counts_map_delete", "DROP TRIGGER clip_vector_counts_map_update",
                          "DROP TRIGGER clip_vector_counts_clip_insert", "DROP TRIGGER clip_vector_counts_clip_delete",
                          "DROP TRIGGER clip_vector_counts_clip_update"}) {
    run(sql);
  }
  slot.reset();
  EXPECT_EQ(count_in(**database_connection(slot), "SELECT count(*) FROM library_fills WHERE name = 'vector_counts'"),
            1);
  const std::vector<std::string> meanwhile = {"UPDATE clips SET sensitive = 1 WHERE id = 'a'", clip("c", 0, "NULL"),
                                              map(7, "c"), "DELETE FROM clip_vector_rows WHERE clip_id = 'later'",
                                              "UPDATE clips SET deleted_at = 'now' WHERE id = 's'"};
  const std::string mark =
      "coalesce((SELECT upto FROM library_fills WHERE name = 'vector_counts'), 9223372036854775807)";
  for (const auto& write : meanwhile) {
    auto more = run_fill_batch(**database_connection(slot), 1);
    ASSERT_TRUE(more.ok()) << more.message();
    run(write);
    // Until the fill is done, the counter holds exactly the clips up to its mark.
    EXPECT_EQ(kept(), count_in(**database_connection(slot), recount_sql + " AND c.rowid <= " + mark)) << write;
  }
  run_fills(**database_connection(slot), 1);
  EXPECT_EQ(kept(), recount());
  EXPECT_EQ(kept(), 2);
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
    run_fills(**database_connection(slot));
    EXPECT_EQ(kept(), c.refilled);
  }
}

// A library written before the kept counters existed: the open only notes their fills as due, and the
// background batches bring it to what a fill at open gave, whatever writes and restarts come between them.
TEST(DatabaseSchemaTest, KeptRowsOfAnOlderLibraryAreFilledInTheBackground) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  auto run = [&](const std::string& sql) {
    auto done = execute_statement(**database_connection(slot), sql, {});
    ASSERT_TRUE(done.ok()) << sql << ": " << done.message();
  };
  auto select = [&](const std::string& sql) {
    auto rows = run_select(**database_connection(slot), sql, {});
    EXPECT_TRUE(rows.ok()) << sql << ": " << rows.message();
    return rows.ok() ? Json(*rows).dump() : std::string();
  };
  auto insert = [&](const std::string& id, const std::string& deleted, int pinned, int sensitive,
                    const std::string& collections, int counter, int member_counter) {
    run("INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, collection_ids, created_at, "
        "updated_at, deleted_at, hash, fields_clock, members) VALUES ('" +
        id + "', 'text', '', '', '', '{}', " + std::to_string(pinned) + ", " + std::to_string(sensitive) + ", '" +
        collections + "', 't', 't', " + deleted + ", 'h', '{\"counter\":" + std::to_string(counter) +
        "}', '{\"k1\":{\"clock\":{\"counter\":" + std::to_string(member_counter) + "}}}')");
  };
  insert("a", "NULL", 1, 0, R"(["k1","k2"])", 3, 1);
  insert("b", "'t'", 0, 0, R"(["k1"])", 4, 2);
  insert("c", "NULL", 0, 1, R"(["k2","k2"])", 2, 30);
  insert("d", "NULL", 1, 1, "not json", 5, 1);
  insert("e", "NULL", 0, 0, R"([1,"k3"])", 6, 1);
  insert("f", "'t'", 1, 1, R"(["k3"])", 7, 1);
  insert("g", "NULL", 0, 0, "[]", 8, 1);
  insert("h", "NULL", 0, 0, R"(["k1"])", 9, 1);
  run("INSERT INTO collections (id, name, icon, color, updated_at, clock) VALUES ('k1', 'n', 'i', 'r', 'u', "
      "'{\"counter\":12}')");
  // What the earlier build had not: the kept tables and the triggers that keep them.
  for (const char* sql : {"DROP TABLE clip_counts", "DROP TABLE collection_counts", "DROP TABLE clock_high",
                          "DROP TABLE library_fills", "DROP TRIGGER clip_counts_on_insert",
                          "DROP TRIGGER clip_counts_on_delete", "DROP TRIGGER clip_counts_on_update",
                          "DROP TRIGGER clock_high_clip_insert", "DROP TRIGGER clock_high_clip_update",
                          "DROP TRIGGER clock_high_collection_insert", "DROP TRIGGER clock_high_collection_update"}) {
    run(sql);
  }
  slot.reset();
  const fs::path older = home.vondo() / "older.db";
  fs::copy_file(home.database(), older);

  // The writes that come while the fills run: on clips the fill has counted and on clips it has not.
  const std::vector<std::string> writes = {
      "INSERT INTO clips (id, type, content, preview, title, meta, pinned, collection_ids, created_at, updated_at, "
      "hash, fields_clock) VALUES ('new', 'text', '', '', '', '{}', 1, '[\"k1\",\"k4\"]', 't', 't', 'h', "
      "'{\"counter\":40}')",
      "UPDATE clips SET deleted_at = 'now' WHERE id = 'a'",
      "UPDATE clips SET pinned = 1, collection_ids = '[\"k4\"]' WHERE id = 'g'",
      "UPDATE clips SET deleted_at = NULL WHERE id = 'f'",
      "DELETE FROM clips WHERE id IN ('c', 'h')",
      "UPDATE clips SET members = '{\"k3\":{\"clock\":{\"counter\":50}}}' WHERE id = 'e'",
      "INSERT INTO collections (id, name, icon, color, updated_at, clock) VALUES ('k5', 'n', 'i', 'r', 'u', "
      "'{\"counter\":45}')",
  };
  const std::string recount =
      "SELECT coalesce(sum(deleted_at IS NULL), 0) AS live, coalesce(sum(pinned = 1 AND deleted_at IS NULL), 0) AS "
      "pinned, coalesce(sum(sensitive = 1 AND deleted_at IS NULL), 0) AS concealed, "
      "coalesce(sum(deleted_at IS NOT NULL), 0) AS trash FROM clips";
  const std::string mark = "coalesce((SELECT upto FROM library_fills WHERE name = 'counts'), 9223372036854775807)";
  // Until the fill is done, the counters hold exactly the clips up to its mark.
  auto counters_hold_the_counted_part = [&] {
    EXPECT_EQ(select("SELECT live, pinned, concealed, trash FROM clip_counts"),
              select(recount + " WHERE rowid <= " + mark));
    EXPECT_EQ(select("SELECT collection_id, live FROM collection_counts WHERE live <> 0 ORDER BY collection_id"),
              select("SELECT collection_id, count(*) AS live FROM (SELECT DISTINCT c.id, m.value AS collection_id "
                     "FROM clips c, json_each(CASE WHEN json_valid(c.collection_ids) THEN c.collection_ids ELSE "
                     "'[]' END) m WHERE c.deleted_at IS NULL AND m.type = 'text' AND c.rowid <= " +
                     mark + ") GROUP BY collection_id ORDER BY collection_id"));
  };
  auto end_state = [&] {
    return select("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name") +
           select("SELECT * FROM clip_counts") +
           select("SELECT collection_id, live FROM collection_counts WHERE live <> 0 ORDER BY collection_id") +
           select("SELECT * FROM clock_high") + select("SELECT * FROM library_fills");
  };
  auto start_from_older = [&] {
    slot.reset();
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(home.side(suffix));
    fs::copy_file(older, home.database(), fs::copy_options::overwrite_existing);
  };

  // At once, as an open used to: every fill in one batch, then the writes.
  start_from_older();
  EXPECT_EQ(select("SELECT name, upto FROM library_fills ORDER BY name"),
            R"([{"name":"clock_high","upto":0},{"name":"counts","upto":0}])");
  run_fills(**database_connection(slot), 1000000);
  for (const auto& write : writes) run(write);
  const std::string at_once = end_state();
  EXPECT_EQ(select("SELECT live, pinned, concealed, trash FROM clip_counts"), select(recount));
  EXPECT_EQ(select("SELECT counter FROM clock_high"), R"([{"counter":50}])");

  // In batches of one clip, the writes between them, and a restart half-way.
  start_from_older();
  for (std::size_t i = 0; i < writes.size(); ++i) {
    auto more = run_fill_batch(**database_connection(slot), 1);
    ASSERT_TRUE(more.ok()) << more.message();
    EXPECT_EQ(*more, FillsDue::Batches);
    run(writes[i]);
    counters_hold_the_counted_part();
    if (i == 2) slot.reset();
  }
  EXPECT_NE(select("SELECT count(*) AS n FROM library_fills"), R"([{"n":0}])");
  run_fills(**database_connection(slot), 1);
  EXPECT_EQ(end_state(), at_once);
}

TEST(DatabaseSchemaTest, IndexesNewToALargeLibraryAreBuiltAfterTheFills) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  auto run = [&](const std::string& sql) {
    auto done = execute_statement(**database_connection(slot), sql, {});
    ASSERT_TRUE(done.ok()) << sql << ": " << done.message();
  };
  const std::string indexes =
      "SELECT count(*) FROM sqlite_master WHERE name IN ('idx_clips_expiring', 'idx_clips_envelope', "
      "'idx_clips_active_page', 'idx_clips_snippet', 'idx_clips_blob_rows', 'idx_clips_live_hash', "
      "'idx_clips_type_id', 'idx_enrichment_inline_pictures')";
  const std::string drop =
      "DROP INDEX idx_clips_expiring; DROP INDEX idx_clips_envelope; DROP INDEX idx_clips_active_page; "
      "DROP INDEX idx_clips_snippet; DROP INDEX idx_clips_blob_rows; DROP INDEX idx_clips_live_hash; "
      "DROP INDEX idx_clips_type_id; DROP INDEX idx_enrichment_inline_pictures; "
      "DELETE FROM clock_high";
  const int kIndexes = 8;
  // A small library gets them at open.
  run(drop);
  slot.reset();
  EXPECT_EQ(count_in(**database_connection(slot), indexes), kIndexes);
  // A large one (rowids past ten thousand) after its fills, once no batch is left.
  run("INSERT INTO clips (rowid, id, type, content, preview, title, meta, created_at, updated_at, hash, fields_clock) "
      "VALUES (20000, 'far', 'text', '', '', '', '{}', 't', 't', 'h', '{\"counter\":3}')");
  run(drop);
  slot.reset();
  Connection& db = **database_connection(slot);
  EXPECT_EQ(count_in(db, indexes), 0);
  EXPECT_EQ(batch_of(db, 1000), "batches");  // the clock's fill reaches the last clip
  EXPECT_EQ(count_in(db, indexes), 0);
  EXPECT_EQ(batch_of(db, 1000), "builds");  // and ends
  EXPECT_EQ(count_in(db, indexes), 0);
  for (int built = 1; built <= kIndexes; ++built) {
    EXPECT_EQ(batch_of(db, 1000), built < kIndexes ? "builds" : "none");  // one build at a time
    EXPECT_EQ(count_in(db, indexes), built);
  }
  EXPECT_EQ(count_in(db, "SELECT counter FROM clock_high"), 3);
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

TEST(DatabaseSchemaTest, PassesInIdOrderWalkTheIdIndex) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  Connection& db = **database_connection(slot);
  run_fills(db);  // every list index there
  // The page statements of the background passes (the pending enrichment's, by kind; the others' over
  // every live clip): a page that used a list index would read and sort all the matching clips.
  const std::string guards =
      "CASE WHEN json_valid(meta) THEN json_type(meta) = 'object' ELSE 0 END AND "
      "CASE WHEN json_valid(fields_clock) THEN json_type(fields_clock) = 'object' ELSE 0 END AND "
      "CASE WHEN json_valid(members) THEN json_type(members) = 'object' ELSE 0 END AND "
      "CASE WHEN json_valid(collection_ids) THEN json_type(collection_ids) = 'array' ELSE 0 END AND "
      "(blob IS NULL OR CASE WHEN json_valid(blob) THEN json_type(blob) = 'object' ELSE 0 END)";
  const std::string live = " AND +deleted_at IS NULL AND (+expires_at IS NULL OR +expires_at > $1)";
  for (const auto& [filter, params] : std::vector<std::pair<std::string, std::vector<Json>>>{
           {live + " AND +type IN ($2, $3) AND id > $4 ORDER BY id LIMIT $5",
            {Json("2026-01-01T00:00:00Z"), Json("link"), Json("image"), Json(""), Json(200)}},
           {live + " AND +pinned = 1 AND id > $2 ORDER BY id LIMIT $3",
            {Json("2026-01-01T00:00:00Z"), Json(""), Json(200)}}}) {
    SCOPED_TRACE(filter);
    auto plan = run_select(db, "EXPLAIN QUERY PLAN SELECT id FROM clips WHERE " + guards + filter, params);
    ASSERT_TRUE(plan.ok()) << plan.message();
    const std::string text = Json(*plan).dump();
    EXPECT_NE(text.find("sqlite_autoindex_clips_1 (id>?)"), std::string::npos) << text;
    EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;
  }
}

TEST(DatabaseSchemaTest, ClipsAreFoundByTheirHashThroughItsIndex) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  Connection& db = **database_connection(slot);
  run_fills(db);
  // The capture's look-up and the duplicate pass's: a list index on deleted_at would read every live clip.
  for (const auto& [sql, param] : std::vector<std::pair<std::string, Json>>{
           {"SELECT * FROM clips WHERE hash = $1 AND deleted_at IS NULL", Json("h")},
           {"SELECT * FROM clips WHERE hash IN (SELECT value FROM json_each($1)) AND +deleted_at IS NULL",
            Json("[\"h\"]")}}) {
    SCOPED_TRACE(sql);
    auto plan = run_select(db, "EXPLAIN QUERY PLAN " + sql, {param});
    ASSERT_TRUE(plan.ok()) << plan.message();
    // The hash index, or the live clips' one.
    EXPECT_NE(Json(*plan).dump().find("hash (hash=?)"), std::string::npos) << Json(*plan).dump();
  }
}

TEST(DatabaseSchemaTest, LiveKindsAreReadFromTheKindIndex) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  Connection& db = **database_connection(slot);
  run_fills(db);
  // The storage's statement for the kinds of the live clips (LIVE_TYPES_SQL).
  const std::string live_types =
      "WITH RECURSIVE kinds(type) AS (SELECT (SELECT min(type) FROM clips WHERE deleted_at IS NULL) "
      "UNION ALL SELECT (SELECT min(type) FROM clips WHERE deleted_at IS NULL AND type > kinds.type) FROM kinds "
      "WHERE kinds.type IS NOT NULL) SELECT type FROM kinds WHERE type IS NOT NULL AND EXISTS (SELECT 1 FROM clips "
      "WHERE deleted_at IS NULL AND clips.type = kinds.type AND (expires_at IS NULL OR expires_at > $1))";
  // text: live; link: only in the trash; code: only expired; image: one expired, one live.
  ASSERT_TRUE(execute_statement(
                  db,
                  "INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, "
                  "fields_clock, deleted_at, expires_at) VALUES "
                  "('a', 'text', 'x', '', '', '{}', '2024-01-01', '2024-01-01', 'ha', '{}', NULL, NULL), "
                  "('b', 'link', 'x', '', '', '{}', '2024-01-01', '2024-01-01', 'hb', '{}', '2024-02-01', NULL), "
                  "('c', 'code', 'x', '', '', '{}', '2024-01-01', '2024-01-01', 'hc', '{}', NULL, '2024-06-01'), "
                  "('d', 'image', 'x', '', '', '{}', '2024-01-01', '2024-01-01', 'hd', '{}', NULL, '2024-06-01'), "
                  "('e', 'image', 'x', '', '', '{}', '2024-01-01', '2024-01-01', 'he', '{}', NULL, '2025-06-01')",
                  {})
                  .ok());
  auto kinds = run_select(db, live_types, {Json("2025-01-01")});
  ASSERT_TRUE(kinds.ok()) << kinds.message();
  EXPECT_EQ(Json(*kinds).dump(), R"([{"type":"image"},{"type":"text"}])");
  auto plan = run_select(db, "EXPLAIN QUERY PLAN " + live_types, {Json("2025-01-01")});
  ASSERT_TRUE(plan.ok()) << plan.message();
  // Each step reads the index alone or the clips of one kind: none reads every live clip.
  for (const auto& step : Json(*plan)) {
    const std::string detail = step.value("detail", "");
    if (detail.find(" clips ") == std::string::npos && !detail.ends_with(" clips")) continue;
    EXPECT_TRUE(detail.find("COVERING INDEX") != std::string::npos || detail.find("type=?") != std::string::npos)
        << detail;
  }
}

TEST(SqlQuoteTest, DoublesSingleQuotes) {
  EXPECT_EQ(sql_quote("it's a 'path'"), "it''s a ''path''");
  EXPECT_EQ(sql_quote(""), "");
  EXPECT_EQ(raw_key_literal("ab"), "\"x'ab'\"");
}

}  // namespace
}  // namespace vondo::storage
