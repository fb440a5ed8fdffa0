// The statements of the native library: filters and keyset pages, the full-text search with its
// cancellation marks, counters, the start-up bundle, details, card previews, thumbnails and the batch
// mutation. Statements are built as text with numbered parameters; outside text only ever travels as a
// parameter.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

#include "blob_crypto.hpp"
#include "native_library/keyword_scorer.hpp"
#include "native_library/rows.hpp"
#include "shell/guarded.hpp"
#include "storage/full_text_tokens.hpp"

namespace vondo::native_library {
namespace {

using namespace detail;

/** The copy time of a row, falling back to its creation; the list order and the cursor use it. */
constexpr const char* kCopiedAt =
    "COALESCE(CASE WHEN json_valid(c.meta) THEN json_extract(c.meta, '$.lastCopiedAt') END, c.created_at)";

/**
 * Rows whose JSON columns have the wrong shape are never listed. idx_clips_active_page indexes the
 * json_type() of fields_clock and members as written here, so a page need not read the clip row.
 */
constexpr const char* kShapeGuards[] = {
    "json_type(CASE WHEN json_valid(c.meta) THEN c.meta ELSE '[]' END) = 'object'",
    "json_type(CASE WHEN json_valid(c.collection_ids) THEN c.collection_ids ELSE '{}' END) = 'array'",
    "json_type(CASE WHEN json_valid(c.fields_clock) THEN c.fields_clock ELSE '[]' END) = 'object'",
    "json_type(CASE WHEN json_valid(c.members) THEN c.members ELSE '[]' END) = 'object'",
    "(c.blob IS NULL OR json_type(CASE WHEN json_valid(c.blob) THEN c.blob ELSE '[]' END) = 'object')",
};

/**
 * How many full-text matches a search ranks. A common word matches a large share of the library, and
 * ranking costs a bm25 score and a clip row per match; this many fit the search's time
 * budget at a million clips (bench/native_library.cpp). Beyond it, the newest this many are ranked and
 * the reply says so.
 */
constexpr std::uint64_t kRankedMatches = 500;

/** The four list counters summed over a set of clip rows (the trigger-kept clip_counts count the same). */
constexpr const char* kCountSums =
    "coalesce(sum(deleted_at IS NULL), 0) AS live, coalesce(sum(pinned = 1 AND deleted_at IS NULL), 0) AS pinned, "
    "coalesce(sum(sensitive = 1 AND deleted_at IS NULL), 0) AS concealed, "
    "coalesce(sum(deleted_at IS NOT NULL), 0) AS trash";

/**
 * Each collection of each live, expired clip once, for the expiry time `now`. The expired rows are
 * gathered first through the expiry index: left to itself, the planner would walk every clip in id order
 * to serve the DISTINCT.
 */
std::string expired_memberships(const std::string& now) {
  return "WITH expired AS MATERIALIZED (SELECT id, collection_ids FROM clips WHERE deleted_at IS NULL AND "
         "expires_at IS NOT NULL AND expires_at <= " +
         now +
         ") SELECT DISTINCT c.id, m.value AS collection_id FROM expired c, "
         "json_each(CASE WHEN json_valid(c.collection_ids) THEN c.collection_ids ELSE '[]' END) m "
         "WHERE m.type = 'text'";
}

/** Whether the kept counters equal a recount, read in one statement (one snapshot). */
constexpr const char* kCountsAgree =
    "SELECT (SELECT json_array(live, pinned, concealed, trash) FROM clip_counts WHERE id = 1) IS "
    "(SELECT json_array(live, pinned, concealed, trash) FROM (SELECT "
    "coalesce(sum(deleted_at IS NULL), 0) AS live, coalesce(sum(pinned = 1 AND deleted_at IS NULL), 0) AS pinned, "
    "coalesce(sum(sensitive = 1 AND deleted_at IS NULL), 0) AS concealed, "
    "coalesce(sum(deleted_at IS NOT NULL), 0) AS trash FROM clips)) AS clips_agree, "
    "(SELECT json_group_object(collection_id, live) FROM (SELECT collection_id, live FROM collection_counts "
    "WHERE live <> 0 ORDER BY collection_id)) IS "
    "(SELECT json_group_object(collection_id, n) FROM (SELECT collection_id, count(*) AS n FROM ("
    "SELECT DISTINCT c.id, m.value AS collection_id FROM clips c, "
    "json_each(CASE WHEN json_valid(c.collection_ids) THEN c.collection_ids ELSE '[]' END) m "
    "WHERE c.deleted_at IS NULL AND m.type = 'text') GROUP BY collection_id ORDER BY collection_id)) "
    "AS collections_agree, "
    "(SELECT indexed FROM clip_vector_counts WHERE id = 1) IS (SELECT count(*) FROM clip_vector_rows m CROSS JOIN "
    "clips c ON c.id = m.clip_id WHERE c.deleted_at IS NULL AND c.sensitive = 0) AS vectors_agree";

// Never destroyed: a search on a worker thread may still finish while the process exits.
Guarded<std::set<std::string>>& cancelled_searches() {
  static auto* marks = new Guarded<std::set<std::string>>();
  return *marks;
}

/** Now as the front end stamps it: ISO-8601 UTC with milliseconds. */
std::string now_iso() {
  const auto now = std::chrono::system_clock::now();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
  return text;
}

/** Conditions and the parameters they number, "$1" onward in the order they were added. */
struct Statement {
  std::vector<std::string> conditions;
  std::vector<Json> params;

  std::string add(Json value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
  std::string where() const {
    std::string joined;
    for (const auto& condition : conditions) {
      if (!joined.empty()) joined += " AND ";
      joined += condition;
    }
    return joined;
  }
};

std::string expiry_condition(Statement& statement, const char* table) {
  const std::string now = statement.add(now_iso());
  return std::string("(") + table + "expires_at IS NULL OR " + table + "expires_at > " + now + ")";
}

struct Filters {
  const std::optional<std::vector<std::string>>& types;
  const std::optional<bool>& pinned;
  const std::optional<std::string>& collection_id;
  bool include_deleted;
  const std::optional<Cursor>& cursor;
};

void append_filters(Statement& statement, const Filters& filters) {
  for (const char* guard : kShapeGuards) statement.conditions.emplace_back(guard);
  if (filters.include_deleted) {
    statement.conditions.emplace_back("c.deleted_at IS NOT NULL");
  } else {
    statement.conditions.emplace_back("c.deleted_at IS NULL");
    statement.conditions.push_back(expiry_condition(statement, "c."));
  }
  if (filters.types && !filters.types->empty()) {
    std::string placeholders;
    for (const auto& type : *filters.types) {
      if (!placeholders.empty()) placeholders += ",";
      placeholders += statement.add(type);
    }
    statement.conditions.push_back("c.type IN (" + placeholders + ")");
  }
  if (filters.pinned) statement.conditions.push_back("c.pinned = " + statement.add(*filters.pinned));
  if (filters.collection_id) {
    statement.conditions.push_back(
        "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(c.collection_ids) THEN c.collection_ids ELSE '[]' END) "
        "membership WHERE membership.value = " +
        statement.add(*filters.collection_id) + ")");
  }
  if (filters.cursor) {
    const std::string a = statement.add(filters.cursor->copied_at);
    const std::string b = statement.add(filters.cursor->id);
    const std::string e = kCopiedAt;
    // Strictly after the cursor: an earlier copy time, or the same one and a smaller id. Written as a
    // range plus a row-value test rather than an OR, so the planner seeks the copy-time index to the
    // cursor instead of gathering every older row and sorting them: a deep page costs what the first does.
    statement.conditions.push_back(e + " <= " + a);
    statement.conditions.push_back("(" + e + ", c.id) < (" + a + ", " + b + ")");
  }
}

Result<std::vector<Json>> select(const Database& db, std::string sql, std::vector<Json> params) {
  return storage::select(db.reader, db.app, std::move(sql), std::move(params));
}

/** Summaries of the rows, the extra row (beyond `size`) dropped and reported as `hasMore`. */
Result<OrderedJson> page_of(std::vector<Json> rows, std::uint32_t size, bool with_cursor) {
  OrderedJson items = OrderedJson::array();
  const bool has_more = rows.size() > size;
  const std::size_t keep = has_more ? size : rows.size();
  for (std::size_t i = 0; i < keep; ++i) {
    auto summary = summary_from_row(std::move(rows[i]));
    if (!summary.ok()) return summary.error();
    items.push_back(std::move(*summary));
  }
  OrderedJson page = OrderedJson::object();
  OrderedJson next = nullptr;
  if (has_more && with_cursor && !items.empty()) {
    next = OrderedJson::object();
    next["copiedAt"] = items.back()["copiedAt"];
    next["id"] = items.back()["id"];
  }
  page["items"] = std::move(items);
  page["nextCursor"] = std::move(next);
  page["hasMore"] = has_more;
  page["revision"] = 0;
  return page;
}

Status stamp_revision(const Database& db, OrderedJson& page) {
  auto revision = storage::revision(db.writer);
  if (!revision.ok()) return revision.error();
  page["revision"] = *revision;
  return ok_status();
}

Result<OrderedJson> page_impl(const Database& db, const LibraryQuery& query) {
  const std::uint32_t size = page_size(query.limit);
  auto statement = page_statement(query);
  auto rows = select(db, std::move(statement.sql), std::move(statement.params));
  if (!rows.ok()) return rows.error();
  auto page = page_of(std::move(*rows), size, true);
  if (!page.ok()) return page.error();
  if (auto stamped = stamp_revision(db, *page); !stamped.ok()) return stamped.error();
  return page;
}

/** Removes the mark of a search; whether it was there, or the unusable-state error. */
Result<bool> take_mark(const std::string& request_id) {
  auto marks = cancelled_searches().lock();
  if (!marks.ok()) return fail(kCancellationUnavailable);
  return (*marks)->erase(request_id) > 0;
}

// ---- Unicode words, as the storage layer's search splits them. ----

/** The text without Unicode white space at either end (invalid UTF-8 is left as it is). */
std::string trim(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

}  // namespace

namespace detail {

PageStatement card_previews_statement(const std::vector<std::string>& ids) {
  Statement statement;
  std::string placeholders;
  for (std::size_t i = 0; i < ids.size() && i < kMaxCardPreviews; ++i) {
    if (!placeholders.empty()) placeholders += ",";
    placeholders += statement.add(ids[i]);
  }
  // The clips by id alone: offered an index on deleted_at for the other terms, the planner takes it over a
  // list of many ids and reads every live clip.
  return {
      "SELECT c.id,c.content,a.link_preview FROM clips c LEFT JOIN clip_ai_enrichment a ON a.clip_id=c.id "
      "WHERE c.id IN (" +
          placeholders + ") AND +c.sensitive=0 AND +c.deleted_at IS NULL",
      std::move(statement.params)};
}

PageStatement page_statement(const LibraryQuery& query) {
  Statement statement;
  append_filters(statement, {query.types, query.pinned, query.collection_id, query.include_deleted, query.cursor});
  const std::string limit = statement.add(static_cast<std::uint64_t>(page_size(query.limit)) + 1);
  return {std::string("SELECT ") + kPageColumns + " FROM clips c WHERE " + statement.where() + " ORDER BY " +
              kCopiedAt + " DESC,c.id DESC LIMIT " + limit,
          std::move(statement.params)};
}

}  // namespace detail

std::uint32_t page_size(std::optional<std::uint32_t> limit) {
  if (!limit) return kDefaultPageSize;
  if (*limit == 0) return 1;
  return std::min(*limit, kMaxPageSize);
}

std::string fts_query(std::string_view text) {
  std::string query;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return query;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    while (p < end && !storage::is_letter_or_digit(g_utf8_get_char(p))) p = g_utf8_next_char(p);
    const char* start = p;
    while (p < end && storage::is_letter_or_digit(g_utf8_get_char(p))) p = g_utf8_next_char(p);
    if (p == start) continue;
    if (!query.empty()) query += " AND ";
    // A word holds letters and digits only, so it needs no quote doubling.
    query += "\"" + std::string(start, p) + "\"*";
  }
  return query;
}

Result<OrderedJson> library_page(const Database& db, const LibraryQuery& query) { return page_impl(db, query); }

Result<OrderedJson> library_search(const Database& db, const SearchQuery& query) {
  if (auto cleared = take_mark(query.request_id); !cleared.ok()) return cleared.error();
  const std::string text = trim(query.text);
  const std::uint32_t size = page_size(query.limit);
  if (text.empty()) {
    // No text: the live clips as a search lists them, pinned first, then the newest copy.
    Statement statement;
    append_filters(statement, {query.types, query.pinned, query.collection_id, false, std::nullopt});
    const std::string limit = statement.add(static_cast<std::uint64_t>(size) + 1);
    const std::string offset = statement.add(query.offset);
    auto rows =
        select(db,
               std::string("SELECT ") + kPageColumns + " FROM clips c WHERE " + statement.where() +
                   " ORDER BY c.pinned DESC," + kCopiedAt + " DESC,c.id DESC LIMIT " + limit + " OFFSET " + offset,
               std::move(statement.params));
    if (!rows.ok()) return rows.error();
    auto page = page_of(std::move(*rows), size, false);
    if (!page.ok()) return page.error();
    if (auto stamped = stamp_revision(db, *page); !stamped.ok()) return stamped.error();
    (*page)["recentOnly"] = false;
    return page;
  }

  const std::string match = fts_query(text);
  if (match.empty()) {
    // Nothing but punctuation: no word to look for, so nothing matches (as in the storage layer).
    auto page = page_of({}, size, false);
    if (page.ok()) {
      if (auto stamped = stamp_revision(db, *page); !stamped.ok()) return stamped.error();
      (*page)["recentOnly"] = false;
    }
    return page;
  }

  // The matches are walked newest full-text row first (FTS5 reads its rowids in order, without a sort),
  // and at most kRankedMatches + 1 of them are kept. Of those, the best by bm25 (then the latest update)
  // up to the end of this page are the candidates, which the keyword scorer ranks as the storage layer's
  // search does; the page is its part of that order.
  const std::uint64_t cut = static_cast<std::uint64_t>(query.offset) + size;
  Statement statement;
  // The words' prefixes are matched as the index terms they stand for (storage/full_text_terms.hpp): the
  // same rows and scores as the prefix query, without merging every matching term's rows first.
  const std::string terms = statement.add(match);
  statement.conditions.emplace_back("clips_fts MATCH (SELECT query FROM terms)");
  append_filters(statement, {query.types, query.pinned, query.collection_id, false, std::nullopt});
  const std::string ranked = statement.add(kRankedMatches);
  const std::string limit = statement.add(cut + 1);
  // Only the clip's id, time and ranking go through the ranking; the columns the scorer reads are read
  // for the candidates alone.
  std::string sql =
      "WITH terms(query) AS MATERIALIZED (SELECT vondo_fts_terms(" + terms +
      ")),matches AS MATERIALIZED (SELECT c.id AS id,c.updated_at AS updated_at,clips_fts.rowid AS fts_rowid,"
      "vondo_bm25(clips_fts,(SELECT query FROM terms),0.0,5.0,3.0,0.0,1.0) AS score "
      "FROM clips_fts JOIN clips c ON c.id=clips_fts.id WHERE " +
      statement.where() + " ORDER BY clips_fts.rowid DESC LIMIT " + ranked +
      "+1),candidates AS MATERIALIZED (SELECT * FROM (SELECT * FROM matches ORDER BY fts_rowid DESC LIMIT " + ranked +
      ") ORDER BY score ASC,updated_at DESC,id DESC LIMIT " + limit + ") SELECT " + kPageColumns +
      ",f.body AS fts_body,a.ocr_text,a.translated_text,a.source_language,a.target_language,a.labels,a.intent,"
      "a.link_preview,(SELECT json_group_array(co.name) FROM json_each(CASE WHEN json_valid(c.collection_ids) THEN "
      "c.collection_ids ELSE '[]' END) m JOIN collections co ON co.id=m.value AND co.deleted_at IS NULL) AS "
      "collection_names,(SELECT count(*) FROM matches)>" +
      ranked +
      " AS recent_only FROM candidates r JOIN clips c ON c.id=r.id LEFT JOIN clips_fts f ON f.rowid=r.fts_rowid "
      "LEFT JOIN clip_ai_enrichment a ON a.clip_id=c.id ORDER BY r.score ASC,r.updated_at DESC,r.id DESC";
  auto rows = select(db, std::move(sql), std::move(statement.params));
  if (!rows.ok()) return rows.error();
  auto cancelled = take_mark(query.request_id);
  if (!cancelled.ok()) return cancelled.error();
  if (*cancelled) return fail(kSearchCancelled);

  const bool recent_only = !rows->empty() && rows->front().value("recent_only", 0) == 1;
  const bool more_candidates = rows->size() > cut;
  if (more_candidates) rows->resize(cut);
  std::vector<SearchDoc> docs;
  docs.reserve(rows->size());
  for (const auto& row : *rows) docs.push_back(search_doc_from_row(row));
  const auto scores = score_keyword_matches(docs, text, query.keyword_only);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (scores[i]) order.push_back(i);
  }
  // Best score first; equal scores keep the candidates' order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return *scores[a] > *scores[b]; });
  std::vector<Json> kept;
  for (std::size_t i = query.offset; i < order.size() && kept.size() <= size; ++i) {
    kept.push_back(std::move((*rows)[order[i]]));
  }
  const bool has_more = kept.size() > size || more_candidates;
  auto page = page_of(std::move(kept), size, false);
  if (!page.ok()) return page.error();
  (*page)["hasMore"] = has_more;
  if (auto stamped = stamp_revision(db, *page); !stamped.ok()) return stamped.error();
  (*page)["recentOnly"] = recent_only;
  return page;
}

bool cancel_search(const std::string& request_id) {
  auto marks = cancelled_searches().lock();
  if (!marks.ok()) return false;
  return (*marks)->insert(request_id).second;
}

namespace {

/**
 * The four list counters, from the kept counters less the expired rows they count (found through the
 * expiry index); nullopt while the counters' background fill runs: until it ends they hold only the
 * part of the library it has counted, and counting the rest here would read every clip past its mark.
 */
Result<std::optional<OrderedJson>> kept_counts(const Database& db) {
  Statement counters;
  const std::string now = counters.add(now_iso());
  auto counted = select(db,
                        "SELECT EXISTS (SELECT 1 FROM library_fills WHERE name = 'counts') AS counting, "
                        "k.live - e.live AS total, k.pinned - e.pinned AS pinned, "
                        "k.concealed - e.concealed AS concealed, k.trash - e.trash AS trash "
                        "FROM clip_counts k, (SELECT " +
                            std::string(kCountSums) +
                            " FROM clips WHERE expires_at IS NOT NULL AND expires_at <= " + now + ") e WHERE k.id = 1",
                        std::move(counters.params));
  if (!counted.ok()) return counted.error();
  if (!counted->empty() && counted->front().value("counting", 0) != 0) return std::optional<OrderedJson>();
  OrderedJson counts = OrderedJson::object();
  for (const char* key : {"total", "pinned", "concealed", "trash"}) {
    counts[key] = counted->empty() ? 0 : count_column(counted->front(), key).value_or(0);
  }
  return std::optional<OrderedJson>(std::move(counts));
}

}  // namespace

Result<std::optional<std::uint64_t>> library_total_count(const Database& db) {
  auto counts = kept_counts(db);
  if (!counts.ok()) return counts.error();
  if (!counts->has_value()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>((**counts)["total"].get<std::uint64_t>());
}

Result<OrderedJson> app_bootstrap(const Database& db, const std::string& surface) {
  LibraryQuery query;
  query.limit = surface == "strip" ? 80 : surface == "tray" ? 20 : 100;
  auto page = page_impl(db, query);
  if (!page.ok()) return page.error();

  // While the counters are being counted, the reply says so, with zeros: the window shows that it is
  // counting, never a part count as the library's.
  auto kept = kept_counts(db);
  if (!kept.ok()) return kept.error();
  const bool counting = !kept->has_value();
  OrderedJson counts = OrderedJson::object();
  for (const char* key : {"total", "pinned", "concealed", "trash"}) {
    counts[key] = counting ? OrderedJson(0) : (**kept)[key];
  }

  OrderedJson collection_counts = OrderedJson::object();
  if (!counting) {
    Statement memberships;
    const std::string expired_at = memberships.add(now_iso());
    auto grouped = select(db,
                          "SELECT collection_id, sum(n) AS count FROM (SELECT collection_id, live AS n FROM "
                          "collection_counts UNION ALL SELECT collection_id, -count(*) FROM (" +
                              expired_memberships(expired_at) +
                              ") GROUP BY collection_id) GROUP BY collection_id HAVING sum(n) > 0 "
                              "ORDER BY collection_id",
                          std::move(memberships.params));
    if (!grouped.ok()) return grouped.error();
    for (const auto& row : *grouped) {
      auto id = value_string(row, "collection_id");
      auto count = count_column(row, "count");
      if (id && count) collection_counts[*id] = *count;
    }
  }

  auto stored = select(db, "SELECT value FROM kv WHERE key='settings' LIMIT 1", {});
  if (!stored.ok()) return stored.error();
  OrderedJson settings = nullptr;
  if (!stored->empty()) settings = parse_json_column(stored->front(), "value").value_or(OrderedJson(nullptr));

  OrderedJson payload = OrderedJson::object();
  payload["surface"] = surface;
  payload["page"] = std::move(*page);
  payload["counts"] = std::move(counts);
  payload["collectionCounts"] = std::move(collection_counts);
  payload["counting"] = counting;
  payload["settings"] = std::move(settings);
  return payload;
}

Result<bool> repair_counts(const Database& db, const storage::DatabaseWorker& worker) {
  // Behind the writer's open (and its schema), which the start-up queued first.
  if (auto opened = storage::revision(db.writer); !opened.ok()) return opened.error();
  auto counting = select(db, "SELECT 1 FROM library_fills WHERE name IN ('counts', 'vector_counts')", {});
  if (!counting.ok()) return counting.error();
  if (!counting->empty()) return false;
  // The recount reads every clip: seconds at a million clips.
  auto agree = storage::select_apart(worker, kCountsAgree, {});
  if (!agree.ok()) return agree.error();
  const bool clips_agree = !agree->empty() && agree->front().value("clips_agree", 0) == 1;
  const bool collections_agree = !agree->empty() && agree->front().value("collections_agree", 0) == 1;
  const bool vectors_agree = !agree->empty() && agree->front().value("vectors_agree", 0) == 1;
  if (clips_agree && collections_agree && vectors_agree) return false;
  std::vector<storage::DatabaseStatement> repair;
  for (const auto& sql : storage::count_repair_statements()) repair.push_back({sql, {}});
  if (auto done = storage::execute_batch(db.writer, db.app, std::move(repair)); !done.ok()) return done.error();
  return true;
}

namespace {

/** The text's length in UTF-16 units, and where (in bytes) the first `limit` units end. */
struct Utf16Extent {
  std::uint64_t units = 0;
  std::size_t cut = 0;
};

Utf16Extent utf16_extent(std::string_view text, std::uint64_t limit) {
  Utf16Extent extent;
  extent.cut = text.size();
  bool cut_found = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    const std::uint64_t units = byte >= 0xF0 ? 2 : 1;
    if (!cut_found && extent.units + units > limit) {
      extent.cut = at;
      cut_found = true;
    }
    extent.units += units;
  }
  return extent;
}

}  // namespace

Result<OrderedJson> clip_detail(const Database& db, const std::string& id, std::optional<std::uint64_t> held_chars) {
  auto rows = select(db,
                     std::string("SELECT ") + kPageColumns +
                         ",c.content,c.html,a.ocr_text,a.ocr_confidence,a.ocr_script,a.translated_text,"
                         "a.source_language,a.target_language,a.labels,a.classification_confidence,"
                         "a.suggested_type,a.suggested_type_confidence,a.intent,a.link_preview,a.model,"
                         "a.updated_at AS ai_updated_at FROM clips c LEFT JOIN clip_ai_enrichment a ON "
                         "a.clip_id=c.id WHERE c.id=$1 LIMIT 1",
                     {id});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return OrderedJson(nullptr);
  auto detail = detail_from_row(std::move(rows->front()));
  if (!detail.ok() || !held_chars) return detail;
  auto& content = (*detail)["content"].get_ref<std::string&>();
  const auto extent = utf16_extent(content, *held_chars);
  if (extent.units <= *held_chars) return detail;
  content.resize(extent.cut);
  (*detail)["contentCut"] = true;
  (*detail)["contentChars"] = extent.units;
  return detail;
}

Result<std::string> clip_file_path(const Database& db, const std::string& id) {
  auto rows = select(db, "SELECT type, content FROM clips WHERE id=$1 LIMIT 1", {id});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return fail("The clip to drag is not in the library");
  if (value_string(rows->front(), "type").value_or("") != "file") {
    return fail("Only a file clip can be dragged out as its file");
  }
  std::string path = value_string(rows->front(), "content").value_or("");
  path.resize(std::min(path.find('\n'), path.size()));
  if (path.ends_with('\r')) path.pop_back();
  if (!path.starts_with('/')) return fail("The drag source must be an absolute path");
  return path;
}

Result<OrderedJson> clip_card_previews(const Database& db, const std::vector<std::string>& ids) {
  OrderedJson previews = OrderedJson::array();
  if (ids.empty()) return previews;
  auto statement = detail::card_previews_statement(ids);
  auto rows = select(db, statement.sql, std::move(statement.params));
  if (!rows.ok()) return rows.error();
  for (const auto& row : *rows) {
    auto id = value_string(row, "id");
    auto content = value_string(row, "content");
    if (!id || !content) continue;
    OrderedJson preview = OrderedJson::object();
    preview["id"] = std::move(*id);
    preview["preview"] = card_preview(*content);
    if (auto link = parse_json_column(row, "link_preview")) preview["link"] = std::move(*link);
    previews.push_back(std::move(preview));
  }
  return previews;
}

Result<std::optional<std::string>> thumbnail_asset(const Database& db, const std::string& id, const std::string& size) {
  const char* column = size == "card" ? "thumb_card" : "thumb_list";
  auto rows = select(db, std::string("SELECT ") + column + " AS thumbnail FROM clip_thumbnails WHERE clip_id=$1", {id});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return std::optional<std::string>();
  auto record = parse_json_column(rows->front(), "thumbnail");
  if (!record || !record->is_object()) return std::optional<std::string>();
  auto hash = record->find("hash");
  // Only a blob id names a file: no other text ever becomes part of a path.
  if (hash == record->end() || !hash->is_string() || !blob_crypto::is_blob_id(hash->get<std::string>())) {
    return std::optional<std::string>();
  }
  auto directory = blob_crypto::blob_directory();
  if (!directory.ok()) return directory.error();
  const auto file = *directory / hash->get<std::string>();
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::optional<std::string>();
  return std::optional<std::string>(file.string());
}

Result<OrderedJson> mutate_clips(const Database& db, const MutationBatch& batch) {
  OrderedJson result = OrderedJson::object();
  if (batch.ids.empty()) {
    auto revision = storage::revision(db.writer);
    if (!revision.ok()) return revision.error();
    result["changed"] = 0;
    result["revision"] = *revision;
    return result;
  }
  Statement statement;
  std::string columns;
  switch (batch.kind) {
    case MutationBatch::Kind::SetPinned:
      columns = "pinned=" + statement.add(batch.pinned ? 1 : 0);
      break;
    case MutationBatch::Kind::MoveToTrash:
      columns = "deleted_at=" + statement.add(batch.deleted_at);
      break;
    case MutationBatch::Kind::Restore:
      columns = "deleted_at=" + statement.add(nullptr);
      break;
  }
  // The worker binds parameters in the order they first appear in the text, so the stamp takes $2 and
  // the ids follow it.
  columns += ",updated_at=" + statement.add(now_iso());
  std::string placeholders;
  for (const auto& id : batch.ids) {
    if (!placeholders.empty()) placeholders += ",";
    placeholders += statement.add(id);
  }
  auto done = storage::execute(db.writer, db.app, "UPDATE clips SET " + columns + " WHERE id IN (" + placeholders + ")",
                               std::move(statement.params));
  if (!done.ok()) return done.error();
  result["changed"] = done->rows_affected;
  result["revision"] = done->revision;
  return result;
}

}  // namespace vondo::native_library
