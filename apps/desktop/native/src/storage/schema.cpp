// The library schema: one ordered list of idempotent steps that the writer's connection runs at every
// open, and the fills the writer runs in the background afterwards (run_fill_batch): an open reads no
// clip. Added columns are optional steps: "duplicate column name" means the column is there already and is
// skipped silently; any other failure of such a step is logged and skipped. A failing required step fails
// the open.
#include <algorithm>
#include <string_view>

#include "diagnostics.hpp"
#include "storage/full_text_tokens.hpp"
#include "storage/open.hpp"

namespace vondo::storage {
namespace {

// The copy time of a clip, falling back to its creation: the native library orders its pages by it.
#define VONDO_COPIED_AT "COALESCE(CASE WHEN json_valid(meta) THEN json_extract(meta, '$.lastCopiedAt') END, created_at)"

// The memberships of a clip row: each element of its collection_ids when that is valid JSON.
#define VONDO_MEMBERSHIPS(row) \
  "json_each(CASE WHEN json_valid(" row ".collection_ids) THEN " row ".collection_ids ELSE '[]' END)"

// The tokenizer of the full-text table.
#define VONDO_WORDS "vondo_words"
static_assert(std::string_view(VONDO_WORDS) == kFullTextTokenizer);

// Dropping a clip's full-text mapping drops its row.
#define VONDO_FULL_TEXT_ROWS_DELETE                                                    \
  "CREATE TRIGGER IF NOT EXISTS clips_fts_rows_delete AFTER DELETE ON clips_fts_rows " \
  "BEGIN DELETE FROM clips_fts WHERE rowid = OLD.fts_rowid; END"

// The mark of a fill that is done: past every rowid.
#define VONDO_NO_MARK "9223372036854775807"

// Whether a write to the row is counted by the counters' triggers: once the counters' fill is done, or
// when the fill has counted past the row.
#define VONDO_COUNTED(row) \
  "WHEN " row ".rowid <= coalesce((SELECT upto FROM library_fills WHERE name = 'counts'), " VONDO_NO_MARK ")"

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

#define VONDO_EXPIRING_INDEX \
  "CREATE INDEX IF NOT EXISTS idx_clips_expiring ON clips(expires_at) WHERE expires_at IS NOT NULL"
// The list order of live clips with every column a page of them reads, so that a page is read from the
// index alone. Without it, every column of a clip row but its id and type lies behind the content, and
// reading one walks the content's whole overflow chain: each 1 MiB clip on a page cost milliseconds. The
// content itself is only in the placeholder test, and the shapes of fields_clock and members only in the
// list's guards: those expressions are indexed as the native library writes them.
#define VONDO_PAGE_INDEX                                                                                   \
  "CREATE INDEX IF NOT EXISTS idx_clips_active_page ON clips(deleted_at, " VONDO_COPIED_AT                 \
  " DESC, id DESC, type, preview, title, meta, pinned, sensitive, ephemeral, expires_at, collection_ids, " \
  "created_at, updated_at, blob, (type='text' AND instr(content,'{{')>0 AND instr(content,'}}')>0), "      \
  "json_type(CASE WHEN json_valid(fields_clock) THEN fields_clock ELSE '[]' END), "                        \
  "json_type(CASE WHEN json_valid(members) THEN members ELSE '[]' END))"
#define VONDO_ENVELOPE_INDEX                                          \
  "CREATE INDEX IF NOT EXISTS idx_clips_envelope ON clips(id) WHERE " \
  "CASE WHEN json_valid(content) THEN json_type(content, '$.ciphertext') = 'text' ELSE 0 END"
// The clips with snippet settings, which every start reads: few, and otherwise found by reading every clip.
// Only the settings' own test is the index's, so that its readers can keep the list indexes off their
// other terms (an index on deleted_at and type would look cheaper to the planner, and read every text clip).
#define VONDO_SNIPPET_INDEX                                          \
  "CREATE INDEX IF NOT EXISTS idx_clips_snippet ON clips(id) WHERE " \
  "CASE WHEN json_valid(meta) THEN json_type(meta, '$.snippet') = 'object' ELSE 0 END"
// The clips whose content is a blob, in id order: the passes over them (the references kept, the blobs
// sealed again) page through these few rows instead of every clip.
#define VONDO_BLOB_ROWS_INDEX \
  "CREATE INDEX IF NOT EXISTS idx_clips_blob_rows ON clips(id) WHERE json_extract(blob, '$.id') IS NOT NULL"
// The clips of each kind in id order: a pass over one kind (the pictures, for the duplicate pass) pages
// through its own clips instead of every clip.
#define VONDO_TYPE_ID_INDEX "CREATE INDEX IF NOT EXISTS idx_clips_type_id ON clips(type, id)"
// The hashes of the live clips with their expiry, in hash order: the duplicate pass groups them from the
// index alone, without reading and sorting every clip.
#define VONDO_LIVE_HASH_INDEX \
  "CREATE INDEX IF NOT EXISTS idx_clips_live_hash ON clips(hash, expires_at) WHERE deleted_at IS NULL"

// Whether a write to a clip row is counted by the embeddings' counter: once its fill is done, or when the
// fill has counted past the row.
#define VONDO_VECTORS_MARK "coalesce((SELECT upto FROM library_fills WHERE name = 'vector_counts'), " VONDO_NO_MARK ")"
// A clip row's part in that counter: live, not concealed, and with an embedding mapped to it.
#define VONDO_VECTOR_PART(row)           \
  "(" row ".deleted_at IS NULL AND " row \
  ".sensitive = 0 AND EXISTS (SELECT 1 FROM clip_vector_rows WHERE clip_id = " row ".id))"
// A mapping row's part in it: 1 when its clip is live, not concealed and counted.
#define VONDO_MAPPING_PART(clip_id)                     \
  "(SELECT count(*) FROM clips c WHERE c.id = " clip_id \
  " AND c.deleted_at IS NULL AND c.sensitive = 0 "      \
  "AND c.rowid <= " VONDO_VECTORS_MARK ")"

// The enrichments whose link preview still holds a picture inline, which every start's migration looks for:
// few or none once moved, and otherwise found by reading every enrichment. The condition is its query's.
#define VONDO_INLINE_PICTURES_INDEX                                                                           \
  "CREATE INDEX IF NOT EXISTS idx_enrichment_inline_pictures ON clip_ai_enrichment(clip_id) WHERE CASE WHEN " \
  "json_valid(link_preview) THEN json_type(link_preview, '$.imageDataUrl') IS NOT NULL OR "                   \
  "json_type(link_preview, '$.faviconDataUrl') IS NOT NULL ELSE 0 END"

// An index added to a table that may hold a million clips: made at once in a library of up to ten thousand
// clips, else left to the background (a build reads every clip, and holds the writer while it does).
#define VONDO_INDEX_STEPS(name, create)                                                                              \
  {"INSERT OR IGNORE INTO library_fills (name, upto) SELECT '" name                                                  \
   "', 0 WHERE NOT EXISTS (SELECT 1 FROM "                                                                           \
   "sqlite_master WHERE type = 'index' AND name = '" name "') AND EXISTS (SELECT 1 FROM clips WHERE rowid > 10000)", \
   false},                                                                                                           \
  {                                                                                                                  \
    create, false, "SELECT 1 FROM library_fills WHERE name = '" name "'"                                             \
  }

// A clip of that id exists; and it exists and is not concealed.
#define VONDO_CLIP_EXISTS(id) "EXISTS (SELECT 1 FROM clips c WHERE c.id = " id ")"
#define VONDO_CLIP_OPEN(id) "EXISTS (SELECT 1 FROM clips c WHERE c.id = " id " AND c.sensitive IS NOT 1)"
// A trigger's body that queues the clip for the clean-up of derived rows.
#define VONDO_QUEUE_CLIP(id) " BEGIN INSERT INTO derived_sweep_queue (clip_id) VALUES (" id "); END"

constexpr const char* kFullTextRowsDelete = VONDO_FULL_TEXT_ROWS_DELETE;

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
    // 28: each clip or collection change in the outbox takes the next sequence number of this device. The
    // row's kind and clip id columns say what the body does; a body is read only for what they leave out (a
    // row without them, a collection's id), since a clip's body holds its whole sealed content and was read
    // once for every field. The earlier trigger, which read the body for each, goes at step 86.
    {"CREATE TRIGGER IF NOT EXISTS outbox_sync_stamp AFTER INSERT ON outbox "
     "WHEN COALESCE(NEW.kind, CASE WHEN json_valid(NEW.body) THEN json_extract(NEW.body, '$.kind') END) "
     "IN ('clip', 'collection') "
     "AND EXISTS (SELECT 1 FROM sync_counter WHERE id = 1) "
     "BEGIN "
     "UPDATE sync_counter SET seq = seq + 1 WHERE id = 1; "
     "INSERT INTO sync_versions (kind, record_id, origin, seq) "
     "SELECT COALESCE(NEW.kind, json_extract(NEW.body, '$.kind')), "
     "COALESCE(CASE WHEN NEW.kind = 'clip' THEN NEW.clip_id END, CASE WHEN json_valid(NEW.body) THEN "
     "COALESCE(json_extract(NEW.body, '$.clip.id'), json_extract(NEW.body, '$.collection.id')) END), origin, seq "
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
     "id UNINDEXED, title, preview, type UNINDEXED, body, tokenize = '" VONDO_WORDS "')",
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
    {kFullTextRowsDelete, false},
    {"CREATE TRIGGER IF NOT EXISTS clips_fts_rows_clip_delete AFTER DELETE ON clips BEGIN "
     "DELETE FROM clips_fts_rows WHERE clip_id = OLD.id; END",
     false},
    // 60-73: counters of the clip list, kept in the transaction of every write. They count every row
    // whatever its expiry; readers subtract the expired ones (few, and found through idx_clips_expiring).
    // New tables are filled in the background from the rows already there.
    {"CREATE TABLE IF NOT EXISTS clip_counts (id INTEGER PRIMARY KEY CHECK (id = 1), live INTEGER NOT NULL, "
     "pinned INTEGER NOT NULL, concealed INTEGER NOT NULL, trash INTEGER NOT NULL)",
     false},
    {"CREATE TABLE IF NOT EXISTS collection_counts (collection_id TEXT PRIMARY KEY, live INTEGER NOT NULL)", false},
    // A library whose counters are new (or were lost) has them counted in the background: the fill's
    // mark starts before the first clip, and the counters start from nothing (run_fill_batch). A library
    // without clips has nothing to count: its counters are right from the start.
    {"CREATE TABLE IF NOT EXISTS library_fills (name TEXT PRIMARY KEY, upto INTEGER NOT NULL)", false},
    {"INSERT OR IGNORE INTO library_fills (name, upto) SELECT 'counts', 0 WHERE NOT EXISTS (SELECT 1 FROM clip_counts) "
     "AND EXISTS (SELECT 1 FROM clips)",
     false},
    {"DELETE FROM collection_counts WHERE EXISTS (SELECT 1 FROM library_fills WHERE name = 'counts' AND upto = 0)",
     false},
    {"INSERT OR IGNORE INTO clip_counts (id, live, pinned, concealed, trash) VALUES (1, 0, 0, 0, 0)", false},
    VONDO_INDEX_STEPS("idx_clips_expiring", VONDO_EXPIRING_INDEX),
    // The counters' triggers count a row only once the fill has counted past it: until then the fill
    // counts it as it is when it gets there. Earlier builds' triggers counted every row.
    {"DROP TRIGGER IF EXISTS clip_counts_insert", false},
    {"DROP TRIGGER IF EXISTS clip_counts_delete", false},
    {"DROP TRIGGER IF EXISTS clip_counts_update", false},
    {"CREATE TRIGGER IF NOT EXISTS clip_counts_on_insert AFTER INSERT ON clips " VONDO_COUNTED(
         "NEW") " BEGIN "
                "UPDATE clip_counts SET " VONDO_COUNT_CHANGE(
                    "+", "NEW") " WHERE id = 1; "
                                "INSERT INTO collection_counts (collection_id, live) SELECT DISTINCT value, 1 "
                                "FROM " VONDO_MEMBERSHIPS(
                                    "NEW") " WHERE type = 'text' AND NEW.deleted_at IS NULL ON CONFLICT(collection_id) "
                                           "DO UPDATE SET live = live + 1; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clip_counts_on_delete AFTER DELETE ON clips " VONDO_COUNTED(
         "OLD") " BEGIN "
                "UPDATE clip_counts SET " VONDO_COUNT_CHANGE(
                    "-", "OLD") " WHERE id = 1; "
                                "UPDATE collection_counts SET live = live - 1 WHERE OLD.deleted_at IS NULL AND "
                                "collection_id IN "
                                "(SELECT value FROM " VONDO_MEMBERSHIPS("OLD") " WHERE type = 'text'); END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clip_counts_on_update AFTER UPDATE OF deleted_at, pinned, sensitive, "
     "collection_ids ON clips " VONDO_COUNTED(
         "NEW") " BEGIN "
                "UPDATE clip_counts SET " VONDO_COUNT_UPDATE " WHERE id = 1; "
                "UPDATE collection_counts SET live = live - 1 WHERE OLD.deleted_at IS NULL AND collection_id IN "
                "(SELECT value FROM " VONDO_MEMBERSHIPS(
                    "OLD") " WHERE type = 'text'); "
                           "INSERT INTO collection_counts (collection_id, live) SELECT DISTINCT value, 1 "
                           "FROM " VONDO_MEMBERSHIPS(
                               "NEW") " WHERE type = 'text' AND NEW.deleted_at IS NULL ON CONFLICT(collection_id) DO "
                                      "UPDATE SET live = live + 1; END",
     false},
    // 74-80: the highest Lamport counter stored in clips' field and membership clocks and in collections'
    // clocks, kept by the writes so that a start need not read every clip. It only rises: a counter that
    // goes away stays counted, which keeps the clock past it as well. A new table is filled once, in the background.
    {"CREATE TABLE IF NOT EXISTS clock_high (id INTEGER PRIMARY KEY CHECK (id = 1), counter NOT NULL)", false},
    // A library without the kept counter has it found in the background (run_fill_batch).
    {"INSERT OR IGNORE INTO library_fills (name, upto) SELECT 'clock_high', 0 WHERE NOT EXISTS (SELECT 1 FROM "
     "clock_high)",
     false},
    // The collections are few: they are counted at once.
    {"INSERT INTO clock_high (id, counter) SELECT 1, high FROM (SELECT coalesce(max(counter), 0) AS high FROM "
     "(SELECT " VONDO_CLOCK_COUNTER(
         "clock") " AS counter FROM collections) WHERE typeof(counter) IN ('integer', 'real')) "
                  "WHERE EXISTS (SELECT 1 FROM library_fills WHERE name = 'clock_high') "
                  "ON CONFLICT(id) DO UPDATE SET counter = max(counter, excluded.counter)",
     false},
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
    // 81-82: clips whose content is still a stored envelope, which the start's maintenance replaces by the
    // plaintext; the same condition as its query, so that finding none reads no clip.
    VONDO_INDEX_STEPS("idx_clips_envelope", VONDO_ENVELOPE_INDEX),
    // 83-84: pages read from an index alone.
    VONDO_INDEX_STEPS("idx_clips_active_page", VONDO_PAGE_INDEX),
    // 85: each clip's embedding found by rowid. The vector table (made by the front end once something is
    // embedded) keeps the clip id as a metadata column that it can only scan, so the writes keep a
    // mapping from clip id to the embedding's rowid, written in the batch that writes the embedding.
    {"CREATE TABLE IF NOT EXISTS clip_vector_rows (vector_rowid INTEGER PRIMARY KEY, clip_id TEXT NOT NULL UNIQUE)",
     false},
    // 86: replaced by the trigger of step 28.
    {"DROP TRIGGER IF EXISTS outbox_stamp_sync_version", false},
    // 87: the full-text index merges outside the writes (storage/full_text_merge.hpp).
    {"INSERT INTO clips_fts (clips_fts, rank) VALUES ('automerge', 0)", true,
     "SELECT 1 FROM clips_fts_config WHERE k = 'automerge' AND v = 0"},
    // 88-95: what the start's passes look for, found without reading every clip.
    VONDO_INDEX_STEPS("idx_clips_snippet", VONDO_SNIPPET_INDEX),
    VONDO_INDEX_STEPS("idx_clips_blob_rows", VONDO_BLOB_ROWS_INDEX),
    VONDO_INDEX_STEPS("idx_clips_live_hash", VONDO_LIVE_HASH_INDEX),
    VONDO_INDEX_STEPS("idx_clips_type_id", VONDO_TYPE_ID_INDEX),
    // 96-104: how many clips have an embedding and may have one (live, not concealed), kept in the
    // transaction of every write to the clips and to the embeddings' mapping, so that the semantic index's
    // status reads no clip. Like the list's counters it counts a clip whatever its expiry; a library that
    // has embeddings but not the counter has it counted in the background (run_fill_batch).
    {"CREATE TABLE IF NOT EXISTS clip_vector_counts (id INTEGER PRIMARY KEY CHECK (id = 1), indexed INTEGER NOT "
     "NULL)",
     false},
    {"INSERT OR IGNORE INTO library_fills (name, upto) SELECT 'vector_counts', 0 WHERE NOT EXISTS (SELECT 1 FROM "
     "clip_vector_counts) AND EXISTS (SELECT 1 FROM clip_vector_rows)",
     false},
    {"INSERT OR IGNORE INTO clip_vector_counts (id, indexed) VALUES (1, 0)", false},
    {"CREATE TRIGGER IF NOT EXISTS clip_vector_counts_map_insert AFTER INSERT ON clip_vector_rows BEGIN "
     "UPDATE clip_vector_counts SET indexed = indexed + " VONDO_MAPPING_PART("NEW.clip_id") " WHERE id = 1; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clip_vector_counts_map_delete AFTER DELETE ON clip_vector_rows BEGIN "
     "UPDATE clip_vector_counts SET indexed = indexed - " VONDO_MAPPING_PART("OLD.clip_id") " WHERE id = 1; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clip_vector_counts_map_update AFTER UPDATE OF clip_id ON clip_vector_rows BEGIN "
     "UPDATE clip_vector_counts SET indexed = indexed - " VONDO_MAPPING_PART("OLD.clip_id") " + " VONDO_MAPPING_PART(
         "NEW.clip_id") " WHERE id = 1; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clip_vector_counts_clip_insert AFTER INSERT ON clips WHEN NEW.rowid "
     "<= " VONDO_VECTORS_MARK
     " AND " VONDO_VECTOR_PART("NEW") " BEGIN UPDATE clip_vector_counts SET indexed = indexed + 1 WHERE id = 1; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clip_vector_counts_clip_delete AFTER DELETE ON clips WHEN OLD.rowid "
     "<= " VONDO_VECTORS_MARK
     " AND " VONDO_VECTOR_PART("OLD") " BEGIN UPDATE clip_vector_counts SET indexed = indexed - 1 WHERE id = 1; END",
     false},
    {"CREATE TRIGGER IF NOT EXISTS clip_vector_counts_clip_update AFTER UPDATE OF id, deleted_at, sensitive ON clips "
     "WHEN NEW.rowid <= " VONDO_VECTORS_MARK
     " BEGIN UPDATE clip_vector_counts SET indexed = indexed - " VONDO_VECTOR_PART("OLD") " + " VONDO_VECTOR_PART(
         "NEW") " WHERE id = 1; END",
     false},
    // 105-106: what the start's migration of link pictures looks for.
    VONDO_INDEX_STEPS("idx_enrichment_inline_pictures", VONDO_INLINE_PICTURES_INDEX),
    // 107-113: the clips whose derived rows a write may have left behind, so that the clean-up of derived
    // rows reads those clips' rows instead of every derived row of the library: a clip deleted, given
    // another id, trashed (its embedding goes) or concealed, and a derived row written for a clip that is
    // missing, or concealed where it may not keep it, at the time.
    {"CREATE TABLE IF NOT EXISTS derived_sweep_queue (seq INTEGER PRIMARY KEY, clip_id TEXT NOT NULL)", false},
    {"CREATE TRIGGER IF NOT EXISTS derived_sweep_clip_delete AFTER DELETE ON clips" VONDO_QUEUE_CLIP("OLD.id"), false},
    {"CREATE TRIGGER IF NOT EXISTS derived_sweep_clip_update AFTER UPDATE OF id, deleted_at, sensitive ON clips "
     "WHEN NEW.id IS NOT OLD.id OR (NEW.deleted_at IS NOT NULL AND OLD.deleted_at IS NULL) OR "
     "(NEW.sensitive IS 1 AND OLD.sensitive IS NOT 1)" VONDO_QUEUE_CLIP("OLD.id"),
     false},
    {"CREATE TRIGGER IF NOT EXISTS derived_sweep_enrichment_insert AFTER INSERT ON clip_ai_enrichment WHEN "
     "NOT " VONDO_CLIP_OPEN("NEW.clip_id") VONDO_QUEUE_CLIP("NEW.clip_id"),
     false},
    {"CREATE TRIGGER IF NOT EXISTS derived_sweep_revision_insert AFTER INSERT ON clip_revisions WHEN "
     "NOT " VONDO_CLIP_OPEN("NEW.clip_id") VONDO_QUEUE_CLIP("NEW.clip_id"),
     false},
    {"CREATE TRIGGER IF NOT EXISTS derived_sweep_thumbnail_insert AFTER INSERT ON clip_thumbnails WHEN "
     "NOT " VONDO_CLIP_EXISTS("NEW.clip_id") VONDO_QUEUE_CLIP("NEW.clip_id"),
     false},
    {"CREATE TRIGGER IF NOT EXISTS derived_sweep_full_text_insert AFTER INSERT ON clips_fts_rows WHEN "
     "NOT " VONDO_CLIP_EXISTS("NEW.clip_id") VONDO_QUEUE_CLIP("NEW.clip_id"),
     false},
    // 114: a full-text table of words made by another tokenizer (storage/full_text_tokens.hpp) is written
    // again into one of the current words, in the background (the `full_text_words` fill), and takes its
    // place once every row is there; until then searches read the old one, whole. Rows written meanwhile
    // go to both (the triggers keep the new table in step with the mapping), so none is lost or left
    // behind. A table without `body` is older still: the front end makes it again.
    {"SAVEPOINT full_text_words; "
     "CREATE VIRTUAL TABLE clips_fts_next USING fts5(id UNINDEXED, title, preview, type UNINDEXED, body, "
     "tokenize = '" VONDO_WORDS "'); "
     "INSERT INTO clips_fts_next (clips_fts_next, rank) VALUES ('automerge', 0); "
     "CREATE TRIGGER clips_fts_next_insert AFTER INSERT ON clips_fts_rows BEGIN "
     "INSERT OR REPLACE INTO clips_fts_next (rowid, id, title, preview, type, body) "
     "SELECT rowid, id, title, preview, type, body FROM clips_fts WHERE rowid = NEW.fts_rowid; END; "
     "CREATE TRIGGER clips_fts_next_delete AFTER DELETE ON clips_fts_rows BEGIN "
     "DELETE FROM clips_fts_next WHERE rowid = OLD.fts_rowid; END; "
     "INSERT OR REPLACE INTO library_fills (name, upto) VALUES ('full_text_words', 0); "
     "RELEASE full_text_words",
     false,
     "SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'clips_fts' "
     "AND sql NOT LIKE '%" VONDO_WORDS "%' AND sql LIKE '%body%') "
     "OR EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'clips_fts_next')"},
};

// The counters start again from nothing and the fill counts the whole library once more, in the
// background: a few rows to write, whatever the library's size.
const std::vector<std::string> kCountRepair = {
    "INSERT OR REPLACE INTO library_fills (name, upto) VALUES ('counts', 0)",
    "INSERT OR REPLACE INTO clip_counts (id, live, pinned, concealed, trash) VALUES (1, 0, 0, 0, 0)",
    "DELETE FROM collection_counts",
    "INSERT OR REPLACE INTO library_fills (name, upto) VALUES ('vector_counts', 0)",
    "INSERT OR REPLACE INTO clip_vector_counts (id, indexed) VALUES (1, 0)",
};

/**
 * One fill: its statements over the clips with $1 < rowid <= $2, which move nothing but its kept rows;
 * or, for a build, its one statement without parameters that does the whole at once.
 */
struct Fill {
  const char* name;
  std::vector<const char*> statements;
  bool build = false;
  /** The table whose rowids the batches walk. */
  const char* walks = "clips";
  /** What the batch that finds no row left runs besides. */
  std::vector<const char*> finish = {};
};

const std::vector<Fill> kFills = {
    {"clock_high",
     {"INSERT INTO clock_high (id, counter) SELECT 1, coalesce(max(counter), 0) FROM (SELECT " VONDO_CLOCK_COUNTER(
         "clips.fields_clock") " AS counter FROM clips WHERE clips.rowid > $1 AND clips.rowid <= $2 UNION ALL "
                               "SELECT json_extract(m.value, '$.clock.counter') FROM clips, " VONDO_MEMBER_CLOCKS(
                                   "clips") " AS m WHERE clips.rowid > $1 AND clips.rowid <= $2 AND m.type = 'object') "
                                            "WHERE typeof(counter) IN ('integer', 'real') ON CONFLICT(id) DO UPDATE "
                                            "SET counter = max(counter, excluded.counter)"}},
    {"counts",
     {"UPDATE clip_counts SET live = live + s.l, pinned = pinned + s.p, concealed = concealed + s.c, "
      "trash = trash + s.t FROM (SELECT coalesce(sum(deleted_at IS NULL), 0) AS l, "
      "coalesce(sum(pinned = 1 AND deleted_at IS NULL), 0) AS p, "
      "coalesce(sum(sensitive = 1 AND deleted_at IS NULL), 0) AS c, coalesce(sum(deleted_at IS NOT NULL), 0) AS t "
      "FROM clips WHERE rowid > $1 AND rowid <= $2) AS s WHERE clip_counts.id = 1",
      "INSERT INTO collection_counts (collection_id, live) SELECT collection_id, count(*) FROM (SELECT DISTINCT c.id, "
      "m.value AS collection_id FROM clips c, " VONDO_MEMBERSHIPS(
          "c") " m WHERE c.rowid > $1 AND c.rowid <= $2 AND c.deleted_at IS NULL AND m.type = 'text') WHERE 1 "
               "GROUP BY collection_id ON CONFLICT(collection_id) DO UPDATE SET live = live + excluded.live"}},
    // Only a clip with an embedding has its state read: the columns past a clip's content are read through
    // the content's overflow pages, and reading them for every clip made the fill read the whole library.
    {"vector_counts",
     {"UPDATE clip_vector_counts SET indexed = indexed + (SELECT count(*) FROM clips c CROSS JOIN clip_vector_rows m "
      "ON m.clip_id = c.id WHERE c.rowid > $1 AND c.rowid <= $2 AND CASE WHEN m.vector_rowid IS NOT NULL THEN "
      "c.deleted_at IS NULL AND c.sensitive = 0 ELSE 0 END) WHERE id = 1"}},
    {"idx_clips_envelope", {VONDO_ENVELOPE_INDEX}, true},
    {"idx_clips_expiring", {VONDO_EXPIRING_INDEX}, true},
    {"idx_clips_active_page", {VONDO_PAGE_INDEX}, true},
    {"idx_clips_snippet", {VONDO_SNIPPET_INDEX}, true},
    {"idx_clips_blob_rows", {VONDO_BLOB_ROWS_INDEX}, true},
    {"idx_clips_live_hash", {VONDO_LIVE_HASH_INDEX}, true},
    {"idx_clips_type_id", {VONDO_TYPE_ID_INDEX}, true},
    {"idx_enrichment_inline_pictures", {VONDO_INLINE_PICTURES_INDEX}, true},
    // Every row of the old full-text table that is still a clip's (its mapping's, or of a clip without one),
    // with its rowid, so the mapping holds; one that a write mirrored already is written again the same.
    // The last batch swaps the tables. The trigger that names `clips_fts` goes while the name is missing:
    // the rename checks every trigger against the schema.
    {"full_text_words",
     {"INSERT OR REPLACE INTO clips_fts_next (rowid, id, title, preview, type, body) "
      "SELECT f.rowid, f.id, f.title, f.preview, f.type, f.body FROM clips_fts f WHERE f.rowid > $1 AND f.rowid <= $2 "
      "AND (EXISTS (SELECT 1 FROM clips_fts_rows m WHERE m.fts_rowid = f.rowid AND m.clip_id = f.id) "
      "OR NOT EXISTS (SELECT 1 FROM clips_fts_rows m WHERE m.clip_id = f.id))"},
     false,
     "clips_fts",
     {"DROP TRIGGER IF EXISTS clips_fts_next_insert", "DROP TRIGGER IF EXISTS clips_fts_next_delete",
      "DROP TRIGGER IF EXISTS clips_fts_rows_delete", "DROP TABLE clips_fts",
      "ALTER TABLE clips_fts_next RENAME TO clips_fts", kFullTextRowsDelete}},
};

#undef VONDO_COPIED_AT
#undef VONDO_MEMBERSHIPS
#undef VONDO_COUNT_CHANGE
#undef VONDO_COUNT_UPDATE
#undef VONDO_CLOCK_COUNTER
#undef VONDO_MEMBER_CLOCKS
#undef VONDO_RAISE_CLOCK_HIGH
#undef VONDO_COUNTED
#undef VONDO_NO_MARK
#undef VONDO_WORDS
#undef VONDO_FULL_TEXT_ROWS_DELETE
#undef VONDO_EXPIRING_INDEX
#undef VONDO_ENVELOPE_INDEX
#undef VONDO_PAGE_INDEX
#undef VONDO_SNIPPET_INDEX
#undef VONDO_BLOB_ROWS_INDEX
#undef VONDO_LIVE_HASH_INDEX
#undef VONDO_TYPE_ID_INDEX
#undef VONDO_INLINE_PICTURES_INDEX
#undef VONDO_INDEX_STEPS
#undef VONDO_VECTORS_MARK
#undef VONDO_VECTOR_PART
#undef VONDO_MAPPING_PART
#undef VONDO_CLIP_EXISTS
#undef VONDO_CLIP_OPEN
#undef VONDO_QUEUE_CLIP

}  // namespace

const std::vector<SchemaStep>& schema_steps() { return kSteps; }

const std::vector<std::string>& count_repair_statements() { return kCountRepair; }

namespace {

const Fill* known_fill(const std::string& name) {
  const auto found = std::find_if(kFills.begin(), kFills.end(), [&](const Fill& fill) { return name == fill.name; });
  return found == kFills.end() ? nullptr : &*found;
}

}  // namespace

Result<FillsDue> fills_due(Connection& connection) {
  auto due = run_select(connection, "SELECT name FROM library_fills", {});
  if (!due.ok()) return due.error();
  FillsDue what = FillsDue::None;
  for (const auto& row : *due) {
    // A fill this build does not know (written by a later one) is left to that build.
    const Fill* fill = known_fill(row.value("name", std::string()));
    if (!fill) continue;
    if (!fill->build) return FillsDue::Batches;
    what = FillsDue::Builds;
  }
  return what;
}

Result<FillsDue> run_fill_batch(Connection& connection, std::int64_t rows) {
  auto due = run_select(connection, "SELECT name, upto FROM library_fills ORDER BY name", {});
  if (!due.ok()) return due.error();
  // Every fill's part of the batch in one transaction: one commit, whatever the number of fills.
  std::vector<DatabaseStatement> batch;
  for (const auto& row : *due) {
    const auto name = row.value("name", std::string());
    const Fill* fill = known_fill(name);
    if (!fill || fill->build || !row.contains("upto") || !row["upto"].is_number_integer()) continue;
    const auto upto = row["upto"].get<std::int64_t>();
    auto last = run_select(connection,
                           std::string("SELECT max(r) AS last FROM (SELECT rowid AS r FROM ") + fill->walks +
                               " WHERE rowid > $1 ORDER BY rowid LIMIT $2)",
                           {upto, std::max<std::int64_t>(rows, 1)});
    if (!last.ok()) return last.error();
    const bool finished = last->empty() || !last->front()["last"].is_number_integer();
    const std::int64_t end = finished ? upto : last->front()["last"].get<std::int64_t>();
    if (!finished) {
      for (const char* sql : fill->statements) batch.push_back({sql, {upto, end}});
    }
    // The mark moves in the same transaction as the rows it covers; a finished fill leaves no row.
    if (finished) {
      for (const char* sql : fill->finish) batch.push_back({sql, {}});
      batch.push_back({"DELETE FROM library_fills WHERE name = $1", {name}});
    } else {
      batch.push_back({"UPDATE library_fills SET upto = $2 WHERE name = $1", {name, end}});
    }
  }
  if (!batch.empty()) {
    if (auto done = execute_batch(connection, batch); !done.ok()) return done.error();
    return fills_due(connection);
  }
  // The builds come once no batch is left, one at a time.
  for (const auto& row : *due) {
    const auto name = row.value("name", std::string());
    const Fill* fill = known_fill(name);
    if (!fill || !fill->build) continue;
    std::vector<DatabaseStatement> build;
    for (const char* sql : fill->statements) build.push_back({sql, {}});
    build.push_back({"DELETE FROM library_fills WHERE name = $1", {name}});
    if (auto done = execute_batch(connection, build); !done.ok()) return done.error();
    break;
  }
  return fills_due(connection);
}

Status apply_schema(Connection& connection) {
  for (const auto& step : kSteps) {
    // A condition inside the step's own query would still visit every clip: the check comes first.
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
