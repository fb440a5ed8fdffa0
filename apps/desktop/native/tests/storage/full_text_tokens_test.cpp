// The words of the full-text index: folded as the search folds text, each CJK character a word of its
// own, so that phrases inside CJK sentences and words typed without their accents are found; and a
// library whose index was made of the older words, written again in the background without losing a
// row or a write made meanwhile.
#include "storage/full_text_tokens.hpp"

#include <gtest/gtest.h>

#include "storage/open.hpp"
#include "storage_fixture.hpp"

namespace vondo::storage {
namespace {

using test::FakeSecrets;
using test::TempHome;

TEST(FullTextWordsTest, WordsAreFoldedAndCjkCharactersStandAlone) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"Meeting NOTES, v2.1", {"meeting", "notes", "v2", "1"}},
      {"Café crème — déjà vu", {"cafe", "creme", "deja", "vu"}},
      {"cafe\xCC\x81 noir", {"cafe", "noir"}},  // a combining accent separates nothing but itself
      {"Καλημέρα κόσμε", {"καλημερα", "κοσμε"}},
      {"ΚΑΛΗΜΈΡΑΣ", {"καλημερασ"}},  // a final sigma is an ordinary one
      {"今天天气很好。", {"今", "天", "天", "气", "很", "好"}},
      {"新项目update3", {"新", "项", "目", "update3"}},
      // Kana lose their voicing marks as Latin letters lose accents (as the scorer folds them).
      {"プロジェクトを", {"フ", "ロ", "シ", "ェ", "ク", "ト", "を"}},
      {"회의록 정리", {"회", "의", "록", "정", "리"}},
      {"Straße ø", {"straße", "ø"}},  // nothing that does not decompose into one letter changes
      {"bad\xFF\xFEutf8", {"bad", "utf8"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(full_text_words(c.text), c.words) << c.text;
}

class FullTextWordsLibraryTest : public ::testing::Test {
 protected:
  Connection& db() {
    auto connection = database_connection(slot_);
    EXPECT_TRUE(connection.ok()) << connection.message();
    return **connection;
  }
  void run(const std::string& sql, const std::vector<Json>& params = {}) {
    auto done = execute_statement(db(), sql, params);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.message();
  }
  /** The ids of the full-text rows that match, in rowid order. */
  std::string matches(const std::string& query) {
    auto rows = run_select(db(),
                           "SELECT group_concat(id, ',') AS ids FROM (SELECT id FROM clips_fts WHERE "
                           "clips_fts MATCH $1 ORDER BY rowid)",
                           {query});
    if (!rows.ok()) return "error: " + rows.message();
    return rows->front()["ids"].is_string() ? rows->front()["ids"].get<std::string>() : "";
  }
  std::string table_sql(const std::string& name) {
    auto rows = run_select(db(), "SELECT sql FROM sqlite_master WHERE name = $1", {name});
    return rows.ok() && !rows->empty() && rows->front()["sql"].is_string() ? rows->front()["sql"].get<std::string>()
                                                                           : "";
  }
  /** The same through the index terms the words stand for, as a search asks (storage/full_text_terms.hpp). */
  std::string term_matches(const std::string& query) {
    auto rows = run_select(db(),
                           "SELECT group_concat(id, ',') AS ids FROM (SELECT id FROM clips_fts WHERE "
                           "clips_fts MATCH vondo_fts_terms($1) ORDER BY rowid)",
                           {query});
    if (!rows.ok()) return "error: " + rows.message();
    return rows->front()["ids"].is_string() ? rows->front()["ids"].get<std::string>() : "";
  }
  /** A clip's full-text row written as the front end writes one: the row, then its mapping. */
  void write_row(const std::string& id, const std::string& title) {
    run("DELETE FROM clips_fts_rows WHERE clip_id = $1", {id});
    run("INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, '', 'text', '')", {id, title});
    run("INSERT OR REPLACE INTO clips_fts_rows (fts_rowid, clip_id) SELECT rowid, id FROM clips_fts WHERE rowid = "
        "last_insert_rowid() AND id = $1",
        {id});
  }

  TempHome home_;
  FakeSecrets secrets_;
  ConnectionSlot slot_;
};

TEST_F(FullTextWordsLibraryTest, PhrasesInsideCjkSentencesAndUnaccentedWordsAreFound) {
  write_row("zh", "今天天气很好我们去公园散步");
  write_row("proj", "新项目的会议记录");
  write_row("el", "Καλημέρα σε όλους");
  write_row("fr", "Réunion du lundi");
  struct Case {
    const char* query;
    const char* ids;
  };
  const Case cases[] = {
      {"\"公园\"*", "zh"},     {"\"天气很好\"*", "zh"}, {"\"项目\"*", "proj"},  {"\"会议\"*", "proj"},
      {"\"καλημερα\"*", "el"}, {"\"ΚΑΛΗΜΈΡΑ\"*", "el"}, {"\"reunion\"*", "fr"}, {"\"公\"* AND \"步\"*", "zh"},
      {"\"园公\"*", ""},  // the characters in another order are another phrase
      {"\"天气不好\"*", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.query), c.ids) << c.query;
}

TEST_F(FullTextWordsLibraryTest, AnOlderIndexIsWrittenAgainInTheBackgroundAndLosesNothing) {
  // The index of an earlier build: the same columns, the older tokenizer. Row 2 is a stale second row of
  // clip a (its mapping names row 1); clip c's row predates the mappings.
  run("DROP TABLE clips_fts");
  run("CREATE VIRTUAL TABLE clips_fts USING fts5(id UNINDEXED, title, preview, type UNINDEXED, body, "
      "tokenize = 'unicode61')");
  const std::vector<std::vector<Json>> legacy = {
      {1, "a", "公园 old"}, {2, "a", "stale"}, {3, "c", "Καλημέρα"}, {4, "b", "项目 notes"}, {6, "e", "enriched ocr"}};
  for (const auto& row : legacy) {
    run("INSERT INTO clips_fts (rowid, id, title, preview, type, body) VALUES ($1, $2, $3, 'kind words', 'text', "
        "'body')",
        row);
  }
  for (const auto& [rowid, id] : std::vector<std::pair<int, const char*>>{{1, "a"}, {4, "b"}, {6, "e"}}) {
    run("INSERT INTO clips_fts_rows (fts_rowid, clip_id) VALUES ($1, $2)", {rowid, id});
  }
  EXPECT_EQ(matches("\"公园\"*"), "a");  // the older words: a whole word only

  // The next open starts the rewrite; searches keep the old table, whole, until it is done.
  slot_.reset();
  EXPECT_NE(table_sql("clips_fts_next").find("vondo_words"), std::string::npos);
  ASSERT_TRUE(run_fill_batch(db(), 1).ok());
  EXPECT_EQ(matches("\"stale\"*"), "a");
  EXPECT_EQ(term_matches("\"kind\"*"), "a,a,c,b,e");

  // Writes meanwhile: clip a written again (after its row was copied), clip b deleted (before it was).
  write_row("a", "去公园 new");
  run("DELETE FROM clips_fts_rows WHERE clip_id = 'b'");
  for (int batch = 0; batch < 100; ++batch) {
    auto more = run_fill_batch(db(), 1);
    ASSERT_TRUE(more.ok()) << more.message();
    if (*more == FillsDue::None) break;
  }

  EXPECT_NE(table_sql("clips_fts").find("vondo_words"), std::string::npos);
  EXPECT_EQ(table_sql("clips_fts_next"), "");
  EXPECT_EQ(table_sql("clips_fts_next_insert"), "");
  auto rows = run_select(db(),
                         "SELECT group_concat(rowid || ':' || id || ':' || title || ':' || preview, '|') AS r "
                         "FROM (SELECT rowid, id, title, preview FROM clips_fts ORDER BY rowid)",
                         {});
  ASSERT_TRUE(rows.ok()) << rows.message();
  EXPECT_EQ(rows->front()["r"], "3:c:Καλημέρα:kind words|6:e:enriched ocr:kind words|7:a:去公园 new:");
  EXPECT_EQ(matches("\"公园\"*"), "a");
  EXPECT_EQ(matches("\"καλημερα\"*"), "c");
  EXPECT_EQ(matches("\"ocr\"*"), "e");
  // The connection's vocabulary of the index now reads the new table.
  EXPECT_EQ(term_matches("\"kind\"*"), "c,e");
  EXPECT_EQ(term_matches("\"enrich\"*"), "e");

  // The mapping still finds every row, and dropping one drops its row.
  run("DELETE FROM clips_fts_rows WHERE clip_id = 'e'");
  EXPECT_EQ(matches("\"ocr\"*"), "");
  write_row("f", "会议");
  EXPECT_EQ(matches("\"会议\"*"), "f");
  slot_.reset();
  EXPECT_EQ(matches("\"会议\"*"), "f");  // a later open starts nothing again
  EXPECT_EQ(table_sql("clips_fts_next"), "");
}

}  // namespace
}  // namespace vondo::storage
