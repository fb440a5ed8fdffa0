// The full-text index merged outside the writes: the library's table merges nothing during a write, the
// merge steps leave every search answering as a rebuilt index does, and the writer thread merges once it
// has had no request for a while.
#include "storage/full_text_merge.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "storage/open.hpp"
#include "storage/worker.hpp"
#include "storage_fixture.hpp"

namespace vondo::storage {
namespace {

using namespace std::chrono_literals;
using test::FakeSecrets;
using test::TempHome;

const std::vector<std::string> kWords = {"alpha",   "beta", "gamma", "delta",  "quarterly", "notes",
                                         "meeting", "café", "über",  "report", "lunch",     "budget"};
const std::vector<std::string> kQueries = {"alpha",          "beta OR café", "quarterly notes", "\"meeting report\"",
                                           "über NOT lunch", "budget*",      "title:gamma",     "body:delta"};

// The segments of the index, by the segment ids in the rowids of its pages (FTS5 keeps the id in the bits
// above the 37th; the rows below are its structure and averages).
constexpr const char* kSegments = "SELECT count(DISTINCT id >> 37) AS n FROM clips_fts_data WHERE id >> 37 > 0";

int segments(Connection& db) {
  auto rows = run_select(db, kSegments, {});
  return rows.ok() ? rows->front()["n"].get<int>() : -1;
}

/** Every query's matches with their rank, in rowid order. */
std::string answers(Connection& db) {
  Json all = Json::array();
  for (const auto& query : kQueries) {
    auto rows = run_select(db,
                           "SELECT rowid, id, round(bm25(clips_fts), 9) AS rank FROM clips_fts WHERE clips_fts MATCH "
                           "$1 ORDER BY rowid",
                           {query});
    all.push_back(rows.ok() ? Json(*rows) : Json(rows.message()));
  }
  return all.dump();
}

/**
 * Writes, each in its own transaction as clip writes are (FTS5 merges a level of 16 segments at once, so
 * there are fewer): rows added, replaced or deleted.
 */
void write_rows(Connection& db, int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  auto text = [&](int words) {
    std::string out;
    // The listed words for the searches, among many others so that the index spans many pages.
    for (int i = 0; i < words; ++i) {
      const auto pick = random() % (kWords.size() * 4);
      out += (i ? " " : "") + (pick < kWords.size() ? kWords[pick] : "w" + std::to_string(random() % 5000));
    }
    return out;
  };
  for (int i = 0; i < count; ++i) {
    std::vector<DatabaseStatement> write;
    for (int row = 0; row < 4; ++row) {
      const auto rowid = static_cast<std::int64_t>(random() % (count * 2)) + 1;
      write.push_back({"DELETE FROM clips_fts WHERE rowid = $1", {rowid}});
      if (random() % 4 == 0) continue;
      write.push_back(
          {"INSERT INTO clips_fts (rowid, id, title, preview, type, body) VALUES ($1, $2, $3, $4, 'text', $5)",
           {rowid, "clip-" + std::to_string(rowid), text(3), text(5), text(300)}});
    }
    auto written = execute_batch(db, write);
    ASSERT_TRUE(written.ok()) << written.message();
  }
}

TEST(FullTextMergeTest, StepsMergeSegmentsAndSearchesAnswerAsARebuiltIndex) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  Connection& db = **database_connection(slot);
  // The open sets the table to merge nothing on its own: every write leaves a segment.
  EXPECT_EQ(Json(*run_select(db, "SELECT v FROM clips_fts_config WHERE k = 'automerge'", {})).dump(), R"([{"v":0}])");
  write_rows(db, 12, 7);
  const int before = segments(db);
  EXPECT_GE(before, 8);
  const std::string searched = answers(db);

  int steps = 0;
  while (true) {
    auto merged = merge_full_text_step(db, 2);
    ASSERT_TRUE(merged.ok()) << merged.message();
    if (!*merged) break;
    ASSERT_LT(++steps, 1000) << "the merge never ended";
  }
  EXPECT_GT(steps, 1);  // two pages a step: the merge took several
  EXPECT_LT(segments(db), 4);
  EXPECT_EQ(answers(db), searched);
  EXPECT_TRUE(execute_statement(db, "INSERT INTO clips_fts (clips_fts) VALUES ('integrity-check')", {}).ok());
  // Nothing is left to merge until the next write.
  EXPECT_FALSE(*merge_full_text_step(db));

  ASSERT_TRUE(execute_statement(db, "INSERT INTO clips_fts (clips_fts) VALUES ('rebuild')", {}).ok());
  EXPECT_EQ(answers(db), searched);
}

TEST(FullTextMergeTest, TheSettingComesBackOnATableMadeAgain) {
  TempHome home;
  FakeSecrets secrets;
  ConnectionSlot slot;
  Connection& db = **database_connection(slot);
  ASSERT_TRUE(db.exec("DROP TABLE clips_fts; CREATE VIRTUAL TABLE clips_fts USING fts5(id UNINDEXED, title, preview, "
                      "type UNINDEXED, body, tokenize = 'unicode61')")
                  .ok());
  EXPECT_EQ(Json(*run_select(db, "SELECT v FROM clips_fts_config WHERE k = 'automerge'", {})).dump(), "[]");
  ASSERT_TRUE(keep_full_text_merges_apart(db).ok());
  ASSERT_TRUE(keep_full_text_merges_apart(db).ok());  // once is enough; again changes nothing
  EXPECT_EQ(Json(*run_select(db, "SELECT v FROM clips_fts_config WHERE k = 'automerge'", {})).dump(), R"([{"v":0}])");

  // Without the table there is nothing to set, and a merge says why it failed.
  ASSERT_TRUE(db.exec("DROP TABLE clips_fts").ok());
  EXPECT_TRUE(keep_full_text_merges_apart(db).ok());
  EXPECT_EQ(merge_full_text_step(db).message(), "no such table: clips_fts");
}

TEST(FullTextMergeTest, TheWriterMergesOnceIdle) {
  TempHome home;
  FakeSecrets secrets;
  DatabaseWorker worker([](AppHandle) {});
  for (int i = 0; i < 12; ++i) {
    auto written = execute(worker.sender(), nullptr,
                           "INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, 't', 'p', 'text', $2)",
                           {"clip-" + std::to_string(i), "words of clip number " + std::to_string(i)});
    ASSERT_TRUE(written.ok()) << written.message();
  }
  auto count = [&] {
    auto rows = select(worker.reader(), nullptr, kSegments, {});
    return rows.ok() ? rows->front()["n"].get<int>() : -1;
  };
  // The writes were quick: whatever was merged meanwhile, the index merges down once they stop.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (count() >= 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_LT(count(), 4);
  auto found =
      select(worker.reader(), nullptr, "SELECT count(*) AS n FROM clips_fts WHERE clips_fts MATCH 'words'", {});
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_EQ(found->front()["n"].get<int>(), 12);
}

}  // namespace
}  // namespace vondo::storage
