// The library schema: one ordered list of idempotent steps that the writer's connection runs at every
// open; the one-time fills of kept rows are skipped once done, so that an open reads no clip. Added columns are
// optional steps: "duplicate column name" means the column is there already and is skipped silently; any other failure
// of such a step is logged and skipped. A failing required step fails the open.
#include <string_view>

#include "diagnostics.hpp"
#include "storage/open.hpp"

namespace vondo::storage {
namespace {

// The copy time of a clip, falling back to its creation: the native library orders its pages by it.
#define VONDO_COPIED_AT "COALESCE(CASE WHEN json_valid(meta) THEN json_extract(meta, '$.lastCopiedAt') END, created_at)"

// The memberships of a clip row: each element of its collection_ids when that is valid JSON.
#define VONDO_MEMBERSHIPS(row) \
  "json_each(CASE WHEN json_valid(" row ".collection_ids) THEN " row ".collection_ids ELSE '[]' END)"

// The counters of the clip list as a recount: live, pinned and concealed among the live clips, and trash.
#define VONDO_CLIP_RECOUNT                                                                      \
  "coalesce(sum(deleted_at IS NULL), 0), coalesce(sum(pinned = 1 AND deleted_at IS NULL), 0), " \
  "coalesce(sum(sensitive = 1 AND deleted_at IS NULL), 0), coalesce(sum(deleted_at IS NOT NULL), 0)"

// A row's part in those counters, added or taken away.
#define VONDO_COUNT_CHANGE(sign, row)                              \
  "live = live " sign " (" row                                     \
  ".deleted_at IS NULL), "                                         \
  "pinned = pinned " sign " (" row ".pinned = 1 AND " row          \
  ".deleted_at IS NULL), "                                         \
  "concealed = concealed " sign " (" row ".sensitive = 1 AND " row \
  ".deleted_at IS NULL), "                                         \
  "trash = trash " sign " (" row ".deleted_at IS NOT NULL)"

#define VONDO_COUNT_UPDATE                                                                                        \
  "live = live - (OLD.deleted_at IS NULL) + (NEW.deleted_at IS NULL), "                                           \
  "pinned = pinned - (OLD.pinned = 1 AND OLD.deleted_at IS NULL) + (NEW.pinned = 1 AND NEW.deleted_at IS NULL), " \
  "concealed = concealed - (OLD.sensitive = 1 AND OLD.deleted_at IS NULL) "                                       \
  "+ (NEW.sensitive = 1 AND NEW.deleted_at IS NULL), "                                                            \
  "trash = trash - (OLD.deleted_at IS NOT NULL) + (NEW.deleted_at IS NOT NULL)"

// The live clips of each collection as a recount: each text element of a live clip's collection_ids
// once (the rows of clip_collections, whose triggers read the same column); the caller ends the WHERE.
#define VONDO_COLLECTION_RECOUNT                                                                       \
  "SELECT collection_id, count(*) FROM (SELECT DISTINCT c.id, m.value AS collection_id FROM clips c, " \
  "json_each(CASE WHEN json_valid(c.collection_ids) THEN c.collection_ids ELSE '[]' END) m "           \
  "WHERE c.deleted_at IS NULL AND m.type = 'text')  WHERE 1"

// The counter of a clock column; a column that is not valid JSON has none.
#define VONDO_CLOCK_COUNTER(column) \
  "json_extract(CASE WHEN json_valid(" column ") THEN " column " ELSE '{}' END, '$.counter')"

// The membership entries of a clip row, each with its clock.
#define VONDO_MEMBER_CLOCKS(row) "json_each(CASE WHEN json_valid(" row ".members) THEN " row ".members ELSE '{}' END)"

// Raises the kept highest counter to the highest number among the `counter` column of a select (a
// missing row, as after emptying every table, starts again from it).
#define VONDO_RAISE_CLOCK_HIGH(counters)                                                                 \
  "INSERT INTO clock_high (id, counter) SELECT 1, coalesce(max(counter), 0) FROM (" counters             \
  ") WHERE typeof(counter) IN ('integer', 'real') ON CONFLICT(id) DO UPDATE SET counter = max(counter, " \
  "excluded.counter)"

const std::vector<SchemaStep> kSteps = {
    // 1-5: clips
    {"CREATE TABLE IF NOT EXISTS clips ("
     "id TEXT PRIMARY KEY, type TEXT NOT NULL, content TEXT NOT NULL, preview TEXT NOT NULL, "
     "title TEXT NOT NULL, meta TEXT NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, "
     "sensitive INTEGER NOT NULL DEFAULT 0, ephemeral INTEGER NOT NULL DEFAULT 0, expires_at TEXT, "
     "collection_ids TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
     "deleted_at TEXT, hash TEXT NOT NULL, fields_clock TEXT NOT NULL, members TEXT NOT NULL DEFAULT '{}')",
     false},
    {"ALTER TABLE clips ADD COLUMN blob TEXT", true},
    {"ALTER TABLE clips ADD COLUMN html TEXT", true},
    {"CREATE INDEX IF NOT EXISTS idx_clips_hash ON clips(hash)", false},
    {"CREATE INDEX IF NOT EXISTS idx_clips_updated ON clips(updated_at)", false},
    // 6-8: collections
    {"CREATE TABLE IF NOT EXISTS collections ("
     "id TEXT PRIMARY KEY, name TEXT NOT NULL, icon TEXT NOT NULL, color TEXT NOT NULL, "
     "\"order\" INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL, deleted_at TEXT, clock TEXT NOT NULL)",
     false},
    {"ALTER TABLE collections ADD COLUMN local_only INTEGER NOT NULL DEFAULT 0", true},
    {"ALTER TABLE collections ADD COLUMN description TEXT NOT NULL DEFAULT ''", true},
    // 9-12: devices
    {"CREATE TABLE IF NOT EXISTS devices ("
     "id TEXT PRIMARY KEY, name TEXT NOT NULL, platform TEXT NOT NULL, last_seen_at TEXT NOT NULL, "
     "public_key TEXT NOT NULL, paired INTEGER NOT NULL DEFAULT 0, online INTEGER NOT NULL DEFAULT 0, "
     "is_current INTEGER NOT NULL DEFAULT 0)",
     false},
    {"ALTER TABLE devices ADD COLUMN last_converged_at TEXT", true},
    {"ALTER TABLE devices ADD COLUMN trust_state TEXT NOT NULL DEFAULT 'trusted'", true},
    {"ALTER TABLE devices ADD COLUMN revoked_at TEXT", true},
    // 13: kv
    {"CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)", false},
    // 14-18: outbox
    {"CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL)", false},
    {"ALTER TABLE outbox ADD COLUMN kind TEXT", true},
    {"ALTER TABLE outbox ADD COLUMN clip_id TEXT", true},
    {"CREATE TABLE IF NOT EXISTS outbox_ack (adapter TEXT PRIMARY KEY, seq INTEGER NOT NULL DEFAULT 0)", false},
    {"CREATE TABLE IF NOT EXISTS outbox_delivery (adapter TEXT NOT NULL, seq INTEGER NOT NULL, "
     "PRIMARY KEY(adapter, seq))",
     false},
    // 19-27: sync bookkeeping
    {"CREATE TABLE IF NOT EXISTS sync_counter (id INTEGER PRIMARY KEY CHECK (id = 1), origin TEXT NOT NULL, "
     "seq INTEGER NOT NULL DEFAULT 0)",
     false},
    {"ALTER TABLE sync_counter ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0", true},
    {"ALTER TABLE sync_counter ADD COLUMN seeded INTEGER NOT NULL DEFAULT 0", true},
    {"CREATE TABLE IF NOT EXISTS sync_delivered (peer TEXT PRIMARY KEY, origin TEXT NOT NULL, seq INTEGER NOT NULL)",
     false},
    {"CREATE TABLE IF NOT EXISTS sync_vector (origin TEXT PRIMARY KEY, seq INTEGER NOT NULL)", false},
    {"CREATE TABLE IF NOT EXISTS sync_versions (kind TEXT NOT NULL, record_id TEXT NOT NULL, origin TEXT NOT NULL, "
     "seq INTEGER NOT NULL, PRIMARY KEY (kind, record_id, origin))",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_sync_versions_origin_seq ON sync_versions(origin, seq)", false},
    {"CREATE TABLE IF NOT EXISTS sync_peer_vector (peer TEXT NOT NULL, origin TEXT NOT NULL, seq INTEGER NOT NULL, "
     "PRIMARY KEY (peer, origin))",
     false},
    {"CREATE TABLE IF NOT EXISTS sync_holes (origin TEXT NOT NULL, seq INTEGER NOT NULL, "
     "tried TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, PRIMARY KEY (origin, seq))",
     false},
    // 28: each clip or collection change in the outbox takes the next sequence number of this device.
    {"CREATE TRIGGER IF NOT EXISTS outbox_stamp_sync_version AFTER INSERT ON outbox "
     "WHEN json_valid(NEW.body) AND json_extract(NEW.body, '$.kind') IN ('clip', 'collection') "
     "AND EXISTS (SELECT 1 FROM sync_counter WHERE id = 1) "
     "BEGIN "
     "UPDATE sync_counter SET seq = seq + 1 WHERE id = 1; "
     "INSERT INTO sync_versions (kind, record_id, origin, seq) "
     "SELECT json_extract(NEW.body, '$.kind'), "
     "COALESCE(json_extract(NEW.body, '$.clip.id'), json_extract(NEW.body, '$.collection.id')), origin, seq "
     "FROM sync_counter WHERE id = 1 "
     "ON CONFLICT(kind, record_id, origin) DO UPDATE SET seq = excluded.seq; "
     "INSERT INTO sync_vector (origin, seq) SELECT origin, seq FROM sync_counter WHERE id = 1 "
     "ON CONFLICT(origin) DO UPDATE SET seq = excluded.seq; "
     "END",
     false},
    // 29-31
    {"CREATE TABLE IF NOT EXISTS clip_purge (id TEXT PRIMARY KEY, purged_at INTEGER NOT NULL)", false},
    {"CREATE INDEX IF NOT EXISTS clip_purge_at ON clip_purge(purged_at)", false},
    {"CREATE VIRTUAL TABLE IF NOT EXISTS clips_fts USING fts5("
     "id UNINDEXED, title, preview, type UNINDEXED, body, tokenize = 'unicode61')",
     false},
    // 32-38: AI enrichment
    {"CREATE TABLE IF NOT EXISTS clip_ai_enrichment (clip_id TEXT PRIMARY KEY, ocr_text TEXT, translated_text TEXT, "
     "source_language TEXT, target_language TEXT, labels TEXT NOT NULL DEFAULT '[]', intent TEXT, "
     "model TEXT NOT NULL, updated_at TEXT NOT NULL)",
     false},
    {"ALTER TABLE clip_ai_enrichment ADD COLUMN link_preview TEXT", true},
    {"ALTER TABLE clip_ai_enrichment ADD COLUMN ocr_confidence REAL", true},
    {"ALTER TABLE clip_ai_enrichment ADD COLUMN ocr_script TEXT", true},
    {"ALTER TABLE clip_ai_enrichment ADD COLUMN classification_confidence REAL", true},
    {"ALTER TABLE clip_ai_enrichment ADD COLUMN suggested_type TEXT", true},
    {"ALTER TABLE clip_ai_enrichment ADD COLUMN suggested_type_confidence REAL", true},
    // 39-41
    {"CREATE TABLE IF NOT EXISTS clip_thumbnails (clip_id TEXT PRIMARY KEY, thumb_list TEXT, thumb_card TEXT)", false},
    {"CREATE TABLE IF NOT EXISTS clip_revisions (id TEXT PRIMARY KEY, clip_id TEXT NOT NULL, title TEXT NOT NULL, "
     "content TEXT NOT NULL, bytes INTEGER NOT NULL DEFAULT 0, reason TEXT NOT NULL, operation TEXT, model TEXT, "
     "created_at TEXT NOT NULL)",
     false},
    {"CREATE INDEX IF NOT EXISTS clip_revisions_clip ON clip_revisions(clip_id, created_at DESC)", false},
    // 42-45: the pages of the clip list
    {"CREATE INDEX IF NOT EXISTS idx_clips_active_created ON clips(deleted_at, created_at DESC, id DESC)", false},
    {"CREATE INDEX IF NOT EXISTS idx_clips_active_pinned_created "
     "ON clips(deleted_at, pinned, created_at DESC, id DESC)",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_clips_active_type_created ON clips(deleted_at, type, created_at DESC, id DESC)",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_clips_active_expiry ON clips(deleted_at, expires_at)", false},
    // 46-51: collection memberships, kept current by triggers alone (filled in the open that makes them)
    {"CREATE TABLE IF NOT EXISTS clip_collections (clip_id TEXT NOT NULL REFERENCES clips(id) ON DELETE CASCADE, "
     "collection_id TEXT NOT NULL, PRIMARY KEY (clip_id, collection_id))",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_clip_collections_collection_clip ON clip_collections(collection_id, clip_id)",
     false},
    {"INSERT OR IGNORE INTO clip_collections (clip_id, collection_id) "
     "SELECT clips.id, memberships.value FROM clips, " VONDO_MEMBERSHIPS("clips") " AS memberships",
     false, "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'clips_collections_insert'"},
    {"CREATE TRIGGER IF NOT EXISTS clips_collections_insert AFTER INSERT ON clips BEGIN "
     "INSERT OR IGNORE INTO clip_collections (clip_id, collection_id) "
     "SELECT NEW.id, value FROM " VONDO_MEMBERSHIPS("NEW") "; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clips_collections_update AFTER UPDATE OF collection_ids ON clips BEGIN "
     "DELETE FROM clip_collections WHERE clip_id = OLD.id; "
     "INSERT OR IGNORE INTO clip_collections (clip_id, collection_id) "
     "SELECT NEW.id, value FROM " VONDO_MEMBERSHIPS("NEW") "; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clips_collections_delete AFTER DELETE ON clips BEGIN "
     "DELETE FROM clip_collections WHERE clip_id = OLD.id; END",
     false},
    // 52-56
    {"CREATE INDEX IF NOT EXISTS idx_outbox_kind_clip ON outbox(kind, clip_id)", false},
    {"CREATE INDEX IF NOT EXISTS idx_clips_blob_id ON clips(json_extract(blob, '$.id'))", false},
    {"CREATE INDEX IF NOT EXISTS idx_clips_active_copied ON clips(deleted_at, " VONDO_COPIED_AT " DESC, id DESC)",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_clips_active_pinned_copied ON clips(deleted_at, pinned, " VONDO_COPIED_AT
     " DESC, id DESC)",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_clips_active_type_copied ON clips(deleted_at, type, " VONDO_COPIED_AT
     " DESC, id DESC)",
     false},
    // 57-59: each clip's full-text row found by rowid. The id column of clips_fts is unindexed, so the
    // writes keep a mapping from clip id to the row's rowid; dropping a mapping drops its row, and
    // deleting a clip drops its mapping.
    {"CREATE TABLE IF NOT EXISTS clips_fts_rows (fts_rowid INTEGER PRIMARY KEY, clip_id TEXT NOT NULL UNIQUE)", false},
    {"CREATE TRIGGER IF NOT EXISTS clips_fts_rows_delete AFTER DELETE ON clips_fts_rows BEGIN "
     "DELETE FROM clips_fts WHERE rowid = OLD.fts_rowid; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clips_fts_rows_clip_delete AFTER DELETE ON clips BEGIN "
     "DELETE FROM clips_fts_rows WHERE clip_id = OLD.id; END",
     false},
    // 60-67: counters of the clip list, kept in the transaction of every write. They count every row
    // whatever its expiry; readers subtract the expired ones (few, and found through idx_clips_expiring).
    // A new table is filled once from the rows already there.
    {"CREATE TABLE IF NOT EXISTS clip_counts (id INTEGER PRIMARY KEY CHECK (id = 1), live INTEGER NOT NULL, "
     "pinned INTEGER NOT NULL, concealed INTEGER NOT NULL, trash INTEGER NOT NULL)",
     false},
    {"CREATE TABLE IF NOT EXISTS collection_counts (collection_id TEXT PRIMARY KEY, live INTEGER NOT NULL)", false},
    {"INSERT OR IGNORE INTO collection_counts (collection_id, live) " VONDO_COLLECTION_RECOUNT
     " AND NOT EXISTS (SELECT 1 FROM clip_counts) GROUP BY collection_id",
     false, "SELECT 1 FROM clip_counts"},
    {"INSERT OR IGNORE INTO clip_counts (id, live, pinned, concealed, trash) SELECT 1, " VONDO_CLIP_RECOUNT
     " FROM clips WHERE NOT EXISTS (SELECT 1 FROM clip_counts)",
     false, "SELECT 1 FROM clip_counts"},
    {"CREATE INDEX IF NOT EXISTS idx_clips_expiring ON clips(expires_at) WHERE expires_at IS NOT NULL", false},
    {"CREATE TRIGGER IF NOT EXISTS clip_counts_insert AFTER INSERT ON clips BEGIN "
     "UPDATE clip_counts SET " VONDO_COUNT_CHANGE(
         "+",
         "NEW") " WHERE id = 1; "
                "INSERT INTO collection_counts (collection_id, live) SELECT DISTINCT value, 1 FROM " VONDO_MEMBERSHIPS(
                    "NEW") " WHERE type = 'text' AND NEW.deleted_at IS NULL ON CONFLICT(collection_id) DO UPDATE SET "
                           "live = live + 1; "
                           "END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clip_counts_delete AFTER DELETE ON clips BEGIN "
     "UPDATE clip_counts SET " VONDO_COUNT_CHANGE(
         "-", "OLD") " WHERE id = 1; "
                     "UPDATE collection_counts SET live = live - 1 WHERE OLD.deleted_at IS NULL AND collection_id IN "
                     "(SELECT value FROM " VONDO_MEMBERSHIPS("OLD") " WHERE type = 'text'); "
                                                                    "END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clip_counts_update AFTER UPDATE OF deleted_at, pinned, sensitive, collection_ids "
     "ON clips BEGIN "
     "UPDATE clip_counts SET " VONDO_COUNT_UPDATE " WHERE id = 1; "
     "UPDATE collection_counts SET live = live - 1 WHERE OLD.deleted_at IS NULL AND collection_id IN "
     "(SELECT value FROM " VONDO_MEMBERSHIPS(
         "OLD") " WHERE type = 'text'); "
                "INSERT INTO collection_counts (collection_id, live) SELECT DISTINCT value, 1 FROM " VONDO_MEMBERSHIPS(
                    "NEW") " WHERE type = 'text' AND NEW.deleted_at IS NULL ON CONFLICT(collection_id) DO UPDATE SET "
                           "live = live + 1; "
                           "END",
     false},
    // 68-73: the highest Lamport counter stored in clips' field and membership clocks and in collections'
    // clocks, kept by the writes so that a start need not read every clip. It only rises: a counter that
    // goes away stays counted, which keeps the clock past it as well. A new table is filled once.
    {"CREATE TABLE IF NOT EXISTS clock_high (id INTEGER PRIMARY KEY CHECK (id = 1), counter NOT NULL)", false},
    {"INSERT OR IGNORE INTO clock_high (id, counter) SELECT 1, coalesce(max(counter), 0) FROM ("
     "SELECT " VONDO_CLOCK_COUNTER(
         "clips.fields_clock") " AS counter FROM clips "
                               "WHERE NOT EXISTS (SELECT 1 FROM clock_high) UNION ALL "
                               "SELECT json_extract(m.value, '$.clock.counter') FROM clips, " VONDO_MEMBER_CLOCKS(
                                   "clips") " AS m "
                                            "WHERE m.type = 'object' AND NOT EXISTS (SELECT 1 FROM clock_high) UNION "
                                            "ALL "
                                            "SELECT " VONDO_CLOCK_COUNTER(
                                                "clock") " FROM collections WHERE NOT EXISTS (SELECT 1 FROM clock_high)"
                                                         ") WHERE typeof(counter) IN ('integer', 'real')",
     false, "SELECT 1 FROM clock_high"},
    {"CREATE TRIGGER IF NOT EXISTS clock_high_clip_insert AFTER INSERT ON clips BEGIN " VONDO_RAISE_CLOCK_HIGH(
         "SELECT " VONDO_CLOCK_COUNTER(
             "NEW.fields_clock") " AS counter UNION ALL "
                                 "SELECT json_extract(value, '$.clock.counter') FROM " VONDO_MEMBER_CLOCKS(
                                     "NEW") " WHERE type = 'object'") "; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clock_high_clip_update AFTER UPDATE OF fields_clock, members ON clips "
     "BEGIN " VONDO_RAISE_CLOCK_HIGH("SELECT " VONDO_CLOCK_COUNTER(
         "NEW.fields_clock") " AS counter UNION ALL "
                             "SELECT json_extract(value, '$.clock.counter') FROM " VONDO_MEMBER_CLOCKS(
                                 "NEW") " WHERE type = 'object'") "; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clock_high_collection_insert AFTER INSERT ON collections "
     "BEGIN " VONDO_RAISE_CLOCK_HIGH("SELECT " VONDO_CLOCK_COUNTER("NEW.clock") " AS counter") "; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clock_high_collection_update AFTER UPDATE OF clock ON collections "
     "BEGIN " VONDO_RAISE_CLOCK_HIGH("SELECT " VONDO_CLOCK_COUNTER("NEW.clock") " AS counter") "; END",
     false},
    // 74: clips whose content is still a stored envelope, which the start's maintenance replaces by the
    // plaintext; the same condition as its query, so that finding none reads no clip.
    {"CREATE INDEX IF NOT EXISTS idx_clips_envelope ON clips(id) WHERE "
     "CASE WHEN json_valid(content) THEN json_type(content, '$.ciphertext') = 'text' ELSE 0 END",
     false},
};

const std::vector<std::string> kCountRepair = {
    "UPDATE clip_counts SET (live, pinned, concealed, trash) = (SELECT " VONDO_CLIP_RECOUNT " FROM clips) WHERE id = 1",
    "DELETE FROM collection_counts",
    "INSERT INTO collection_counts (collection_id, live) " VONDO_COLLECTION_RECOUNT " GROUP BY collection_id",
};

#undef VONDO_COPIED_AT
#undef VONDO_MEMBERSHIPS
#undef VONDO_CLIP_RECOUNT
#undef VONDO_COUNT_CHANGE
#undef VONDO_COUNT_UPDATE
#undef VONDO_COLLECTION_RECOUNT
#undef VONDO_CLOCK_COUNTER
#undef VONDO_MEMBER_CLOCKS
#undef VONDO_RAISE_CLOCK_HIGH

}  // namespace

const std::vector<SchemaStep>& schema_steps() { return kSteps; }

const std::vector<std::string>& count_repair_statements() { return kCountRepair; }

Status apply_schema(Connection& connection) {
  for (const auto& step : kSteps) {
    // A condition inside the fill's own query would still visit every clip: the check comes first.
    if (step.done_when != nullptr) {
      auto done = run_select(connection, step.done_when, {});
      if (done.ok() && !done->empty()) continue;
    }
    auto ran = connection.exec(step.sql);
    if (ran.ok()) continue;
    if (!step.optional) return ran.error();
    if (std::string_view(ran.message()).starts_with("duplicate column name")) continue;
    diagnostics::debug_line("schema.optional.skipped", ran.message());
  }
  return ok_status();
}

}  // namespace vondo::storage
