// Prefix searches over `clips_fts` without FTS5's prefix merge.
//
// A search asks for every word as a prefix ("meeting"* AND "notes"*). FTS5 answers a prefix phrase by
// first merging the whole position lists of every term that starts with it into one list in memory, so
// a common word costs a pass over a large share of the index before the first row comes out, and bm25
// pays the same pass again to count the phrase's rows. The full-text index's own vocabulary says which
// terms a prefix stands for: each prefix becomes an OR of those terms, which FTS5 walks lazily, newest
// row first, reading no more rows than the query keeps.
//
// Two functions on each connection of the library:
// - `vondo_fts_terms(query)`: the query with each prefix phrase written as the OR of its terms, for
//   queries of the search's own form (quoted prefix phrases joined by AND: `"w"* AND "x"*`). Any other
//   text comes back as it is; so does a prefix phrase whose word the tokenizer does not see as one
//   token, or that stands for no term or more than kMostTerms terms (FTS5 then answers it as before).
// - `vondo_bm25(clips_fts, terms, weights…)`: bm25 as FTS5's own `bm25(clips_fts, weights…)` gives it
//   for the query before it was rewritten, given the rewritten query `terms` (the value
//   `vondo_fts_terms` returned for it): the OR's terms count as the one prefix phrase they stand for
//   (their instances summed, the rows that hold any of them counted once for its IDF). For a `terms`
//   not of the rewritten form each phrase counts alone, as in bm25.
//   How many rows hold a prefix's terms is kept per connection until the library next changes (any
//   commit), so a search for words searched a moment ago does not read their rows again.
// Both are deterministic for a given snapshot of the index. The match and the ranking of a rewritten
// query equal those of the query it came from.
#pragma once

#include <sqlite3.h>

#include <cstddef>

#include "storage.hpp"

namespace vondo::storage {

/** The most terms one prefix phrase is written as; a prefix that stands for more stays a prefix. */
constexpr std::size_t kMostTerms = 64;

/**
 * Registers the table's tokenizer (storage/full_text_tokens.hpp) and both functions on the connection,
 * and makes the connection's temporary vocabulary table (`temp.vondo_fts_vocabulary`) they read. Call once, on the
 * thread that owns the connection, after it is keyed and before it is made query-only; SQLite's text on failure. The
 * full-text table need not exist yet: it is looked up when a query runs.
 */
Status install_full_text_terms(sqlite3* db);

}  // namespace vondo::storage
