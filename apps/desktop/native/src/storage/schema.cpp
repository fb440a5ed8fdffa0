// The library schema: one ordered list of idempotent steps that the writer's connection runs at every
// open. Added columns are optional steps: "duplicate column name" means the column is there already and
// is skipped silently; any other failure of such a step is logged and skipped. A failing required step
// fails the open.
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
    // 46-51: collection memberships, kept current by triggers alone
    {"CREATE TABLE IF NOT EXISTS clip_collections (clip_id TEXT NOT NULL REFERENCES clips(id) ON DELETE CASCADE, "
     "collection_id TEXT NOT NULL, PRIMARY KEY (clip_id, collection_id))",
     false},
    {"CREATE INDEX IF NOT EXISTS idx_clip_collections_collection_clip ON clip_collections(collection_id, clip_id)",
     false},
    {"INSERT OR IGNORE INTO clip_collections (clip_id, collection_id) "
     "SELECT clips.id, memberships.value FROM clips, " VONDO_MEMBERSHIPS("clips") " AS memberships",
     false},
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
};

#undef VONDO_COPIED_AT
#undef VONDO_MEMBERSHIPS

}  // namespace

const std::vector<SchemaStep>& schema_steps() { return kSteps; }

Status apply_schema(Connection& connection) {
  for (const auto& step : kSteps) {
    auto ran = connection.exec(step.sql);
    if (ran.ok()) continue;
    if (!step.optional) return ran.error();
    if (std::string_view(ran.message()).starts_with("duplicate column name")) continue;
    diagnostics::debug_line("schema.optional.skipped", ran.message());
  }
  return ok_status();
}

}  // namespace vondo::storage
