#include "storage/full_text_terms.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/full_text_tokens.hpp"

namespace vondo::storage {
namespace {

/** The connection's view of the index vocabulary: one row per instance, so a seek reads one entry. */
constexpr const char* kCreateVocabulary =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.vondo_fts_vocabulary USING fts5vocab(main, clips_fts, instance)";
constexpr const char* kNextTerm = "SELECT term FROM temp.vondo_fts_vocabulary WHERE term >= ?1 LIMIT 1";

/** bm25's constants, as FTS5 has them. */
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// ---- The query forms ----

/** Reads a quoted FTS5 string at `at` (inner quotes doubled); its text, `at` moved past it. */
std::optional<std::string> quoted(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      value.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      value.push_back('"');
      ++i;
    } else {
      at = i + 1;
      return value;
    }
  }
  return std::nullopt;
}

bool take(std::string_view text, std::size_t& at, std::string_view expected) {
  if (text.substr(at, expected.size()) != expected) return false;
  at += expected.size();
  return true;
}

std::string quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

/** The words of a search query `"w"* AND "x"* …`, or nothing for any other text. */
std::optional<std::vector<std::string>> prefix_words(std::string_view query) {
  std::vector<std::string> words;
  std::size_t at = 0;
  do {
    auto word = quoted(query, at);
    if (!word || !take(query, at, "*")) return std::nullopt;
    words.push_back(std::move(*word));
  } while (at < query.size() && take(query, at, " AND "));
  if (at != query.size()) return std::nullopt;
  return words;
}

/**
 * The AND-joined parts of a rewritten query and how many phrases each holds: 1 for `"w"*`, n for
 * `("t1" OR … "tn")`. Nothing for any other text.
 */
struct Group {
  std::string_view text;
  int size = 0;
};

std::optional<std::vector<Group>> groups_of(std::string_view query) {
  std::vector<Group> groups;
  std::size_t at = 0;
  do {
    const std::size_t start = at;
    if (take(query, at, "(")) {
      int size = 0;
      do {
        if (!quoted(query, at)) return std::nullopt;
        ++size;
      } while (take(query, at, " OR "));
      if (!take(query, at, ")")) return std::nullopt;
      groups.push_back({query.substr(start, at - start), size});
    } else {
      if (!quoted(query, at) || !take(query, at, "*")) return std::nullopt;
      groups.push_back({query.substr(start, at - start), 1});
    }
  } while (at < query.size() && take(query, at, " AND "));
  if (at != query.size()) return std::nullopt;
  return groups;
}

// ---- The rewrite ----

/** What the rewrite needs of a connection: the connection and the table's tokenizer. */
struct Rewriter {
  sqlite3* db = nullptr;
  fts5_tokenizer api{};
  Fts5Tokenizer* tokenizer = nullptr;

  Rewriter() = default;
  Rewriter(const Rewriter&) = delete;
  Rewriter& operator=(const Rewriter&) = delete;
  ~Rewriter() {
    if (tokenizer) api.xDelete(tokenizer);
  }

  /** The word as the tokenizer makes a prefix query's token of it, when it makes exactly one. */
  std::optional<std::string> token(const std::string& word) {
    std::vector<std::string> tokens;
    auto collect = [](void* context, int flags, const char* token, int length, int, int) -> int {
      if ((flags & FTS5_TOKEN_COLOCATED) == 0) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(token, static_cast<std::size_t>(length));
      }
      return SQLITE_OK;
    };
    const int rc = api.xTokenize(tokenizer, &tokens, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, word.data(),
                                 static_cast<int>(word.size()), collect);
    if (rc != SQLITE_OK || tokens.size() != 1 || tokens.front().empty()) return std::nullopt;
    return std::move(tokens.front());
  }

  /**
   * The index terms that start with `prefix`, in order; nothing when there are more than kMostTerms.
   * SQLite's error code on failure.
   */
  int terms(const std::string& prefix, std::optional<std::vector<std::string>>& found) {
    sqlite3_stmt* next = nullptr;
    int rc = sqlite3_prepare_v2(db, kNextTerm, -1, &next, nullptr);
    std::vector<std::string> terms;
    std::string from = prefix;
    bool too_many = false;
    while (rc == SQLITE_OK) {
      sqlite3_reset(next);
      sqlite3_bind_text(next, 1, from.data(), static_cast<int>(from.size()), SQLITE_TRANSIENT);
      const int stepped = sqlite3_step(next);
      if (stepped == SQLITE_DONE) break;
      if (stepped != SQLITE_ROW) {
        rc = stepped;
        break;
      }
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(next, 0));
      const std::string term(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(next, 0)));
      if (term.compare(0, prefix.size(), prefix) != 0) break;
      if (terms.size() == kMostTerms) {
        too_many = true;
        break;
      }
      terms.push_back(term);
      // The next term after this one: tokens never hold a control character.
      from = term + '\x01';
    }
    sqlite3_finalize(next);
    if (rc == SQLITE_OK) found = too_many ? std::nullopt : std::optional(std::move(terms));
    return rc;
  }
};

void rewrite_function(sqlite3_context* context, int, sqlite3_value** values) {
  auto* rewriter = static_cast<Rewriter*>(sqlite3_user_data(context));
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  if (!text) {
    sqlite3_result_null(context);
    return;
  }
  const std::string query(text, static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
  auto words = prefix_words(query);
  // Only a query whose every word is one token is rewritten, so each part stays one phrase's worth.
  std::vector<std::string> prefixes;
  if (words) {
    for (const auto& word : *words) {
      auto token = rewriter->token(word);
      if (!token) break;
      prefixes.push_back(std::move(*token));
    }
  }
  if (!words || prefixes.size() != words->size()) {
    sqlite3_result_text(context, query.data(), static_cast<int>(query.size()), SQLITE_TRANSIENT);
    return;
  }
  std::string rewritten;
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    std::optional<std::vector<std::string>> terms;
    if (const int rc = rewriter->terms(prefixes[i], terms); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
    if (!rewritten.empty()) rewritten += " AND ";
    if (!terms || terms->empty()) {
      rewritten += quote((*words)[i]) + "*";
      continue;
    }
    rewritten += "(";
    for (std::size_t t = 0; t < terms->size(); ++t) {
      if (t > 0) rewritten += " OR ";
      rewritten += quote((*terms)[t]);
    }
    rewritten += ")";
  }
  sqlite3_result_text(context, rewritten.data(), static_cast<int>(rewritten.size()), SQLITE_TRANSIENT);
}

// ---- bm25 over groups of phrases ----

/** What one query's rows share: each phrase's group, each group's IDF, the mean row length. */
struct Bm25Data {
  std::vector<int> group_of;
  std::vector<double> idf;
  std::vector<double> freq;
  double mean_length = 0;
};

/**
 * How many rows hold each group of terms, for one connection, as long as the library is unchanged: counting
 * reads every row of a common term, and searches typed one after another ask for the same words again.
 */
class RowCounts {
 public:
  std::optional<std::int64_t> find(std::uint64_t version, const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (version != version_) return std::nullopt;
    const auto found = counts_.find(group);
    if (found == counts_.end()) return std::nullopt;
    return found->second;
  }
  void keep(std::uint64_t version, const std::string& group, std::int64_t rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (version != version_ || counts_.size() >= kMostCounts) {
      counts_.clear();
      version_ = version;
    }
    counts_[group] = rows;
  }

 private:
  static constexpr std::size_t kMostCounts = 1024;
  std::mutex mutex_;
  std::uint64_t version_ = 0;
  std::unordered_map<std::string, std::int64_t> counts_;
};

/** The version of the connection's view of the library: it changes with every commit of any connection. */
bool data_version(sqlite3* db, std::uint64_t& version) {
  unsigned int value = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &value) != SQLITE_OK) return false;
  version = value;
  return true;
}

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<std::int64_t*>(count);
  return SQLITE_OK;
}

int collect_rowid(const Fts5ExtensionApi* api, Fts5Context* fts, void* rowids) {
  static_cast<std::vector<std::int64_t>*>(rowids)->push_back(api->xRowid(fts));
  return SQLITE_OK;
}

/** How many rows hold any phrase of `phrases`. */
int rows_with_any(const Fts5ExtensionApi* api, Fts5Context* fts, int first, int count, std::int64_t& rows) {
  if (count == 1) return api->xQueryPhrase(fts, first, &rows, count_row);
  std::vector<std::int64_t> all;
  for (int phrase = first; phrase < first + count; ++phrase) {
    std::vector<std::int64_t> more;
    if (const int rc = api->xQueryPhrase(fts, phrase, &more, collect_rowid); rc != SQLITE_OK) return rc;
    std::sort(more.begin(), more.end());
    std::vector<std::int64_t> merged;
    merged.reserve(all.size() + more.size());
    std::set_union(all.begin(), all.end(), more.begin(), more.end(), std::back_inserter(merged));
    all = std::move(merged);
  }
  rows = static_cast<std::int64_t>(std::unique(all.begin(), all.end()) - all.begin());
  return SQLITE_OK;
}

int bm25_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, sqlite3_value* terms,
              Bm25Data*& out) {
  out = static_cast<Bm25Data*>(api->xGetAuxdata(fts, 0));
  if (out) return SQLITE_OK;
  auto data = std::make_unique<Bm25Data>();
  const int phrases = api->xPhraseCount(fts);
  std::vector<Group> groups;
  if (const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(terms))) {
    if (auto parsed = groups_of(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(terms))))) {
      groups = std::move(*parsed);
    }
  }
  int total = 0;
  for (const auto& group : groups) total += group.size;
  // Counts are kept only for the parts of a rewritten query, whose text names their terms.
  const bool named = total == phrases;
  if (!named) groups.assign(static_cast<std::size_t>(phrases), Group{{}, 1});
  auto* counts = static_cast<RowCounts*>(api->xUserData(fts));
  std::uint64_t version = 0;
  const bool versioned = named && data_version(sqlite3_context_db_handle(context), version);

  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  data->mean_length = static_cast<double>(tokens) / static_cast<double>(rows);
  int first = 0;
  for (std::size_t group = 0; group < groups.size(); ++group) {
    const int size = groups[group].size;
    const std::string key(groups[group].text);
    std::optional<std::int64_t> kept = versioned ? counts->find(version, key) : std::nullopt;
    std::int64_t hits = 0;
    if (kept) {
      hits = *kept;
    } else {
      if ((rc = rows_with_any(api, fts, first, size, hits)) != SQLITE_OK) return rc;
      if (versioned) counts->keep(version, key, hits);
    }
    double idf =
        std::log((static_cast<double>(rows) - static_cast<double>(hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    data->idf.push_back(idf);
    for (int i = 0; i < size; ++i) data->group_of.push_back(static_cast<int>(group));
    first += size;
  }
  data->freq.assign(groups.size(), 0.0);
  out = data.get();
  rc = api->xSetAuxdata(fts, data.release(), [](void* p) { delete static_cast<Bm25Data*>(p); });
  if (rc != SQLITE_OK) out = nullptr;
  return rc;
}

void bm25_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                   sqlite3_value** values) {
  if (count < 1) {
    sqlite3_result_error(context, "vondo_bm25: the rewritten query is missing", -1);
    return;
  }
  Bm25Data* data = nullptr;
  int rc = bm25_data(api, fts, context, values[0], data);
  int instances = 0;
  if (rc == SQLITE_OK) rc = api->xInstCount(fts, &instances);
  if (rc == SQLITE_OK) std::fill(data->freq.begin(), data->freq.end(), 0.0);
  const int weights = count - 1;
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc != SQLITE_OK) break;
    const double weight = weights > column ? sqlite3_value_double(values[1 + column]) : 1.0;
    data->freq[static_cast<std::size_t>(data->group_of[static_cast<std::size_t>(phrase)])] += weight;
  }
  int length = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &length);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  const double d = static_cast<double>(length);
  double score = 0.0;
  for (std::size_t g = 0; g < data->freq.size(); ++g) {
    const double f = data->freq[g];
    score += data->idf[g] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / data->mean_length)));
  }
  sqlite3_result_double(context, -1.0 * score);
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return api;
}

}  // namespace

Status install_full_text_terms(sqlite3* db) {
  if (install_full_text_tokenizer(db) != SQLITE_OK) return fail("the full-text tokenizer could not be registered");
  fts5_api* fts5 = fts5_of(db);
  if (!fts5) return fail("the full-text module is missing");
  auto rewriter = std::make_unique<Rewriter>();
  rewriter->db = db;
  void* tokenizer_data = nullptr;
  // The full-text table's tokenizer.
  if (fts5->xFindTokenizer(fts5, kFullTextTokenizer, &tokenizer_data, &rewriter->api) != SQLITE_OK ||
      rewriter->api.xCreate(tokenizer_data, nullptr, 0, &rewriter->tokenizer) != SQLITE_OK) {
    return fail("the full-text tokenizer is missing");
  }
  if (sqlite3_exec(db, kCreateVocabulary, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  auto counts = std::make_unique<RowCounts>();
  if (fts5->xCreateFunction(fts5, "vondo_bm25", counts.get(), bm25_function,
                            [](void* p) { delete static_cast<RowCounts*>(p); }) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  // FTS5 owns the counts from here: they go with the connection.
  (void)counts.release();
  // SQLite owns the rewriter from here: it is deleted with the connection (or now, if this fails).
  const int rc =
      sqlite3_create_function_v2(db, "vondo_fts_terms", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, rewriter.release(),
                                 rewrite_function, nullptr, nullptr, [](void* p) { delete static_cast<Rewriter*>(p); });
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  return ok_status();
}

}  // namespace vondo::storage
