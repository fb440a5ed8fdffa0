// The local endpoint's commands, each sent by a real loopback client to the real listener over a real
// (encrypted) library database, the capture service and an in-memory secret store.
#include "cli_server/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "clipboard.hpp"
#include "manifest/manifest.hpp"
#include "paths.hpp"
#include "tests/cli_server/client.hpp"
#include "tests/storage/storage_fixture.hpp"

namespace vondo::cli_server {
namespace {

using nlohmann::json;
using test::exchange_line;
using test::request_line;

// Each fixture test sends request lines over a socket to the listener that SetUp starts, which
// hands them to handle_cli_request with the shared parts_. The callbacks in parts_ record side
// effects in emitted_, toggles_ and questions_, so a test can check the reply and what it caused.
// SetUp has to open the database and fill parts_ before the listener starts, and TearDown stops
// the listener while those members still exist. The two plain tests at the end need no listener:
// one reads window permissions from the application context, the other calls the argument parser
// directly.
struct Emitted {
  std::string event;
  json payload;
};

// parts_ holds plain pointers to other members and callbacks that capture this, so the fixture
// must outlive every request the listener serves.
class CliCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(storage::open(database_.sender(), nullptr).ok());
    parts_.capture.capture = &capture_;
    parts_.capture.clipboard = &clipboard_;
    parts_.database = &database_;
    // Runs while the test thread is blocked reading the reply, so on another thread; mutex_ guards
    // emitted_ between the two.
    parts_.emit = [this](const std::string& event, const json& payload) {
      std::lock_guard<std::mutex> lock(mutex_);
      emitted_.push_back({event, payload});
    };
    parts_.toggle_strip = [this] { ++toggles_; };
    parts_.key_requests = &keys_;
    // Plays the user. With answer_ empty the question is counted but left open, so the request
    // runs into key_wait; otherwise the answer is given before this callback returns.
    parts_.ask_for_key = [this](const std::string& id) {
      ++questions_;
      if (answer_) keys_.answer(id, *answer_);
    };
    // Short enough that an unanswered question ends long before the client's own 15 s read limit,
    // so the test sees the time-out reply and not an empty string.
    parts_.key_wait = std::chrono::milliseconds(300);
    ASSERT_TRUE(start_cli_server(server_, home_.vondo(), [this](const CliRequest& request) {
                  return handle_cli_request(parts_, request);
                }).ok());
    // The token is read from the descriptor that the start has just written, so this has to come
    // after start_cli_server.
    token_ = json::parse(*paths::read_text_file(home_.vondo() / "cli.json"))["token"];
  }
  // mutex_, emitted_ and the counters are declared after server_ and so are destroyed before it.
  // Stopping here keeps a request from reaching them once they are gone.
  void TearDown() override { stop_cli_server(server_); }

  // One fresh connection per call. Null args leave the "args" field out of the request altogether,
  // and a connection closed without a reply makes json::parse throw, which fails the test.
  json call(const std::string& command, const json& args = nullptr) {
    return json::parse(exchange_line(server_.port, request_line(token_, command, args)));
  }
  std::vector<Emitted> emitted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return emitted_;
  }

  // Declared first, so it is constructed before the database and the server and destroyed after
  // them.
  storage::test::TempHome home_;
  storage::test::FakeSecrets secrets_;
  storage::DatabaseWorker database_;
  capture::CaptureService capture_;
  clipboard::ClipboardState clipboard_;
  KeyRequests keys_;
  CommandParts parts_;
  CliServerState server_;
  std::string token_;
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
  std::atomic<int> toggles_{0};
  std::atomic<int> questions_{0};
  // Not atomic: tests set it only between calls, before the request that reads it is sent.
  std::optional<bool> answer_;
};

TEST_F(CliCommandsTest, StatusPathStripAndUnknownCommands) {
  const json status = call("status");
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["data"]["running"], true);
  EXPECT_EQ(status["data"]["dbPath"], home_.database().string());
  EXPECT_EQ(status["data"]["capture"]["paused"], false);
  EXPECT_EQ(call("db.path"), json({{"data", {{"path", home_.database().string()}}}, {"ok", true}}));

  EXPECT_EQ(call("strip.toggle"), json({{"data", nullptr}, {"ok", true}}));
  EXPECT_EQ(toggles_.load(), 1);

  // Names match exactly: a capital letter, an empty name or a trailing blank is enough to make a
  // command unknown.
  for (const char* unknown : {"Status", "Mcp.message", "", "status "}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(call(unknown), json({{"error", "unsupported command"}, {"ok", false}}));
  }
}

TEST_F(CliCommandsTest, PauseTakesOnlyANonNegativeIntegerOfMinutes) {
  struct Case {
    const char* name;
    json args;
    json paused_for;  // null: no time limit
  };
  // 5.0 is a JSON float, so it counts as no limit although its value is whole. 4294967296 is 2^32,
  // which would become 0 if cut to 32 bits; it has to come back as kMaxPauseMinutes instead.
  const std::vector<Case> cases{
      {"five minutes", {{"minutes", 5}}, 5},
      {"a fraction", {{"minutes", 5.0}}, nullptr},
      {"negative", {{"minutes", -1}}, nullptr},
      {"a text", {{"minutes", "5"}}, nullptr},
      {"no args", nullptr, nullptr},
      {"past 32 bits", {{"minutes", 4294967296ULL}}, capture::kMaxPauseMinutes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json reply = call("capture.pause", c.args);
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["data"]["paused"], true);
    EXPECT_EQ(reply["data"]["pausedForMinutes"], c.paused_for);
    EXPECT_TRUE(capture_.is_paused());
    // Each case resumes, so the next one starts from a running capture and its paused state is its
    // own doing.
    const json resumed = call("capture.resume");
    EXPECT_EQ(resumed["data"]["paused"], false);
  }
  // Resuming a capture that is already running is answered like any other resume.
  EXPECT_EQ(call("capture.resume")["data"]["paused"], false);
  // The windows hear each change, as from the tray.
  const auto events = emitted();
  // front() on an empty vector is undefined, so the test must stop here if nothing was emitted.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().event, "capture://changed");
  EXPECT_EQ(events.front().payload["paused"], true);
}

TEST_F(CliCommandsTest, SelectRunsOneReadOnlyStatement) {
  struct Case {
    const char* name;
    json args;
    json reply;
  };
  // Rows are arrays, so two columns named "a" both survive. The word quoted in a refusal runs to
  // the first blank, in upper case: "with t as" gives WITH, while "SELECT*FROM kv" gives
  // SELECT*FROM, which is not SELECT. In the array form the second element holds the parameters,
  // so 41 bound to $1 yields 42.
  const std::vector<Case> cases{
      {"lower case with blanks",
       {{"sql", " \n select 1 as a, 'x' as a \n "}},
       {{"data", {{"columns", {"a", "a"}}, {"rows", {{1, "x"}}}}}, {"ok", true}}},
      {"$1 binds the first parameter",
       json::array({"SELECT $1 + 1 AS n", {41}}),
       {{"data", {{"columns", {"n"}}, {"rows", {{42}}}}}, {"ok", true}}},
      {"a trailing semicolon", {{"sql", "SELECT 1;"}}, {{"error", kOneStatement}, {"ok", false}}},
      {"a leading comment", {{"sql", "-- hi\nSELECT 1"}}, {{"error", kOneStatement}, {"ok", false}}},
      {"WITH",
       {{"sql", "with t as (select 1) select * from t"}},
       {{"error", "CLI database statement \"WITH\" is not allowed"}, {"ok", false}}},
      {"a keyword run into an operator",
       {{"sql", "SELECT*FROM kv"}},
       {{"error", "CLI database statement \"SELECT*FROM\" is not allowed"}, {"ok", false}}},
      {"a write",
       {{"sql", "DELETE FROM kv"}},
       {{"error", "CLI database statement \"DELETE\" is not allowed"}, {"ok", false}}},
      {"no args", nullptr, {{"error", kDatabaseArgsRequired}, {"ok", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("database.select", c.args), c.reply);
  }
  // The guard on the read-only connection refuses what no page may do either.
  for (const char* refused : {"SELECT load_extension('x')", "SELECT * FROM pragma_key"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(call("database.select", {{"sql", refused}})["ok"], false);
  }
  // Written by hand because a json object holds a key only once, so request_line could not send
  // "sql" twice.
  const json twice = json::parse(
      exchange_line(server_.port, R"({"token":")" + token_ +
                                      R"(","command":"database.select","args":{"sql":"SELECT 1","sql":"SELECT 2"}})"
                                      "\n"));
  EXPECT_EQ(twice["error"], "invalid database arguments: duplicate field `sql`");
  // rfind with position 0 looks only at the start, so a result of 0 means the message begins with
  // this prefix; the detail after it is left open.
  EXPECT_EQ(call("database.select", {{"sql", 5}})["error"].get<std::string>().rfind("invalid database arguments: ", 0),
            0u);
}

TEST_F(CliCommandsTest, ExecuteWritesAndTellsTheWindows) {
  const json inserted = call("database.execute", {{"sql", "INSERT INTO kv (key, value) SELECT 'a', 'b'"}});
  ASSERT_EQ(inserted["ok"], true) << inserted;
  EXPECT_EQ(inserted["data"]["rowsAffected"], 1);

  // No row has the key "zz", yet the statement succeeds with 0 rows and still emits an event,
  // which makes two in all with the insert before it.
  const json none = call("database.execute", {{"sql", "update kv set value = 'c' where key = $1"}, {"params", {"zz"}}});
  ASSERT_EQ(none["ok"], true) << none;
  EXPECT_EQ(none["data"]["rowsAffected"], 0);
  auto events = emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back().event, "vondo://library-change");
  EXPECT_EQ(events.back().payload, json({{"ids", json::array()},
                                         {"operation", "reset"},
                                         {"origin", "cli"},
                                         {"revision", none["data"]["revision"]},
                                         {"scope", "clips"}}));

  // Refused and failed statements change nothing and tell nobody.
  EXPECT_EQ(call("database.execute", {{"sql", "REPLACE INTO kv VALUES ('a', 'x')"}})["error"],
            "CLI database statement \"REPLACE\" is not allowed");
  // The keyword is allowed here, but the key "a" already exists, so the database itself fails the
  // statement.
  EXPECT_EQ(call("database.execute", {{"sql", "INSERT INTO kv (key, value) VALUES ('a', 'dup')"}})["ok"], false);
  EXPECT_EQ(call("database.execute", {{"sql", "DELETE FROM kv; DROP TABLE kv"}})["error"], kOneStatement);
  EXPECT_EQ(emitted().size(), 2u);
  // Still "b": neither the replace, the duplicate insert nor the delete left a trace.
  EXPECT_EQ(call("database.select", {{"sql", "SELECT value FROM kv WHERE key = 'a'"}})["data"]["rows"], json({{"b"}}));
}

// The order of the steps matters: a missing key, a failing store and an unreadable item must each
// be reported before any question is asked, so questions_ is still 0 after all three.
TEST_F(CliCommandsTest, TheGroupKeyOnlyWithTheUsersApproval) {
  EXPECT_EQ(call("keys.group")["error"], kGroupKeyMissing);
  secrets_->failure = "keyring locked";
  EXPECT_EQ(call("keys.group")["error"], "keyring locked");
  secrets_->failure.reset();
  secrets_->items[kGroupKeyItem] = "not json";
  EXPECT_EQ(call("keys.group")["error"], kGroupKeyInvalid);
  EXPECT_EQ(questions_.load(), 0) << "nobody is asked about a key that cannot be given";

  secrets_->items[kGroupKeyItem] = R"({"key":"k","id":"g1"})";
  // answer_ is still empty, so this request waits the full 300 ms of key_wait.
  EXPECT_EQ(call("keys.group")["error"], kGroupKeyTimedOut);
  answer_ = false;
  EXPECT_EQ(call("keys.group")["error"], kGroupKeyRefused);
  answer_ = true;
  // Compared as raw text: the item is stored with "key" first, but the reply carries "id" first,
  // as json sorts its keys.
  EXPECT_EQ(exchange_line(server_.port, request_line(token_, "keys.group")),
            R"({"data":{"id":"g1","key":"k"},"ok":true})"
            "\n");
  // One question each for the request that timed out, the refused one and the approved one; an
  // earlier answer is not reused.
  EXPECT_EQ(questions_.load(), 3);
  EXPECT_FALSE(keys_.answer("1", true)) << "an answered question is gone";
}

TEST(CliKeyAnswerTest, OnlyTheMainWindowMayAnswer) {
  const auto context = manifest::build_application_context();
  for (const char* label : {"strip", "toast"}) {
    SCOPED_TRACE(label);
    const auto* permissions = context.permissions_for(label);
    // A label without permissions would give null, and the next line dereferences it.
    ASSERT_NE(permissions, nullptr);
    EXPECT_FALSE(permissions->allows("answer_cli_key_request"));
  }
  EXPECT_TRUE(context.permissions_for("main")->allows("answer_cli_key_request"));
  EXPECT_TRUE(context.is_back_end_event("cli://key-request")) << "no page may forge the question";
}

TEST(CliDatabaseArgsTest, ArrayAndObjectForms) {
  const std::vector<std::string> select{"SELECT"};
  EXPECT_EQ(parse_cli_database_args(json::array({"SELECT 1"}), std::nullopt, select)->sql, "SELECT 1");
  // An unknown field is ignored, and missing params mean an empty list.
  EXPECT_EQ(parse_cli_database_args(json{{"sql", "SELECT 1"}, {"other", 1}}, std::nullopt, select)->params.size(), 0u);
  // The array form takes at most the statement and its parameters; a third element is an error.
  EXPECT_FALSE(parse_cli_database_args(json::array({"SELECT 1", {1}, 3}), std::nullopt, select).ok());
  EXPECT_FALSE(parse_cli_database_args(json{{"sql", "SELECT 1"}, {"params", 1}}, std::nullopt, select).ok());
  // U+3000, the ideographic space, counts as a blank too, so nothing is left of this statement.
  EXPECT_EQ(parse_cli_database_args(json{{"sql", " \u3000 "}}, std::nullopt, select).message(), kOneStatement);
  // A quote inside the refused word is escaped in the message, so the quoted word stays readable
  // as one.
  EXPECT_EQ(parse_cli_database_args(json{{"sql", "SEL\"ECT"}}, std::nullopt, select).message(),
            "CLI database statement \"SEL\\\"ECT\" is not allowed");
}

}  // namespace
}  // namespace vondo::cli_server
