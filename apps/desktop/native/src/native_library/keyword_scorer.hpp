// The keyword scorer of the library's search, as the front end's storage layer runs it over the full-text
// candidates (packages/core/src/search/scorer.ts, keywords.ts, fold.ts, distance.ts): both routes of the
// keyword search rank a query the same way, which testdata/search-cases.json holds both to.
//
// Only the score is computed here (no highlights or evidence: a page carries neither). Every function is
// pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_library.hpp"

namespace vondo::native_library::detail {

/** One candidate as the scorer reads it: the texts of its fields, already cut to what the clip shows. */
struct SearchDoc {
  std::string title;
  std::string preview;  // empty for a concealed clip
  std::string body;     // the indexed body: empty unless full-text search is on, and for a concealed clip
  std::string ocr_text;
  std::vector<std::string> topics;  // the enrichment's labels
  std::string ai_text;              // the enrichment's searchable text
  std::string search_text;          // the clip's search keywords
  std::optional<std::string> source_app;
  std::optional<std::string> device_name;
  std::vector<std::string> collection_names;
};

/** Lower case, and accents removed from letters that keep one UTF-16 unit without them ("É" → "e"). */
std::string fold_search_text(std::string_view text);

/**
 * Each document's score for the query, in the documents' order: nullopt for one that misses a token.
 * A query without tokens scores every document 0 (the caller ranks such a query as a listing).
 * `keyword_only` leaves out abbreviations and near spellings.
 */
std::vector<std::optional<double>> score_keyword_matches(const std::vector<SearchDoc>& docs, std::string_view query,
                                                         bool keyword_only);

/** The words that stand for a word: every other word of each group it belongs to, in group order. */
const std::vector<std::string>& search_aliases(const std::string& word);

/** The words a clip is findable by beyond its own text: its kind's, its concealed reason's, language, snippet. */
std::string clip_search_keywords(const std::string& type, const Json& meta);

/** The searchable text of an enrichment row (the columns of clip_ai_enrichment, absent when it has none). */
std::string enrichment_search_text(const Json& row);

/**
 * The candidate of a search row: the page columns (meta, sensitive, collection names as a JSON list in
 * `collection_names`), the indexed body in `fts_body`, and the enrichment's columns, NULL without one.
 */
SearchDoc search_doc_from_row(const Json& row);

/** An enrichment row's labels: its `labels` column parsed as a JSON list, the texts of it. */
std::vector<std::string> enrichment_labels(const Json& row);

}  // namespace vondo::native_library::detail
