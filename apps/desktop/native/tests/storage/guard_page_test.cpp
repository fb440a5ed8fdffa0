// The read path as the strip and the toast reach it: their real permissions in real windows, the real
// command table and the encrypted library in a throw-away home. Nothing a page sends through
// database_select writes to the library, attaches another file or exports the library.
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

}  // namespace
}  // namespace vondo::lib
