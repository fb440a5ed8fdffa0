// The storage commands through the command table, as a window calls them.
#include <gtest/gtest.h>

#include "storage.hpp"
#include "storage_fixture.hpp"
#include "tests/support/command_harness.hpp"

namespace vondo::storage {
namespace {

namespace fs = std::filesystem;

// Sets up the command table over a temporary home and a fake secret store. The constructor does
// not queue the opening, so a test can look at the state before the database file exists.
class StorageCommandsTest : public ::testing::Test {
 protected:
  StorageCommandsTest() {
    register_vector_extension();
    register_commands(harness_.table, harness_.state.database);
  }

  /** What the start-up phase does; reads wait at the gate until the writer has opened. */
  void start_up() { queue_open(harness_.state.database, &harness_.app); }

  // A failure comes back as a JSON string starting with "error: ", so a failed comparison prints
  // the reason. Json sorts its keys, so a `dump()` of this result does not show the order that was
  // sent; `text` does.
  Json ok(const std::string& command, Json args) {
    auto answer = harness_.call(command, std::move(args));
    if (!answer) return Json("error: unknown command");
    if (answer->is_error()) return Json("error: " + answer->error());
    return answer->json();
  }
  /** The reply as the page receives it, keys in the order they were written. */
  std::string text(const std::string& command, Json args) {
    auto answer = harness_.call(command, std::move(args));
    if (!answer) return "error: unknown command";
    return answer->is_error() ? "error: " + answer->error() : answer->text();
  }
  // Just a refusal by the command gives a message. A success and an unknown command both give
  // "(not rejected)", so a mistyped command name cannot pass for a refusal.
  std::string rejected(const std::string& command, Json args, std::string window = "main") {
    auto answer = harness_.call(command, std::move(args), std::move(window));
    return answer && answer->is_error() ? answer->error() : "(not rejected)";
  }

  // Members are destroyed in reverse order, so the harness and its database go before the home and
  // the secrets they use.
  test::TempHome home_;
  test::FakeSecrets secrets_;
  vondo::testing::CommandHarness harness_;
};

TEST_F(StorageCommandsTest, SqlRevisionAndBatches) {
  // The revision is answered as 0 without opening the database, as the missing file on the next
  // line shows.
  EXPECT_EQ(ok("database_revision", Json::object()), 0);
  EXPECT_FALSE(fs::exists(home_.database()));
  start_up();

  EXPECT_EQ(ok("database_select", {{"sql", "SELECT 1 AS n"}, {"params", Json::array()}}).dump(), R"([{"n":1}])");
  EXPECT_EQ(
      ok("database_execute", {{"sql", "CREATE TABLE t (id INTEGER PRIMARY KEY, b)"}, {"params", Json::array()}}).dump(),
      R"({"lastInsertId":0,"revision":1,"rowsAffected":0})");
  // An array of numbers can be stored, matched and read back as the same array. Column `b` has no
  // declared type, so SQLite converts nothing when storing it.
  const Json insert = Json::parse(R"js({"sql": "INSERT INTO t (b) VALUES ($1)", "params": [[1, 2, 255]]})js");
  EXPECT_EQ(text("database_execute", insert), R"({"rowsAffected":1,"lastInsertId":1,"revision":2})");
  const Json query = Json::parse(R"({"sql": "SELECT b FROM t WHERE b = $1", "params": [[1, 2, 255]]})");
  EXPECT_EQ(ok("database_select", query).dump(), R"([{"b":[1,2,255]}])");
  // An empty batch changes no rows yet moves the revision from 2 to 3, so the revision does not
  // count changed rows.
  EXPECT_EQ(text("database_execute_batch", {{"statements", Json::array()}}), R"({"rowsAffected":0,"revision":3})");

  // A statement without params is refused before it reaches the writer.
  const Json lacking = Json::parse(R"({"statements": [["DELETE FROM t", []], {"sql": "x"}]})");
  EXPECT_EQ(rejected("database_execute_batch", lacking),
            "invalid args `statements` for command `database_execute_batch`: missing field `params`");
  EXPECT_EQ(rejected("database_select", {{"sql", "SELECT 1"}}),
            "invalid args `params` for command `database_select`: command database_select missing required key params");
  EXPECT_EQ(rejected("database_execute", {{"sql", "INSERT INTO nowhere VALUES (1)"}, {"params", Json::array()}}),
            "no such table: nowhere");
  // Still 3: the refused batch, the refused select and the insert that failed in SQLite did not
  // raise it.
  EXPECT_EQ(ok("database_revision", Json::object()), 3);
}

TEST_F(StorageCommandsTest, VectorSearchThroughDatabaseSelect) {
  start_up();
  // `count` is 1 for an object with a revision and 0 for the error string that `ok` returns on
  // failure, so this checks success without fixing the number.
  ASSERT_EQ(ok("database_execute",
               {{"sql", "CREATE VIRTUAL TABLE clip_search_vectors USING vec0(embedding float[2], clip_id TEXT)"},
                {"params", Json::array()}})
                .count("revision"),
            1u);
  Json statements = Json::array();
  // Spelling out the first pair fixes the element type, which lets the others be bare braces.
  for (auto [vector, id] : {std::pair{"[0, 1]", "up"}, {"[1, 0]", "right"}, {"[0.7, 0.7]", "between"}}) {
    statements.push_back(
        {{"sql", "INSERT INTO clip_search_vectors (embedding, clip_id) VALUES ($1, $2)"}, {"params", {vector, id}}});
  }
  ASSERT_EQ(ok("database_execute_batch", {{"statements", statements}})["rowsAffected"], 3);
  // The query (0.1, 0.9) lies about 0.14 from `up`, 0.63 from `between` and 1.27 from `right`, so
  // `k = 1` leaves `up`.
  EXPECT_EQ(
      ok("database_select", {{"sql", "SELECT clip_id FROM clip_search_vectors WHERE embedding MATCH $1 AND k = 1"},
                             {"params", {"[0.1, 0.9]"}}})
          .dump(),
      R"([{"clip_id":"up"}])");
}

TEST_F(StorageCommandsTest, WindowsReachTheirItemsButNeverTheDatabaseKey) {
  start_up();
  (void)ok("database_select", {{"sql", "SELECT 1"}, {"params", Json::array()}});  // the key exists once it answers
  ASSERT_EQ(secrets_->items.count("vondo.databaseKey"), 1u);
  for (const char* item : {"vondo.databaseKey", "vondo.databaseKey.initialized"}) {
    EXPECT_EQ(rejected("secure_store_get", {{"key", item}}),
              std::string("secret-store item not available to windows: ") + item);
    EXPECT_NE(rejected("secure_store_set", {{"key", item}, {"value", "0"}}), "(not rejected)");
    EXPECT_NE(rejected("secure_store_remove", {{"key", item}}), "(not rejected)");
  }
  // The marker still reads 1, so the refused set to 0 and the refused remove left it untouched.
  EXPECT_EQ(secrets_->items["vondo.databaseKey.initialized"], "1");

  // A missing item answers null, not an error.
  EXPECT_TRUE(ok("secure_store_get", {{"key", "vondo.identity"}}).is_null());
  EXPECT_TRUE(ok("secure_store_set", {{"key", "vondo.identity"}, {"value", "{}"}}).is_null());
  EXPECT_EQ(ok("secure_store_get", {{"key", "vondo.identity"}}), "{}");
  EXPECT_TRUE(ok("secure_store_remove", {{"key", "vondo.identity"}}).is_null());
  // Removing an absent item succeeds too, so a caller need not check for it first.
  EXPECT_TRUE(ok("secure_store_remove", {{"key", "vondo.identity"}}).is_null());
  // Written only when absent: the first value stays, and every caller learns it.
  EXPECT_EQ(ok("secure_store_set", {{"key", "vondo.groupKey"}, {"value", "first"}, {"ifAbsent", true}}), "first");
  EXPECT_EQ(ok("secure_store_set", {{"key", "vondo.groupKey"}, {"value", "second"}, {"ifAbsent", true}}), "first");
  // Without `ifAbsent` the item is overwritten and the answer is null, not the stored value.
  EXPECT_TRUE(ok("secure_store_set", {{"key", "vondo.groupKey"}, {"value", "third"}, {"ifAbsent", false}}).is_null());
  EXPECT_EQ(ok("secure_store_get", {{"key", "vondo.groupKey"}}), "third");
  // A failure of the secret store itself reaches the caller with its text unchanged.
  secrets_->failure = "The collection is locked";
  EXPECT_EQ(rejected("secure_store_get", {{"key", "vondo.groupKey"}}), "The collection is locked");
}

TEST_F(StorageCommandsTest, TheStripReadsOnlyGroupKeysAndTheToastNothing) {
  // Put straight into the fake store, without going through a command, so the count of 3 at the
  // end shows that the refused calls added and removed nothing.
  secrets_->items = {
      {"vondo.identity", "{\"privateKey\":\"p\"}"}, {"vondo.googleDrive.tokens", "t"}, {"vondo.groupKey", "g"}};
  auto answer = harness_.call("secure_store_get", {{"key", "vondo.groupKey"}}, "strip");
  ASSERT_TRUE(answer && !answer->is_error());
  EXPECT_EQ(answer->json(), "g");
  for (const char* item : {"vondo.identity", "vondo.googleDrive.tokens"}) {
    EXPECT_EQ(rejected("secure_store_get", {{"key", item}}, "strip"),
              std::string("secret-store item not available to the strip window: ") + item);
  }
  EXPECT_EQ(rejected("secure_store_get", {{"key", "vondo.groupKey"}}, "toast"),
            "secret-store item not available to the toast window: vondo.groupKey");
  // Only the main window changes items, whatever the permissions list grants.
  EXPECT_EQ(rejected("secure_store_set", {{"key", "vondo.groupKey"}, {"value", "x"}}, "strip"),
            "secret-store item not available to the strip window: vondo.groupKey");
  EXPECT_EQ(rejected("secure_store_remove", {{"key", "vondo.identity"}}, "toast"),
            "secret-store item not available to the toast window: vondo.identity");
  EXPECT_EQ(secrets_->items.size(), 3u);
  EXPECT_EQ(secrets_->items["vondo.groupKey"], "g");
}

TEST_F(StorageCommandsTest, FactoryResetErasesTheLibrary) {
  // The insert works without `start_up` and without creating `kv` here, so the open database and
  // that table are provided on the way. `is_object` tells a real answer from the error string.
  ASSERT_TRUE(ok("database_execute", {{"sql", "INSERT INTO kv VALUES ('settings', '{}')"}, {"params", Json::array()}})
                  .is_object());
  ASSERT_TRUE(fs::exists(home_.database()));
  EXPECT_TRUE(ok("factory_reset", Json::object()).is_null());
  // The whole folder goes, not just the database file, and the secret items go with it.
  EXPECT_FALSE(fs::exists(home_.vondo()));
  EXPECT_TRUE(secrets_->items.empty());
  // After the reset a read is refused; it does not create a new, empty database.
  EXPECT_EQ(rejected("database_select", {{"sql", "SELECT 1"}, {"params", Json::array()}}), kDatabaseClosed);
}

}  // namespace
}  // namespace vondo::storage
