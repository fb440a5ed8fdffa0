// Prefix phrases rewritten as the OR of their index terms: on a library whose full-text rows went
// through inserts, updates and deletes, the rewritten query matches the same rows in the same order and
// vondo_bm25 gives each the score FTS5's bm25 gives it for the prefix query.
#include "storage/full_text_terms.hpp"

#include <gtest/gtest.h>

#include <random>

#include "storage.hpp"
#include "storage/worker.hpp"
#include "tests/storage/storage_fixture.hpp"

namespace vondo::storage {
namespace {

class FullTextTermsTest : public ::testing::Test {
 protected:
  FullTextTermsTest() {
    worker_.emplace();
    auto opened = open(worker_->sender(), nullptr);
    EXPECT_TRUE(opened.ok()) << opened.message();
  }

  void exec(const std::string& sql, std::vector<Json> params = {}) {
    auto done = execute(worker_->sender(), nullptr, sql, std::move(params));
    ASSERT_TRUE(done.ok()) << done.message();
  }
  Rows rows(const std::string& sql, std::vector<Json> params) {
    auto found = select(worker_->reader(), nullptr, sql, std::move(params));
    EXPECT_TRUE(found.ok()) << found.message();
    return found.ok() ? *found : Rows{};
  }
  std::string rewritten(const std::string& query) {
    auto found = rows("SELECT vondo_fts_terms($1) AS q", {query});
    return found.empty() ? "" : found[0]["q"].get<std::string>();
  }

  /** Checks the rewritten query against the prefix query; how many rows they found. */
  std::size_t expect_same_rows_and_scores(const std::string& query) {
    const auto prefix = rows(
        "SELECT rowid AS r, bm25(clips_fts, 0.0, 5.0, 3.0, 0.0, 1.0) AS s FROM clips_fts WHERE clips_fts MATCH $1 "
        "ORDER BY rowid DESC",
        {query});
    const auto terms = rows(
        "WITH terms(query) AS MATERIALIZED (SELECT vondo_fts_terms($1)) SELECT rowid AS r, "
        "vondo_bm25(clips_fts, (SELECT query FROM terms), 0.0, 5.0, 3.0, 0.0, 1.0) AS s FROM clips_fts "
        "WHERE clips_fts MATCH (SELECT query FROM terms) ORDER BY rowid DESC",
        {query});
    EXPECT_EQ(terms.size(), prefix.size()) << query;
    for (std::size_t i = 0; i < std::min(prefix.size(), terms.size()); ++i) {
      EXPECT_EQ(terms[i]["r"], prefix[i]["r"]) << query;
      EXPECT_DOUBLE_EQ(terms[i]["s"].get<double>(), prefix[i]["s"].get<double>()) << query << " row " << i;
    }
    return prefix.size();
  }

  test::TempHome home_;
  test::FakeSecrets secrets_;
  std::optional<DatabaseWorker> worker_;
};

TEST_F(FullTextTermsTest, RewrittenQueriesMatchAndScoreAsThePrefixQueries) {
  // Words that share prefixes, in any case and with accents the tokenizer folds, and 70 words that start
  // with "a", more than a prefix is written out for.
  std::vector<std::string> words = {"meet",     "meeting", "meetings",   "Meetup", "note", "notes",
                                    "notebook", "Café",    "cafe",       "CAFÉS",  "über", "uber",
                                    "pro",      "project", "projection", "zebra",  "x",    "übermorgen"};
  static_assert(kMostTerms < 70);
  for (int i = 0; i < 70; ++i) words.push_back("a" + std::to_string(100 + i));
  std::mt19937 random(23);
  auto text = [&](int length) {
    std::string out;
    for (int i = 0; i < length; ++i) out += (i ? " " : "") + words[random() % words.size()];
    return out;
  };
  // Rows in several index segments, some replaced and some deleted since.
  for (int i = 0; i < 400; ++i) {
    exec("INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, $3, 'text', $4)",
         {"c" + std::to_string(i), text(1 + static_cast<int>(random() % 3)), text(3),
          text(2 + static_cast<int>(random() % 12))});
    if (i % 7 == 3) exec("DELETE FROM clips_fts WHERE rowid = $1", {static_cast<std::int64_t>(random() % (i + 1)) + 1});
    if (i % 11 == 5) {
      exec("UPDATE clips_fts SET body = $1 WHERE rowid = $2",
           {text(6), static_cast<std::int64_t>(random() % (i + 1)) + 1});
    }
  }

  struct Case {
    std::string query;
    std::string rewritten;  // empty: left as it is
  };
  const std::vector<Case> cases = {
      {R"("meet"*)", R"(("meet" OR "meeting" OR "meetings" OR "meetup"))"},
      {R"("MEETING"* AND "note"*)", R"(("meeting" OR "meetings") AND ("note" OR "notebook" OR "notes"))"},
      {R"("café"*)", R"(("cafe" OR "cafes"))"},
      {R"("Über"* AND "pro"* AND "pro"*)",
       R"(("uber" OR "ubermorgen") AND ("pro" OR "project" OR "projection") AND ("pro" OR "project" OR "projection"))"},
      {R"("zebra"* AND "x"*)", R"(("zebra") AND ("x"))"},
      // Too many terms: the prefix stays, and so does the rest of the query's rewrite.
      {R"("a"* AND "note"*)", R"("a"* AND ("note" OR "notebook" OR "notes"))"},
      {R"("a1"*)", ""},  // the 70 words "a100".."a169" are more than kMostTerms
      // No term: nothing matches either way.
      {R"("quartz"* AND "meet"*)", R"("quartz"* AND ("meet" OR "meeting" OR "meetings" OR "meetup"))"},
      // Other forms are FTS5's to answer: a word of two tokens, operators, a bare word.
      {R"("meet-ing"*)", ""},
      {R"("meet"* OR "note"*)", ""},
      {R"(meet)", ""},
      {R"("")", ""},
  };
  for (const auto& c : cases) {
    const std::string expected = c.rewritten.empty() ? c.query : c.rewritten;
    EXPECT_EQ(rewritten(c.query), expected) << c.query;

    const std::size_t found = expect_same_rows_and_scores(c.query);
    // Every case finds rows but those that name no term of the library.
    const bool none = c.query.find("quartz") != std::string::npos || c.query.find("meet-ing") != std::string::npos ||
                      c.query == R"("")";
    EXPECT_EQ(found == 0, none) << c.query;
  }
}

TEST_F(FullTextTermsTest, KeptRowCountsFollowEveryWrite) {
  // The reading connection keeps each prefix's row count until the library changes: each write between
  // two searches changes the counts, and the scores must follow.
  const std::string query = R"("meet"* AND "note"*)";
  // Enough other rows that the words are rare: bm25 floors the weight of a word in half the rows or more.
  for (int i = 0; i < 40; ++i) {
    exec("INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, 'filler', '', 'text', 'other words')",
         {"f" + std::to_string(i)});
  }
  exec(
      "INSERT INTO clips_fts (id, title, preview, type, body) VALUES ('a', 'meet', '', 'text', 'meeting notes'), "
      "('b', 'notes', '', 'text', 'meet other'), ('c', 'other', '', 'text', 'words')");
  EXPECT_EQ(expect_same_rows_and_scores(query), 2u);
  EXPECT_EQ(expect_same_rows_and_scores(query), 2u);
  exec(
      "INSERT INTO clips_fts (id, title, preview, type, body) VALUES ('d', 'meetings', '', 'text', 'notebook'), "
      "('e', 'meet', '', 'text', 'more words')");
  EXPECT_EQ(expect_same_rows_and_scores(query), 3u);
  exec("DELETE FROM clips_fts WHERE id IN ('a', 'e')");
  EXPECT_EQ(expect_same_rows_and_scores(query), 2u);
  exec("UPDATE clips_fts SET body = 'meetup notes' WHERE id = 'c'");
  EXPECT_EQ(expect_same_rows_and_scores(query), 3u);
}

TEST_F(FullTextTermsTest, WithoutARewrittenQueryEachPhraseCountsAloneAsInBm25) {
  exec(
      "INSERT INTO clips_fts (id, title, preview, type, body) VALUES ('a', 'meet', '', 'text', 'meeting notes'), "
      "('b', 'notes', '', 'text', 'meet meet'), ('c', 'other', '', 'text', 'words')");
  for (const std::string text : {R"("meet" OR "notes")", R"("meet"*)", "anything"}) {
    const auto builtin = rows(
        "SELECT rowid AS r, bm25(clips_fts, 0.0, 5.0, 3.0) AS s FROM clips_fts WHERE clips_fts MATCH $1 ORDER BY rowid",
        {R"("meet" OR "notes")"});
    const auto ours = rows(
        "SELECT rowid AS r, vondo_bm25(clips_fts, $2, 0.0, 5.0, 3.0) AS s FROM clips_fts WHERE clips_fts MATCH $1 "
        "ORDER BY rowid",
        {R"("meet" OR "notes")", text});
    ASSERT_EQ(ours.size(), builtin.size());
    ASSERT_EQ(ours.size(), 2u);
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_DOUBLE_EQ(ours[i]["s"].get<double>(), builtin[i]["s"].get<double>()) << text;
    }
  }
}

}  // namespace
}  // namespace vondo::storage
