// The shared keyword-search cases (testdata/search-cases.json) through the back end's library_search,
// over a real library written as the front end writes one: the storage layer's full-text search answers
// the same cases in the same order (packages/core/test/search/search-cases.shell.test.ts).
#include <gtest/gtest.h>

#include <fstream>

#include "native_library.hpp"
#include "native_library/keyword_scorer.hpp"
#include "storage/open.hpp"
#include "tests/storage/storage_fixture.hpp"
#include "tests/support/build_paths.hpp"

namespace vondo::native_library {
namespace {

// Writes a JSON corpus into a database opened for the test, then puts each query of the same JSON
// to library_search and compares the returned ids as an ordered list. The fixture owns the
// database worker; write() goes through its sender, and db() hands the search both its reader and
// its sender. The search depends on the full-text rows, so the whole corpus is written first. A
// second test calls the scorer directly on three documents in memory.
Json shared_cases() {
  std::ifstream in(std::string(VONDO_TESTDATA_DIR) + "/search-cases.json");
  EXPECT_TRUE(in.good()) << "testdata/search-cases.json";
  // With no readable file this stays an empty object, so the caller's check for both keys ends the
  // test before a const object is indexed by a missing key, which the JSON library does not allow.
  Json cases = Json::object();
  if (in.good()) in >> cases;
  return cases;
}

// Without a line break find gives npos and substr returns the whole text; "a\nb" gives "a".
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class SearchCasesTest : public ::testing::Test {
 protected:
  SearchCasesTest() {
    worker_.emplace();
    auto opened = storage::open(worker_->sender(), nullptr);
    EXPECT_TRUE(opened.ok()) << opened.message();
  }
  ~SearchCasesTest() override { worker_.reset(); }

  Database db() const { return Database{worker_->reader(), worker_->sender(), nullptr}; }
  // The assertion returns from exec alone: a failed insert marks the test as failed, but write()
  // carries on with its next statement.
  void exec(const std::string& sql, std::vector<Json> params) {
    auto done = storage::execute(worker_->sender(), nullptr, sql, std::move(params));
    ASSERT_TRUE(done.ok()) << done.message();
  }

  /** The clip row, its enrichment and its full-text row with the words the front end indexes. */
  void write(const Json& clip) {
    const std::string id = clip["id"];
    const std::string type = clip.value("type", "text");
    const std::string text = clip["text"];
    const std::string at = clip["at"];
    const bool concealed = clip.value("sensitive", false);
    Json meta = clip.value("meta", Json::object());
    if (clip.contains("copiedAt")) meta["lastCopiedAt"] = clip["copiedAt"];
    // A concealed clip keeps its text in clips.content but gets an empty preview and, further
    // down, an empty full-text body, so the index holds just its title, type and keywords.
    const std::string preview = concealed ? "" : first_line(text);
    // Nine parameters fill twelve columns: $1 serves as id and again inside the hash, and $9 sets
    // both timestamps.
    exec(
        "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, created_at, updated_at, hash, "
        "fields_clock) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $9, 'sha256:' || $1, '{}')",
        {id, type, text, preview, clip["title"], meta.dump(), clip.value("pinned", false) ? 1 : 0, concealed ? 1 : 0,
         at});
    Json enrichment = Json::object();
    // OCR or labels alone is enough for a row: absent OCR text becomes null, and absent labels
    // become "[]", since labels are stored as JSON text.
    if (clip.contains("ocr") || clip.contains("labels")) {
      enrichment["ocr_text"] = clip.value("ocr", Json());
      enrichment["labels"] = clip.value("labels", Json::array()).dump();
      exec(
          "INSERT INTO clip_ai_enrichment (clip_id, ocr_text, labels, model, updated_at) VALUES ($1, $2, $3, "
          "'test', $4)",
          {id, enrichment["ocr_text"], enrichment["labels"], at});
    }
    std::string indexed_preview;
    for (const std::string& part : {preview, detail::clip_search_keywords(type, meta),
                                    concealed ? std::string() : detail::enrichment_search_text(enrichment)}) {
      // Empty parts are skipped so that no doubled spaces arise: "a", "" and "b" give "a b".
      if (!part.empty()) indexed_preview += (indexed_preview.empty() ? "" : " ") + part;
    }
    exec("INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, $3, $4, $5)",
         {id, clip["title"], indexed_preview, type, concealed ? "" : text});
    // last_insert_rowid() must still mean the clips_fts row, so this has to follow that insert
    // directly; another insert in between would map the clip to a wrong row or to none.
    exec(
        "INSERT INTO clips_fts_rows (fts_rowid, clip_id) SELECT rowid, id FROM clips_fts WHERE rowid = "
        "last_insert_rowid()",
        {});
  }

  storage::test::TempHome home_;
  storage::test::FakeSecrets secrets_;
  std::optional<storage::DatabaseWorker> worker_;
};

TEST_F(SearchCasesTest, TheSharedCasesRankAsTheStorageLayersSearch) {
  const Json cases = shared_cases();
  ASSERT_TRUE(cases.contains("corpus") && cases.contains("cases"));
  for (const auto& clip : cases["corpus"]) write(clip);
  int request = 0;
  for (const auto& c : cases["cases"]) {
    SearchQuery query;
    query.request_id = "case-" + std::to_string(++request);
    query.text = c["query"];
    query.limit = 50;
    if (c.contains("types")) query.types = c["types"].get<std::vector<std::string>>();
    query.keyword_only = c.value("keywordOnly", false);
    auto page = library_search(db(), query);
    ASSERT_TRUE(page.ok()) << page.message();
    std::vector<std::string> found;
    for (const auto& item : (*page)["items"]) found.push_back(item["id"].get<std::string>());
    EXPECT_EQ(found, c["expected"].get<std::vector<std::string>>()) << "query: " << c["query"].get<std::string>();
  }
}

// In the expected lists nullopt means no match, while 0.0 is a match without a score. A document's
// fields add up: "creme" scores 5 in the title and 2.6 in the body, 7.6 together.
TEST(KeywordScorerTest, ScoresFieldsWordStartsAliasesAndNearSpellings) {
  using detail::SearchDoc;
  SearchDoc kubernetes;
  kubernetes.title = "Kubernetes notes";
  SearchDoc password;
  password.preview = "reset the password";
  SearchDoc cafe;
  cafe.title = "CRÈME brûlée";
  cafe.body = "crème";
  const std::vector<SearchDoc> docs = {kubernetes, password, cafe};
  struct Case {
    const char* query;
    bool keyword_only;
    std::vector<std::optional<double>> scores;
  };
  const Case cases[] = {
      {"kubernetes", false, {5.0, std::nullopt, std::nullopt}},  // title 3 + word start 2
      {"bern", false, {3.0, std::nullopt, std::nullopt}},        // inside a word: the weight alone
      {"k8s", false, {3.0, std::nullopt, std::nullopt}},         // the alias at 0.6 of 5
      {"k8s", true, {std::nullopt, std::nullopt, std::nullopt}},
      {"\"k8s\"", false, {std::nullopt, std::nullopt, std::nullopt}},
      {"pasword", false, {std::nullopt, 0.9, std::nullopt}},  // one edit: 0.3 of preview 1 + 2
      {"creme", false, {std::nullopt, std::nullopt, 7.6}},    // folded: title 5, body 2.6
      {"\"", false, {0.0, 0.0, 0.0}},                         // no token: every document, unscored
  };
  for (const auto& c : cases) {
    const auto scores = detail::score_keyword_matches(docs, c.query, c.keyword_only);
    ASSERT_EQ(scores.size(), c.scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i) {
      EXPECT_EQ(scores[i].has_value(), c.scores[i].has_value()) << c.query << " doc " << i;
      // A mismatch in presence has already been reported above; the guard keeps an empty optional
      // from being dereferenced.
      if (scores[i] && c.scores[i]) {
        EXPECT_DOUBLE_EQ(*scores[i], *c.scores[i]) << c.query << " doc " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vondo::native_library
