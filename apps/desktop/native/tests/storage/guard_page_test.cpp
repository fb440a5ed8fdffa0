// The read path as the strip and the toast reach it: their real permissions in real windows, the real
// command table and the encrypted library in a throw-away home. Nothing a page sends through
// database_select writes to the library, attaches another file or exports the library, and none of its
// queries holds the read connection past its window's time limit.
#include <gtest/gtest.h>

#include <filesystem>

#include "state.hpp"
#include "storage/guard.hpp"
#include "storage/open.hpp"
#include "storage_fixture.hpp"
#include "tests/shell/command_pages.hpp"
#include "tests/support/temp_home.hpp"

namespace vondo::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class GuardPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::CommandPages::init_gtk(); }

  void SetUp() override {
    storage::queue_open(state_.database, nullptr);  // as start-up does: readers wait for this open
    pages_.open(state_, {"main", "strip", "toast"});
    fs::create_directories(outside_);
  }

  /** ["ok", reply] or ["error", text], as the page sees the call. */
  json call(const std::string& label, const std::string& command, const json& args) {
    const std::string result = pages_.call(label, command, args.dump());
    const json parsed = json::parse(result, nullptr, false);
    return parsed.is_discarded() ? json::array({"script failed", result}) : parsed;
  }
  json select(const std::string& label, const std::string& sql) {
    return call(label, "database_select", {{"sql", sql}, {"params", json::array()}});
  }
  std::string quoted(const fs::path& file) const { return "'" + storage::sql_quote(file.string()) + "'"; }

  testing::TempHome home_;  // before the state: the library lives in it
  AppState state_;
  testing::CommandPages pages_;
  const fs::path outside_ = home_.path() / "outside";
};

TEST_F(GuardPageTest, StripAndToastQueriesCannotWriteAttachOrExport) {
  const std::string insert = "INSERT INTO kv (key, value) VALUES ('kept', 'by the main window')";
  const json written = call("main", "database_execute", {{"sql", insert}, {"params", json::array()}});
  ASSERT_EQ(written[0], "ok") << written.dump();
  // Another SQLite file beside the library, which no page may read or change.
  const fs::path other = outside_ / "other.sqlite";
  ASSERT_EQ(storage::test::run_sql(other, "CREATE TABLE t (v); INSERT INTO t VALUES ('not the library');"), "");

  struct Case {
    std::string sql;
    std::string refusal;
  };
  const Case cases[] = {
      {"PRAGMA query_only = OFF", "statement not allowed: PRAGMA query_only"},
      {"INSERT INTO kv (key, value) VALUES ('written', 'by a page') RETURNING key", storage::kQueryMayNotWrite},
      {"ATTACH DATABASE " + quoted(outside_ / "plain.db") + " AS plain KEY ''", "statement not allowed: ATTACH"},
      {"SELECT sqlcipher_export('plain')", "statement not allowed: sqlcipher_export()"},
      {"ATTACH DATABASE " + quoted(other) + " AS other KEY ''", "statement not allowed: ATTACH"},
      {"SELECT v FROM other.t", "no such table: other.t"},
  };
  for (const char* label : {"strip", "toast"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(label) + ": " + c.sql);
      EXPECT_EQ(select(label, c.sql), json::array({"error", c.refusal}));
    }
    // The window's own reads still answer.
    EXPECT_EQ(select(label, "SELECT key FROM kv"), json::parse(R"(["ok",[{"key":"kept"}]])"));
  }

  EXPECT_EQ(select("main", "SELECT key, value FROM kv"),
            json::parse(R"(["ok",[{"key":"kept","value":"by the main window"}]])"));
  EXPECT_EQ(select("main", "PRAGMA query_only"), json::parse(R"(["ok",[{"query_only":1}]])"));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(outside_)) files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"other.sqlite"}) << "a query created a file";
  EXPECT_EQ(storage::test::query_text(other, "SELECT group_concat(v) FROM t"), "not the library");
}

TEST_F(GuardPageTest, ARunawayQueryIsStoppedAtItsWindowsTimeLimit) {
  // 150 million rows: half a minute of work, past every window's limit (2 s for the strip and the HUD,
  // 10 s for the main window).
  const json runaway = {{"sql",
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000000) "
                         "SELECT count(*) AS c FROM n"},
                        {"params", json::array()}};
  for (const char* label : {"strip", "toast", "main"}) {
    SCOPED_TRACE(label);
    auto started = testing::run_script(pages_.view(label),
                                       "window.slow = __VONDO_SHELL__.invoke('database_select', " + runaway.dump() +
                                           ").then((r) => ['ok', r], (e) => ['error', String(e)]); return true;");
    ASSERT_TRUE(started.ok) << started.value;
    // Another window's read, sent meanwhile, is answered once the runaway one has been stopped.
    EXPECT_EQ(select("main", "SELECT 1 AS one"), json::parse(R"(["ok",[{"one":1}]])"));
    auto stopped = testing::run_script(pages_.view(label), "return await window.slow;");
    ASSERT_TRUE(stopped.ok) << stopped.value;
    EXPECT_EQ(json::parse(stopped.value), json::array({"error", storage::kQueryTooLong}));
    // The read connection answers the window again, a query of its own kind that ends in time included.
    EXPECT_EQ(call(label, "database_select",
                   {{"sql",
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                     "SELECT count(*) AS c FROM n"},
                    {"params", json::array()}}),
              json::parse(R"(["ok",[{"c":1000}]])"));
  }
}

}  // namespace
}  // namespace vondo::lib
