// The native library: the windows' questions about the clip list, answered straight from the database
// without the front end's storage layer. Keyset pages of clip summaries, a full-text search page that a
// newer search can cancel, the number of live clips, a start-up bundle per window surface, one clip's
// detail with its AI enrichment, short card previews, a thumbnail lookup and a batch mutation.
//
// Every read is one statement on the read-only database thread (so reads run one at a time, in arrival
// order); the revision of every page is asked of the writer after its rows, so it never predates them.
// Replies are records in declared key order (ordered_json), camelCase, every key present.
//
// Map of the files under src/native_library/:
//   rows.cpp      column readers, ClipSummary, enrichment and card previews
//   queries.cpp   filters, pages, search and its cancellation, counts, bootstrap, detail, thumbnails,
//                 the batch mutation
//   page_reply.cpp  the list page read and written as JSON text on the read-only thread
//   commands.cpp  argument records and the IPC commands
//
// Threads: every function that takes a `Database` but library_page_reply blocks until the worker answers, without a
// time limit: call it from a blocking-pool thread (never the event loop's). `cancel_search`, `fts_query`,
// `card_preview`, `summary_from_row` and the decoders only compute, on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "storage.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::native_library {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

/** The two database queues a query uses, and the application handle its requests carry (may be null). */
struct Database {
  storage::RequestSender reader;
  storage::RequestSender writer;
  storage::AppHandle app = nullptr;
};

/** A position in the list order: the copy time and id of the last clip of the previous page. */
struct Cursor {
  std::string copied_at;
  std::string id;
};

struct LibraryQuery {
  std::optional<std::string> collection_id;
  std::optional<Cursor> cursor;
  std::optional<std::uint32_t> limit;
  bool include_deleted = false;
  std::optional<std::vector<std::string>> types;
  std::optional<bool> pinned;
};

struct SearchQuery {
  std::string request_id;
  std::string text;
  std::optional<Cursor> cursor;
  std::uint32_t offset = 0;
  std::optional<std::uint32_t> limit;
  std::optional<std::vector<std::string>> types;
  std::optional<bool> pinned;
  std::optional<std::string> collection_id;
  /** Exact words only: no abbreviations, no near spellings (the "Exact match only" setting). */
  bool keyword_only = false;
};

struct MutationBatch {
  enum class Kind { MoveToTrash, Restore, SetPinned };
  Kind kind = Kind::Restore;
  std::vector<std::string> ids;
  std::string deleted_at;  // MoveToTrash
  bool pinned = false;     // SetPinned
};

inline constexpr std::uint32_t kDefaultPageSize = 80;
inline constexpr std::uint32_t kMaxPageSize = 200;
inline constexpr std::size_t kMaxCardPreviews = 400;
inline constexpr const char* kSearchCancelled = "search cancelled";
inline constexpr const char* kCancellationUnavailable = "search cancellation state is unavailable";

// ---- Argument records. Errors read like the command table's ("invalid type: …", "missing field `x`"). --
Result<LibraryQuery> decode_library_query(const Json& value);
Result<SearchQuery> decode_search_query(const Json& value);
Result<MutationBatch> decode_mutation_batch(const Json& value);

// ---- Pure helpers. ----

/** The page size: absent 80, 0 taken as 1, above 200 taken as 200. */
std::uint32_t page_size(std::optional<std::uint32_t> limit);

/**
 * The FTS5 MATCH expression: each run of letters and digits becomes a quoted prefix term, all of them
 * required ("meeting - notes" gives "meeting"* AND "notes"*). Pieces without a letter or digit are
 * dropped; the empty text when no term is left. The same words the storage layer's search uses.
 */
std::string fts_query(std::string_view text);

/** At most 12 lines and 1000 bytes of the content, cut on a character boundary. */
std::string card_preview(std::string_view content);

/**
 * A ClipSummary from a row of the page columns, whose texts it takes; "native library row is missing
 * <column>" on failure.
 */
Result<OrderedJson> summary_from_row(Json row);

// ---- Queries (blocking). Statement errors come back unchanged; a stopped worker gives its text. ----

/** LibraryPage {items, nextCursor, hasMore, revision}. */
Result<OrderedJson> library_page(const Database& db, const LibraryQuery& query);
/** Receives a page as JSON text, or its error, on the read-only database thread. */
using PageReplyHandler = std::function<void(Result<std::string>)>;
/**
 * library_page without waiting: the page is read on the read-only thread and written there as the JSON
 * text of the same record, which `done` receives there (it must not block). False, and `done` dropped
 * uncalled, when that thread no longer takes requests. Any thread.
 */
bool library_page_reply(const Database& db, const LibraryQuery& query, PageReplyHandler done);
/**
 * LibraryPage of a keyword search, paged by `offset` (`nextCursor` is always null), ranked as the storage
 * layer's full-text search ranks: the full-text candidates up to the end of the page, best bm25 first
 * (then the latest update), ordered by the keyword scorer's score (native_library/keyword_scorer.hpp),
 * equal scores in that order. Without text, the live clips pinned first, then the newest copy; text
 * without a letter or digit finds nothing. With `recentOnly`: true when more matches existed than a
 * search ranks, so only the newest of them were ranked (the window shows "showing the most recent
 * matches"). "search cancelled" when cancelled while its statement ran.
 */
Result<OrderedJson> library_search(const Database& db, const SearchQuery& query);
/** Marks a search as cancelled: true when it was not marked yet. Any thread, never blocks for long. */
bool cancel_search(const std::string& request_id);
/** The number of live, unexpired clips, from the kept counters; nullopt while they are being counted. */
Result<std::optional<std::uint64_t>> library_total_count(const Database& db);
/**
 * BootstrapPayload {surface, page, counts, collectionCounts, counting, settings}. While the counters'
 * background fill runs, `counting` is true and the counts are zeros (the window shows it is counting).
 */
Result<OrderedJson> app_bootstrap(const Database& db, const std::string& surface);
/**
 * The start-up check of the list counters that app_bootstrap reads (and of the embeddings' counter that
 * the semantic index's status reads): recounts the clip rows on a
 * read-only connection of its own (the read thread goes on answering the windows meanwhile) and, when
 * the kept counters disagree, has them counted again in the background (storage/open.hpp). Nothing is
 * checked while they are being counted. Waits for the writer's open first. Whether it repaired anything.
 */
Result<bool> repair_counts(const Database& db, const storage::DatabaseWorker& worker);
/**
 * ClipDetail, or null for an unknown id. With `held_chars`, a text longer than that many UTF-16 units
 * (as the page counts its strings) comes cut to its first `held_chars` units, never inside a pair, and
 * the reply says so: "contentCut" true and "contentChars" the whole text's length. A list that keeps
 * only the start of long texts asks for that much and no more crosses over.
 */
Result<OrderedJson> clip_detail(const Database& db, const std::string& id,
                                std::optional<std::uint64_t> held_chars = std::nullopt);
/**
 * The file a file clip names (the first line of its stored file list), for dragging it out: refused with
 * "The clip to drag is not in the library", "Only a file clip can be dragged out as its file" or, when
 * the path is not absolute (a sealed list this device cannot read, a relative path), "The drag source
 * must be an absolute path". The file itself is not looked at.
 */
Result<std::string> clip_file_path(const Database& db, const std::string& id);
/** CardPreview records for the first 400 ids (concealed, trashed and unknown clips have none). */
Result<OrderedJson> clip_card_previews(const Database& db, const std::vector<std::string>& ids);
/**
 * The file of a clip's thumbnail ("card" or any other size for the list one) in the blob directory:
 * only when the stored record names a 64-hex-digit "hash" and that file exists; nullopt otherwise.
 */
Result<std::optional<std::string>> thumbnail_asset(const Database& db, const std::string& id, const std::string& size);
/**
 * MutationResult {changed, revision}: one UPDATE of the pinned flag or the deletion time. It writes no
 * record clock, outbox row, full-text row or change event, so no window may call it (the manifest denies
 * it to every window); it stays for the back end's own use.
 */
Result<OrderedJson> mutate_clips(const Database& db, const MutationBatch& batch);

/** app_bootstrap, library_page, library_search, cancel_search, library_total_count, clip_detail,
 *  clip_card_previews, thumbnail_asset, mutate_clips. */
void register_commands(commands::CommandTable& table, const storage::DatabaseWorker& database);

}  // namespace vondo::native_library
