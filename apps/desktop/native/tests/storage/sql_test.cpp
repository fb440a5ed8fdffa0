// SQL on one connection: the JSON and SQLite value mapping, queries, single statements and batches.
#include "storage/sql.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vondo::storage {
namespace {

Connection memory() {
  auto connection = Connection::open(":memory:");
  if (!connection.ok()) throw std::runtime_error(connection.message());
  return std::move(*connection);
}

Json row_of(Connection& db, const std::string& sql, const std::vector<Json>& params = {}) {
  auto rows = run_select(db, sql, params);
  if (!rows.ok()) return Json("error: " + rows.message());
  return rows->empty() ? Json(nullptr) : rows->front();
}

// Each parameter, as the front end writes it, is bound and read back with its SQLite type.
TEST(SqlMappingTest, ParametersRoundTripWithTheirSqliteType) {
  struct Case {
    const char* json;  // the parameter as JSON text
    const char* type;  // typeof() of the bound value
    const char* back;  // the value read back, as JSON text
  };
  const Case cases[] = {
      {"null", "null", "null"},
      {"true", "integer", "1"},
      {"false", "integer", "0"},
      {"9223372036854775807", "integer", "9223372036854775807"},
      {"-9223372036854775808", "integer", "-9223372036854775808"},
      {"9223372036854775808", "real", "9.223372036854776e+18"},
      {"18446744073709551615", "real", "1.8446744073709552e+19"},
      {"1.5", "real", "1.5"},
      {"\"text ü\"", "text", "\"text ü\""},
      {"[]", "blob", "[]"},
      {"[1, 2, 255]", "blob", "[1,2,255]"},
      {"[0]", "blob", "[0]"},
      {"[1, 256]", "text", "\"[1,256]\""},
      {"[1.0]", "text", "\"[1.0]\""},
      {"[-1]", "text", "\"[-1]\""},
      {"[1, \"a\"]", "text", "\"[1,\\\"a\\\"]\""},
      {"[[1], [2]]", "text", "\"[[1],[2]]\""},
      {"{\"b\": 1, \"a\": {\"d\": [1, 2], \"c\": null}}", "text",
       "\"{\\\"a\\\":{\\\"c\\\":null,\\\"d\\\":[1,2]},\\\"b\\\":1}\""},
  };
  Connection db = memory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json param = Json::parse(c.json);
    Json row = row_of(db, "SELECT $1 AS v, typeof($1) AS t", {param});
    ASSERT_TRUE(row.is_object()) << row.dump();
    EXPECT_EQ(row["t"], c.type);
    EXPECT_EQ(row["v"].dump(), c.back);
  }
}

TEST(SqlMappingTest, ValuesReadFromSqlite) {
  struct Case {
    const char* expression;
    const char* json;
  };
  const Case cases[] = {
      {"NULL", "null"},
      {"42", "42"},
      {"-7", "-7"},
      {"0.25", "0.25"},
      {"9e999", "null"},  // infinite REAL
      {"-9e999", "null"},
      {"CAST(x'ff' AS TEXT)", "\"\xEF\xBF\xBD\""},       // invalid UTF-8 becomes U+FFFD
      {"CAST(x'61e282' AS TEXT)", "\"a\xEF\xBF\xBD\""},  // a cut-off sequence is one replacement
      {"CAST(x'c3a9' AS TEXT)", "\"\xC3\xA9\""},
      {"x'00ff'", "[0,255]"},
      {"x''", "[]"},
  };
  Connection db = memory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(row_of(db, std::string("SELECT ") + c.expression + " AS v")["v"].dump(), c.json);
  }
  // NaN cannot come out of SQL, so the mapping itself answers for it.
  EXPECT_TRUE(sql_to_json(SqlValue(std::nan(""))).is_null());
}

TEST(SqlMappingTest, LossyUtf8ReplacesEachBadSequenceOnce) {
  EXPECT_EQ(lossy_utf8("plain"), "plain");
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");                  // a 4-byte character survives
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");                          // cut short at the end
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate is three bad bytes
  EXPECT_EQ(lossy_utf8("a\x80z"), "a\xEF\xBF\xBDz");
}

TEST(SqlQueryTest, RepeatedColumnNames) {
  Connection db = memory();
  auto rows = run_select(db, "SELECT 1 AS a, 2 AS a", {});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(Json(*rows).dump(), R"([{"a":2}])");
  auto cli = run_cli_select(db, "SELECT 1 AS a, 2 AS a", {});
  ASSERT_TRUE(cli.ok());
  EXPECT_EQ(cli->to_json().dump(), R"({"columns":["a","a"],"rows":[[1,2]]})");
}

TEST(SqlQueryTest, ParameterCountMustMatch) {
  Connection db = memory();
  for (std::vector<Json> params : {std::vector<Json>{1}, std::vector<Json>{1, 2, 3}}) {
    auto rows = run_select(db, "SELECT $1 + $2 AS n", params);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.message(), wrong_parameter_count(params.size(), 2));
    EXPECT_FALSE(run_cli_select(db, "SELECT $1 + $2 AS n", params).ok());
  }
  // A cached statement stays usable after a failed bind.
  EXPECT_EQ(Json(*run_select(db, "SELECT $1 + $2 AS n", {1, 2})).dump(), R"([{"n":3}])");
}

TEST(SqlQueryTest, NumberedParametersTakeTheirOwnValue) {
  Connection db = memory();
  // $2 appears first in the text; it must still take the second value.
  EXPECT_EQ(Json(*run_select(db, "SELECT $2 AS b, $1 AS a, $2 || $1 AS ba", {"one", "two"})).dump(),
            R"([{"a":"one","b":"two","ba":"twoone"}])");
  EXPECT_EQ(Json(*run_select(db, "SELECT ? AS a, ? AS b", {1, 2})).dump(), R"([{"a":1,"b":2}])");
}

TEST(SqlQueryTest, OnlyTheFirstStatementOfAQueryRuns) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);").ok());
  auto rows = run_select(db, "SELECT count(*) AS n FROM t; DELETE FROM t", {});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(Json(*rows).dump(), R"([{"n":1}])");
  EXPECT_EQ(row_of(db, "SELECT count(*) AS n FROM t")["n"], 1);
  EXPECT_EQ(run_select(db, "  ", {}).message(), kNoStatement);
}

TEST(SqlQueryTest, StatementCacheKeepsAnswersFresh) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (x)").ok());
  // More distinct texts than the cache holds, each asked twice around a write.
  for (int i = 0; i < 20; ++i) {
    const std::string sql = "SELECT count(*) AS n FROM t WHERE x >= " + std::to_string(i);
    auto before = row_of(db, sql)["n"].get<int>();
    ASSERT_TRUE(execute_statement(db, "INSERT INTO t VALUES ($1)", {100}).ok());
    EXPECT_EQ(row_of(db, "  " + sql + "\n")["n"].get<int>(), before + 1);
  }
}

TEST(SqlSelectTest, AQueryPastItsTimeLimitIsStopped) {
  Connection db = memory();
  const std::string counting =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "SELECT count(*) AS c FROM n";
  const auto limit = std::chrono::milliseconds(100);
  auto stopped = run_select(db, counting, {1000000000}, limit);
  EXPECT_EQ(stopped.ok() ? "answered" : stopped.message(), kQueryTooLong);
  // The same statement, from the cache, ends within the limit; without one it runs to its end.
  auto short_one = run_select(db, counting, {1000}, limit);
  ASSERT_TRUE(short_one.ok()) << short_one.message();
  EXPECT_EQ(short_one->front()["c"], 1000);
  EXPECT_EQ(row_of(db, counting, {200000}), (Json{{"c", 200000}}));
}

TEST(SqlExecuteTest, SingleStatementsAndScripts) {
  Connection db = memory();
  // Two statements without parameters: a script, both applied, no count.
  auto script = execute_statement(db, "CREATE TABLE a (x); CREATE TABLE b (id INTEGER PRIMARY KEY, v);", {});
  ASSERT_TRUE(script.ok()) << script.message();
  EXPECT_EQ(script->rows_affected, 0u);
  EXPECT_EQ(row_of(db, "SELECT count(*) AS n FROM sqlite_master WHERE name IN ('a', 'b')")["n"], 2);

  // With a parameter only the first statement runs.
  auto insert = execute_statement(db, "INSERT INTO b (v) VALUES ($1); DELETE FROM b", {"x"});
  ASSERT_TRUE(insert.ok()) << insert.message();
  EXPECT_EQ(insert->rows_affected, 1u);
  EXPECT_EQ(insert->last_insert_id, 1);
  auto update = execute_statement(db, "UPDATE b SET v = $1", {"y"});
  ASSERT_TRUE(update.ok());
  EXPECT_EQ(update->rows_affected, 1u);
  EXPECT_EQ(update->last_insert_id, 1);  // the connection's last insert, from the earlier request

  // A parameterless insert of 'a;b' takes the script path: applied, counted 0.
  auto quoted = execute_statement(db, "INSERT INTO a VALUES ('a;b')", {});
  ASSERT_TRUE(quoted.ok());
  EXPECT_EQ(quoted->rows_affected, 0u);
  EXPECT_EQ(row_of(db, "SELECT x FROM a")["x"], "a;b");

  // A statement that changes nothing reports 0, not the count of the statement before it.
  auto create = execute_statement(db, "CREATE TABLE c (x)", {});
  ASSERT_TRUE(create.ok());
  EXPECT_EQ(create->rows_affected, 0u);

  EXPECT_EQ(execute_statement(db, "SELECT 1", {}).message(), kReturnedRows);
  EXPECT_EQ(execute_statement(db, "INSERT INTO nowhere VALUES (1)", {}).message(), "no such table: nowhere");

  // A failing script keeps the statements before the failure.
  auto broken = execute_statement(db, "INSERT INTO a VALUES ('kept'); INSERT INTO nowhere VALUES (1);", {});
  EXPECT_FALSE(broken.ok());
  EXPECT_EQ(row_of(db, "SELECT count(*) AS n FROM a WHERE x = 'kept'")["n"], 1);
}

TEST(SqlBatchTest, AFailingStatementLeavesNothingBehind) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (id TEXT PRIMARY KEY, v)").ok());
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('taken', 0)").ok());
  auto batch = execute_batch(db, {{"INSERT INTO t VALUES ($1, $2)", {"new", 1}},
                                  {"UPDATE t SET v = 9", {}},
                                  {"INSERT INTO t VALUES ($1, $2)", {"taken", 2}}});
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.message(), "UNIQUE constraint failed: t.id");
  EXPECT_EQ(Json(*run_select(db, "SELECT id, v FROM t", {})).dump(), R"([{"id":"taken","v":0}])");

  // Binding failures and statements that return rows roll back the same way.
  EXPECT_FALSE(execute_batch(db, {{"INSERT INTO t VALUES ($1, 1)", {"a"}}, {"INSERT INTO t VALUES ($1, 1)", {}}}).ok());
  EXPECT_EQ(execute_batch(db, {{"INSERT INTO t VALUES ('b', 1)", {}}, {"SELECT 1", {}}}).message(), kReturnedRows);
  // A statement that tries to nest a transaction fails and rolls back too.
  EXPECT_FALSE(execute_batch(db, {{"INSERT INTO t VALUES ('c', 1)", {}}, {"BEGIN", {}}}).ok());
  EXPECT_EQ(row_of(db, "SELECT count(*) AS n FROM t")["n"], 1);

  // The connection is usable after a rollback, and a good batch counts every row.
  auto good =
      execute_batch(db, {{"INSERT INTO t VALUES ('x', 1), ('y', 2)", {}}, {"DELETE FROM t WHERE id = $1", {"x"}}});
  ASSERT_TRUE(good.ok()) << good.message();
  EXPECT_EQ(*good, 3u);
  EXPECT_EQ(*execute_batch(db, {}), 0u);
  // Of a text holding two statements a batch runs only the first.
  ASSERT_TRUE(execute_batch(db, {{"DELETE FROM t WHERE id = 'y'; DELETE FROM t", {}}}).ok());
  EXPECT_EQ(row_of(db, "SELECT count(*) AS n FROM t")["n"], 1);
}

TEST(DatabaseStatementTest, DecodesObjectsAndPairs) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: decodes to sql "s" and params [1]
  };
  const Case cases[] = {
      {R"({"sql": "s", "params": [1]})", nullptr},
      {R"({"params": [1], "sql": "s", "other": true})", nullptr},
      {R"(["s", [1]])", nullptr},
      {R"({"sql": "s"})", "missing field `params`"},
      {R"({"params": []})", "missing field `sql`"},
      {R"({"sql": 1, "params": []})", "invalid type: integer `1`, expected a string"},
      {R"({"sql": "s", "params": {}})", "invalid type: map, expected a sequence"},
      {R"(["s"])", "invalid length 1, expected struct DatabaseStatement with 2 elements"},
      {R"("s")", "invalid type: string \"s\", expected struct DatabaseStatement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto decoded = decode_statement(Json::parse(c.json));
    if (c.error) {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.message(), c.error);
    } else {
      ASSERT_TRUE(decoded.ok()) << decoded.message();
      EXPECT_EQ(decoded->sql, "s");
      EXPECT_EQ(Json(decoded->params).dump(), "[1]");
    }
  }
}

}  // namespace
}  // namespace vondo::storage
