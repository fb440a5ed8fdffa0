// The native library against a real library database in a throw-away HOME: pages and their cursor,
// filters and guards, full-text search with cancellation, counters and the start-up bundle, details,
// card previews, thumbnails and the batch mutation; then the commands as a window calls them.
#include "native_library.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <future>
#include <thread>

#include "blob_crypto.hpp"
#include "commands.hpp"
#include "native_library/rows.hpp"
#include "storage/open.hpp"
#include "tests/storage/storage_fixture.hpp"
#include "tests/support/command_harness.hpp"

namespace vondo::native_library {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/**
 * Replaces SQLite's instr() on every connection opened afterwards with one that, while armed, blocks
 * its first caller until released: holds a search inside its own statement. Otherwise it answers as
 * instr() does for the tests' texts (found or not).
 */
class BlockingInstr {
 public:
  // Registration happens once per process, however many gates are built, because the lambda
  // initialises a function-local static. SQLite then runs install() on each connection opened
  // later, also in tests that follow; there the state is Off and the replacement answers at once.
  BlockingInstr() {
    static const bool registered = [] {
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(&BlockingInstr::install));
      return true;
    }();
    (void)registered;
  }
  // The state is static and outlives the object, so a gate left armed would hold the next instr()
  // call of a later test.
  ~BlockingInstr() { release(); }
  // Call this after the setup writes and searches that should pass freely: the next instr() on a
  // connection with the replacement is the one held, whichever thread makes it.
  void arm() {
    std::lock_guard<std::mutex> lock(mutex());
    state() = State::Armed;
  }
  // Returns true once a caller is being held inside its statement, and false if none has arrived
  // after 20 seconds, so a search that never calls instr() fails the test instead of hanging it.
  bool wait_entered() {
    std::unique_lock<std::mutex> lock(mutex());
    return changed().wait_for(lock, 20s, [] { return state() == State::Entered; });
  }
  // Going to Off rather than back to Armed lets the held caller and later ones through. It does no
  // harm when nothing is held.
  void release() {
    std::lock_guard<std::mutex> lock(mutex());
    state() = State::Off;
    changed().notify_all();
  }

 private:
  // The state goes from Off to Armed by arm(), to Entered by the first caller, and back to Off by
  // release(). Since call() blocks on Armed alone, a second caller arriving during Entered passes.
  enum class State { Off, Armed, Entered };
  // The mutex, condition variable and state are function-local statics because SQLite calls back
  // through a plain function pointer: call() has no object to reach them through.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& changed() {
    static std::condition_variable cv;
    return cv;
  }
  static State& state() {
    static State s = State::Off;
    return s;
  }
  // The lock covers the gate and ends before the text search, so concurrent statements do not wait
  // for each other while they scan their texts.
  static void call(sqlite3_context* context, int, sqlite3_value** argv) {
    {
      std::unique_lock<std::mutex> lock(mutex());
      if (state() == State::Armed) {
        state() = State::Entered;
        changed().notify_all();
        // Waiting gives the mutex up, which is what lets wait_entered() and release() take it
        // while this statement stands still. The predicate keeps a spurious wake-up from letting
        // the caller go early.
        changed().wait(lock, [] { return state() == State::Off; });
      }
    }
    const auto* haystack = sqlite3_value_text(argv[0]);
    const auto* needle = sqlite3_value_text(argv[1]);
    // A NULL argument gives a null text pointer, and the answer is then NULL, as with SQLite's own
    // function.
    if (!haystack || !needle) return sqlite3_result_null(context);
    const char* found = std::strstr(reinterpret_cast<const char*>(haystack), reinterpret_cast<const char*>(needle));
    // The position counts from 1, with 0 for not found: "beta" in "alpha beta" starts at offset 6
    // and gives 7. It is a byte position, whereas SQLite counts characters in text, so after a
    // non-ASCII character the two differ.
    sqlite3_result_int(context, found ? static_cast<int>(found - reinterpret_cast<const char*>(haystack)) + 1 : 0);
  }
  // A function registered under a built-in's name and argument count takes its place on that
  // connection. The returned code matters: anything but SQLITE_OK makes the opening of the
  // connection fail.
  static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
    // Deterministic as SQLite's own, so that the index on the placeholder test can use it.
    return sqlite3_create_function(db, "instr", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   &BlockingInstr::call, nullptr, nullptr);
  }
};

// The defaults describe a live, unpinned, visible text clip, so a test names just the columns it
// is about. Designated initialisers must follow the order of declaration. The JSON columns are raw
// strings so that a test can store malformed JSON, and the fields of type Json can be null for
// columns without a value.
struct Clip {
  std::string id;
  std::string created_at = "2025-01-01T00:00:00.000Z";
  std::string type = "text";
  std::string title = "title";
  std::string content = "content";
  std::string meta = "{}";
  int pinned = 0;
  int sensitive = 0;
  Json expires_at = nullptr;
  Json deleted_at = nullptr;
  std::string collection_ids = "[]";
  Json blob = nullptr;
};

// Each test gets its own home directory, worker and opened database, so rows, counters and
// settings do not carry over from one test to the next.
class NativeLibraryTest : public ::testing::Test {
 protected:
  NativeLibraryTest() {
    // Comes before the worker and the open, so that the connections made below find the extension
    // registered.
    storage::register_vector_extension();
    worker_.emplace();
    auto opened = storage::open(worker_->sender(), nullptr);
    // An ASSERT cannot be used in a constructor because it returns, so a failed open is recorded
    // here and the test body still runs.
    EXPECT_TRUE(opened.ok()) << opened.message();
  }
  ~NativeLibraryTest() override { worker_.reset(); }

  // Built anew on each call from the current worker. A test that replaces worker_ must not keep an
  // older Database, whose reader and sender came from the worker that is gone.
  Database db() const { return Database{worker_->reader(), worker_->sender(), nullptr}; }

  // Writes through the worker and checks the outcome before returning, so a following read sees
  // the row. A failed ASSERT leaves this helper and not the calling test.
  void exec(const std::string& sql, std::vector<Json> params = {}) {
    auto done = storage::execute(worker_->sender(), nullptr, sql, std::move(params));
    ASSERT_TRUE(done.ok()) << done.message();
  }

  /** A clip row and its full-text row; the preview is the content's first 40 bytes. */
  void insert(const Clip& c) {
    const std::string preview = c.content.substr(0, 40);
    // $11 fills both created_at and updated_at, and the hash is built from the id, so distinct ids
    // have distinct hashes. The parameter list must keep the order of the placeholders, $1 for the
    // id up to $13 for the blob.
    exec(
        "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, expires_at, "
        "collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, members, blob) VALUES "
        "($1, $2, $3, $4, $5, $6, $7, $8, 0, $9, $10, $11, $11, $12, 'sha256:' || $1, '{}', '{}', $13)",
        {c.id, c.type, c.content, preview, c.title, c.meta, c.pinned, c.sensitive, c.expires_at, c.collection_ids,
         c.created_at, c.deleted_at, c.blob});
    // The full-text row is written by hand and holds the whole content as its body. Clips from
    // insert_many() have no such row, so a word search does not find them unless the test adds it.
    exec("INSERT INTO clips_fts (id, title, preview, type, body) VALUES ($1, $2, $3, $4, $5)",
         {c.id, c.title, preview, c.type, c.content});
  }

  /** n plain clips "n-000".. with creation times one second apart, newest last. */
  void insert_many(int n) {
    // The recursion yields 0 to n - 1, so n must be at least 1: the seed row is there even for 0.
    // With 205 the ids run from n-000 to n-204, the last one created at 00:03:24. The three-digit
    // padding makes id order equal time order up to 1,000 clips; beyond that "n-1000" sorts before
    // "n-999".
    exec(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < $1 - 1) "
        "INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, fields_clock) "
        "SELECT printf('n-%03d', i), 'text', 'body', 'p', 't', '{}', "
        "strftime('%Y-%m-%dT%H:%M:%S.000Z', '2024-01-01', '+' || i || ' seconds'), '2024-01-01T00:00:00.000Z', "
        "'h' || i, '{}' FROM k",
        {n});
  }

  // Keeps the order of the page, so tests can compare ranking and sorting as well as membership.
  static std::vector<std::string> ids(const OrderedJson& page) {
    std::vector<std::string> out;
    for (const auto& item : page["items"]) out.push_back(item["id"].get<std::string>());
    return out;
  }
  // A failed read is reported here and gives a null record, which the callers then see as a page
  // without items.
  OrderedJson page(LibraryQuery query) {
    auto answer = library_page(db(), query);
    EXPECT_TRUE(answer.ok()) << answer.message();
    return answer.ok() ? *answer : OrderedJson();
  }
  // Hands back the raw result instead of checking it, because the cancellation test needs the
  // error. The limit stays unset, so the default page size applies.
  Result<OrderedJson> search(const std::string& text, std::uint32_t offset = 0, std::string request = "r") {
    SearchQuery query;
    query.request_id = std::move(request);
    query.text = text;
    query.offset = offset;
    return library_search(db(), query);
  }
  std::vector<std::string> found(const std::string& text) {
    auto answer = search(text);
    EXPECT_TRUE(answer.ok()) << answer.message();
    return answer.ok() ? ids(*answer) : std::vector<std::string>{};
  }
  // Gives UTC in the fixed-width form of the stored times, so that comparing them as text orders
  // them by time. The fraction is always .000; the tests keep expiry times a minute or more away
  // from now, so whole seconds are enough.
  static std::string iso_in(std::chrono::seconds delta) {
    const auto at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + delta);
    std::tm utc{};
    ::gmtime_r(&at, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
  }

  storage::test::TempHome home_;
  storage::test::FakeSecrets secrets_;
  std::optional<storage::DatabaseWorker> worker_;
};

TEST_F(NativeLibraryTest, LimitsClampAndTheCursorWalksEveryClipOnce) {
  // 205 is just above the largest page of 200, so the limit of 5000 is seen to be cut down and not
  // merely to run out of rows.
  insert_many(205);
  // No limit gives 80 and 7 is taken as it is, while 0 is raised to 1 and 5000 lowered to 200.
  for (auto [limit, size] : std::vector<std::pair<std::optional<std::uint32_t>, std::size_t>>{
           {std::nullopt, 80}, {0, 1}, {5000, 200}, {7, 7}}) {
    LibraryQuery query;
    query.limit = limit;
    EXPECT_EQ(page(query)["items"].size(), size);
  }

  std::vector<std::string> walked;
  LibraryQuery query;
  query.limit = 50;
  // 205 clips at 50 a page take five pages, the last with 5. The bound of ten ends the loop if a
  // cursor fails to advance, and the size check below then fails.
  for (int pages = 0; pages < 10; ++pages) {
    auto answer = page(query);
    for (auto& id : ids(answer)) walked.push_back(id);
    if (!answer["hasMore"].get<bool>()) {
      EXPECT_TRUE(answer["nextCursor"].is_null());
      break;
    }
    const auto& last = answer["items"].back();
    // The cursor names the last clip shown, by copy time and id together, and the next page starts
    // strictly after it.
    EXPECT_EQ(answer["nextCursor"], (OrderedJson{{"copiedAt", last["copiedAt"]}, {"id", last["id"]}}));
    query.cursor =
        Cursor{answer["nextCursor"]["copiedAt"].get<std::string>(), answer["nextCursor"]["id"].get<std::string>()};
  }
  ASSERT_EQ(walked.size(), 205u);
  EXPECT_EQ(walked.front(), "n-204");
  EXPECT_EQ(walked.back(), "n-000");
  // Read from the back the ids must ascend, which means the walk went from newest to oldest across
  // the page borders too.
  EXPECT_TRUE(std::is_sorted(walked.rbegin(), walked.rend()));
}

TEST_F(NativeLibraryTest, CopyTimeOrdersAndEqualTimesFallBackToTheGreaterId) {
  insert({.id = "a", .created_at = "2025-03-01T00:00:00.000Z"});
  insert({.id = "b", .created_at = "2025-03-01T00:00:00.000Z"});
  // Created long ago but copied last: first in the list, and its copy time is the cursor's.
  insert({.id = "old",
          .created_at = "2020-01-01T00:00:00.000Z",
          .meta = R"({"lastCopiedAt":"2025-04-01T00:00:00.000Z"})"});
  // The times of "a" and "b" are equal, so the id decides, the greater first. Without that second
  // key their order would be open and a cursor between them could skip or repeat one.
  EXPECT_EQ(ids(page({})), (std::vector<std::string>{"old", "b", "a"}));

  LibraryQuery query;
  query.limit = 2;
  auto first = page(query);
  EXPECT_TRUE(first["hasMore"].get<bool>());
  // Comparing the dumped text also fixes the order of the cursor's keys.
  EXPECT_EQ(first["nextCursor"].dump(), R"({"copiedAt":"2025-03-01T00:00:00.000Z","id":"b"})");
  EXPECT_EQ(first["items"][0]["copiedAt"], "2025-04-01T00:00:00.000Z");
  // The cursor stands between two clips of equal time: "a" has the same time but a lesser id, so
  // it must still come. A comparison by time alone would lose it.
  query.cursor = Cursor{"2025-03-01T00:00:00.000Z", "b"};
  EXPECT_EQ(ids(page(query)), std::vector<std::string>{"a"});

  // A query matching exactly `limit` rows has no more.
  query = {};
  query.limit = 3;
  auto exact = page(query);
  EXPECT_FALSE(exact["hasMore"].get<bool>());
  EXPECT_TRUE(exact["nextCursor"].is_null());
}

// The page leaves out rows whose meta is not a JSON object or whose blob is a bare string, while
// the counters still include them. Both sides are checked here, so a change to the guards or to
// the counting shows up.
TEST_F(NativeLibraryTest, FiltersGuardsTrashAndExpiry) {
  insert({.id = "plain"});
  insert({.id = "pinned-code", .type = "code", .pinned = 1, .collection_ids = R"(["c1","c2"])"});
  insert({.id = "bad-meta", .meta = "{not json"});
  insert({.id = "array-meta", .meta = "[]"});
  insert({.id = "bad-blob", .blob = "\"text\""});
  insert({.id = "trashed", .deleted_at = "2025-02-01T00:00:00.000Z"});
  insert({.id = "trashed-expired", .expires_at = iso_in(-60s), .deleted_at = "2025-02-01T00:00:00.000Z"});
  insert({.id = "expired", .expires_at = iso_in(-60s)});
  insert({.id = "expiring", .expires_at = iso_in(60s), .collection_ids = R"(["c1"])"});

  // These checks are about membership, so the ids are sorted to keep them independent of the list
  // order.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(ids(page({}))), (std::vector<std::string>{"expiring", "pinned-code", "plain"}));
  LibraryQuery trash;
  trash.include_deleted = true;
  // include_deleted shows the trash instead of adding it to the live clips, and expiry does not
  // hide a clip there.
  EXPECT_EQ(sorted(ids(page(trash))), (std::vector<std::string>{"trashed", "trashed-expired"}));
  LibraryQuery pinned;
  pinned.pinned = false;
  // False is a filter of its own, for unpinned clips; leaving the field unset means both kinds.
  EXPECT_EQ(sorted(ids(page(pinned))), (std::vector<std::string>{"expiring", "plain"}));
  LibraryQuery typed;
  typed.types = std::vector<std::string>{"code", "image"};
  // The types are alternatives: no image exists here, and the code clip is still found.
  EXPECT_EQ(ids(page(typed)), std::vector<std::string>{"pinned-code"});
  typed.types = std::vector<std::string>{};  // an empty list is no filter
  EXPECT_EQ(page(typed)["items"].size(), 3u);
  LibraryQuery collection;
  collection.collection_id = "c1";
  EXPECT_EQ(sorted(ids(page(collection))), (std::vector<std::string>{"expiring", "pinned-code"}));

  auto total = library_total_count(db());
  ASSERT_TRUE(total.ok());
  // The six are plain, pinned-code, bad-meta, array-meta, bad-blob and expiring.
  EXPECT_EQ(*total, 6u);  // the malformed rows count; the expired one does not

  auto boot = app_bootstrap(db(), "main");
  ASSERT_TRUE(boot.ok()) << boot.message();
  // The trash count is 1 although the trash page lists two clips, because the counters leave out
  // expired clips in the trash as well.
  EXPECT_EQ((*boot)["counts"].dump(), R"({"total":6,"pinned":1,"concealed":0,"trash":1})");
  // c1 holds pinned-code and expiring, c2 just pinned-code.
  EXPECT_EQ((*boot)["collectionCounts"].dump(), R"({"c1":2,"c2":1})");
  // No settings row has been stored, and that is answered with null and not with an error.
  EXPECT_TRUE((*boot)["settings"].is_null());

  // The malformed clip is still answered by its detail.
  auto detail = clip_detail(db(), "bad-meta");
  ASSERT_TRUE(detail.ok()) << detail.message();
  // The unreadable meta is replaced by an empty object, so the caller still gets an object.
  EXPECT_EQ((*detail)["meta"].dump(), "{}");
}

TEST_F(NativeLibraryTest, BootstrapPageSizesSettingsAndKeyOrder) {
  // 120 clips exceed the largest surface page of 100, so each size below comes from the surface
  // and not from a shortage of rows.
  insert_many(120);
  exec("INSERT INTO kv (key, value) VALUES ('settings', '{\"zeta\":1,\"alpha\":2}')");
  // A surface name that is not known gets the same 100 clips as "main", and the name is echoed
  // unchanged.
  for (auto [surface, size] :
       std::vector<std::pair<std::string, std::size_t>>{{"strip", 80}, {"tray", 20}, {"main", 100}, {"other", 100}}) {
    auto boot = app_bootstrap(db(), surface);
    ASSERT_TRUE(boot.ok()) << boot.message();
    EXPECT_EQ((*boot)["surface"], surface);
    EXPECT_EQ((*boot)["page"]["items"].size(), size);
  }
  auto boot = app_bootstrap(db(), "tray");
  ASSERT_TRUE(boot.ok());
  // "zeta" stays before "alpha" as stored: the settings pass through an ordered JSON type, where a
  // sorting one would swap them.
  EXPECT_EQ((*boot)["settings"].dump(), R"({"zeta":1,"alpha":2})");
  std::vector<std::string> keys;
  // The key order is part of what is checked, here for the bundle and below for a clip in its
  // page.
  for (auto& [key, value] : boot->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"surface", "page", "counts", "collectionCounts", "counting", "settings"}));
  keys.clear();
  for (auto& [key, value] : (*boot)["page"]["items"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "preview", "title", "meta", "pinned", "sensitive",
                                            "ephemeral", "expiresAt", "collectionIds", "createdAt", "updatedAt",
                                            "deletedAt", "blob", "copiedAt", "hasPlaceholders"}));
}

TEST_F(NativeLibraryTest, PagesAreReadFromTheListIndexAlone) {
  // Every column but id and type lies behind the content in a clip row: a page that read the rows would
  // walk each large clip's whole content.
  insert({.id = "large", .content = std::string(1 << 20, 'x') + "{{name}}"});
  // This newer clip is the one the second query's cursor points at, which leaves "large" as the
  // sole row behind it.
  insert({.id = "small", .created_at = "2025-01-02T00:00:00.000Z"});
  LibraryQuery first;
  LibraryQuery deeper;
  deeper.limit = 1;
  deeper.cursor = Cursor{"2025-01-02T00:00:00.000Z", "small"};
  // In SQLite's bytecode a table is named by its root page and not by its name, so the number is
  // looked up first to recognise the opening of clips below.
  auto root =
      storage::select(worker_->reader(), nullptr, "SELECT rootpage FROM sqlite_master WHERE name = 'clips'", {});
  ASSERT_TRUE(root.ok() && root->size() == 1);
  // The first page and a page after a cursor are both checked, since the cursor adds a condition
  // that could lead the planner to another index.
  for (const LibraryQuery& query : {first, deeper}) {
    auto statement = detail::page_statement(query);
    auto plan = storage::select(worker_->reader(), nullptr, "EXPLAIN QUERY PLAN " + statement.sql, statement.params);
    ASSERT_TRUE(plan.ok()) << plan.message();
    EXPECT_NE(Json(*plan).dump().find("INDEX idx_clips_active_page"), std::string::npos) << Json(*plan).dump();
    // The table is opened (SQLite keeps it at hand beside an index of expressions) but no column is
    // read from it.
    auto program = storage::select(worker_->reader(), nullptr, "EXPLAIN " + statement.sql, statement.params);
    ASSERT_TRUE(program.ok()) << program.message();
    std::optional<std::int64_t> table;
    for (const auto& op : *program) {
      // For OpenRead, p2 is the root page and p1 the cursor number given to it. That cursor number
      // is what later Column instructions refer to.
      if (op["opcode"] == "OpenRead" && op["p2"] == root->front()["rootpage"]) table = op["p1"].get<std::int64_t>();
    }
    for (const auto& op : *program) {
      // A Column instruction on the table's cursor would mean that a value is fetched from the
      // clip row. If the table is not opened at all, the optional stays empty and the check passes
      // too.
      EXPECT_FALSE(table && op["opcode"] == "Column" && op["p1"] == *table) << op.dump();
    }
  }
  auto large = page(deeper);
  ASSERT_EQ(ids(large), std::vector<std::string>{"large"});
  // The marker stands after a mebibyte of filler, far beyond the 40-byte preview, so this answer
  // cannot have come from the preview.
  EXPECT_TRUE(large["items"][0]["hasPlaceholders"].get<bool>());
}

// There are two ways to produce a page, as text written straight from the rows and as a JSON
// record dumped afterwards. They must agree byte for byte, so a change to the fields or the
// escaping of one needs the same change in the other.
TEST_F(NativeLibraryTest, PageWrittenOnTheReadThreadEqualsThePageRecord) {
  auto page_text = [&](const LibraryQuery& query) -> Result<std::string> {
    // The reply arrives through a callback, so a promise turns it into a value to wait for. The
    // callback holds the promise by reference; waiting on the future before returning keeps it
    // alive until the answer is set.
    std::promise<Result<std::string>> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(
        library_page_reply(db(), query, [&answer](Result<std::string> text) { answer.set_value(std::move(text)); }));
    return future.get();
  };
  auto record_text = [&](const LibraryQuery& query) {
    auto record = library_page(db(), query);
    EXPECT_TRUE(record.ok()) << record.message();
    // The replace handler writes the Unicode replacement character for invalid UTF-8, where the
    // default handler would throw on the \xff byte in the title below.
    return record.ok() ? record->dump(-1, ' ', false, OrderedJson::error_handler_t::replace) : std::string();
  };
  // The id, title and content bring together what a JSON writer must treat with care: quotes,
  // backslashes, a tab, a newline, a control character, the delete character and a byte that is
  // not valid UTF-8.
  insert({.id = "quotes\"and\\slashes", .title = "tab\there\x01 del\x7f \xff bad", .content = "line\nnext {{x}}"});
  // Extra spaces, an escaped letter and the number 1.50 in the stored JSON show whether the direct
  // writer normalises nested values just as parsing and dumping does.
  insert({.id = "meta",
          .created_at = "2025-01-02T00:00:00.000Z",
          .meta = R"({ "z" : "\u00e9\n", "n" : 1.50, "lastCopiedAt" : "2025-05-01T00:00:00.000Z" })",
          .pinned = 1,
          .sensitive = 1,
          .expires_at = iso_in(3600s),
          .collection_ids = R"([ "c1", "c\"2" ])",
          .blob = R"({ "hash": "ab", "size": 3 })"});
  insert({.id = "mixed-collections", .created_at = "2025-01-03T00:00:00.000Z", .collection_ids = R"(["c1", 2])"});
  insert({.id = "bad-meta", .created_at = "2025-01-04T00:00:00.000Z", .meta = "{nope"});
  insert({.id = "gone", .created_at = "2025-01-05T00:00:00.000Z", .deleted_at = "2025-02-01T00:00:00.000Z"});
  insert_many(7);

  // The first query keeps its defaults, so the list covers the plain page, cut pages, a cursor,
  // the trash and two filters.
  std::vector<LibraryQuery> queries(6);
  queries[1].limit = 3;
  queries[2].limit = 2;
  // "meta" was copied in May and comes before this cursor, so the two clips after it are the one
  // with quotes in its id and then n-006.
  queries[2].cursor = Cursor{"2025-01-03T00:00:00.000Z", "mixed-collections"};
  queries[3].include_deleted = true;
  queries[4].pinned = true;
  queries[5].collection_id = "c1";
  for (std::size_t i = 0; i < queries.size(); ++i) {
    auto text = page_text(queries[i]);
    ASSERT_TRUE(text.ok()) << text.message();
    EXPECT_EQ(*text, record_text(queries[i])) << "query " << i;
  }
  exec(
      "INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, fields_clock) "
      "VALUES ('blob-title', 'text', 'c', 'p', CAST('t' AS BLOB), '{}', '2030-01-01T00:00:00.000Z', 'u', 'h', '{}')");
  // The title is stored as a blob and so counts as missing. The date in 2030 puts the row first,
  // inside the default page, and the whole page fails instead of leaving the row out.
  EXPECT_EQ(page_text({}).message(), "native library row is missing title");
  EXPECT_EQ(library_page(db(), {}).message(), "native library row is missing title");
  // Beyond the page, a row is not written, so it cannot fail the page.
  LibraryQuery after;
  after.cursor = Cursor{"2030-01-01T00:00:00.000Z", "blob-title"};
  ASSERT_TRUE(page_text(after).ok());
}

TEST_F(NativeLibraryTest, FtsQueryKeepsWordsOfLettersAndDigits) {
  struct Case {
    const char* text;
    const char* query;
  };
  // Each run of letters or digits becomes a quoted prefix term, and the terms are joined by AND.
  // Anything else separates words, so "o'clock" gives two terms, and a text without letters or
  // digits gives an empty query. Non-ASCII letters such as those in "Grüße" stay inside their
  // word.
  for (const auto& c : std::vector<Case>{
           {"meeting - notes", R"("meeting"* AND "notes"*)"},
           {R"(say "hi")", R"("say"* AND "hi"*)"},
           {"  Grüße\t42 ", R"("Grüße"* AND "42"*)"},
           {"o'clock", R"("o"* AND "clock"*)"},
           {"--- ?!", ""},
           {"", ""},
       }) {
    EXPECT_EQ(fts_query(c.text), c.query) << c.text;
  }
}

TEST_F(NativeLibraryTest, SearchFindsEveryWordRanksByKeywordScoreAndPagesByOffset) {
  insert({.id = "both", .title = "weekly", .content = "the notes of the meeting we had"});
  insert({.id = "one", .title = "meeting", .content = "agenda only"});
  insert({.id = "phrase", .created_at = "2020-01-01T00:00:00.000Z", .title = "Meeting notes", .content = "short"});
  insert({.id = "gone", .content = "meeting notes", .deleted_at = "2025-02-01T00:00:00.000Z"});
  // Matches none of the words searched for; it serves the blank listing below, where its pin has
  // to outweigh its old date.
  insert({.id = "pin", .created_at = "2019-01-01T00:00:00.000Z", .content = "other", .pinned = 1});

  // Both words are required: "one" holds only the first. Each word twice at a word start in preview
  // and body (2 × (3 + 2.6)) outscores both in the title (2 × 5), whatever the whole phrase.
  EXPECT_EQ(found("meeting - notes"), (std::vector<std::string>{"both", "phrase"}));
  // "both" scores 11.2 against 10 for "phrase", although "phrase" has the two words side by side
  // in its title.
  EXPECT_EQ(found("meeting notes"), (std::vector<std::string>{"both", "phrase"}));
  auto prefixed = found("meet");  // prefix terms
  std::sort(prefixed.begin(), prefixed.end());
  EXPECT_EQ(prefixed, (std::vector<std::string>{"both", "one", "phrase"}));
  // A text of punctuation has no words and finds nothing, unlike a text of white space, which
  // lists the clips.
  EXPECT_TRUE(found("?!").empty());

  // Offset 1 skips "both", the best match, so the ranking must be the same from one call to the
  // next for paging to work.
  auto second = search("meeting notes", 1);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(ids(*second), std::vector<std::string>{"phrase"});
  EXPECT_TRUE((*second)["nextCursor"].is_null());
  EXPECT_FALSE((*second)["hasMore"].get<bool>());

  // An all-white-space text lists the live clips as a search lists them, pinned first, then the newest
  // copy, paged by the offset (a cursor is not used).
  SearchQuery blank;
  blank.request_id = "r";
  blank.text = " \n ";
  blank.cursor = Cursor{"2025-01-01T00:00:00.000Z", "one"};
  auto page = library_search(db(), blank);
  ASSERT_TRUE(page.ok());
  // "pin" leads despite its date of 2019. "one" and "both" share a creation time, so the greater
  // id goes first, and "phrase" from 2020 ends the list.
  EXPECT_EQ(ids(*page), (std::vector<std::string>{"pin", "one", "both", "phrase"}));
  blank.offset = 2;
  blank.limit = 1;
  page = library_search(db(), blank);
  ASSERT_TRUE(page.ok());
  // Offset 2 skips "pin" and "one", and "phrase" is still to come, hence hasMore.
  EXPECT_EQ(ids(*page), std::vector<std::string>{"both"});
  EXPECT_TRUE((*page)["hasMore"].get<bool>());
}

TEST_F(NativeLibraryTest, SearchRanksOnlyTheNewestMatchesOfACommonWordAndSaysSo) {
  // Two equal best matches at both ends of the full-text rows, 4,100 weaker ones between them.
  insert({.id = "old-best", .title = "common", .content = "common common"});
  // These clips get no full-text rows from insert_many(), so the statement below adds them, placed
  // after the row of "old-best" and before that of "new-best".
  insert_many(4100);
  exec(
      "INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, 't', 'p', 'text', 'common filler' "
      "FROM clips WHERE id LIKE 'n-%' ORDER BY id");
  insert({.id = "new-best", .title = "common", .content = "common common"});
  insert({.id = "rare", .title = "rare", .content = "common rarity"});

  // Few matches: every one is ranked.
  auto few = search("common r");
  ASSERT_TRUE(few.ok()) << few.message();
  // The query asks for "common" and a word starting with "r". Just "rare" has both, so the
  // frequent word alone does not make the search a cut one.
  EXPECT_EQ(ids(*few), std::vector<std::string>{"rare"});
  EXPECT_FALSE((*few)["recentOnly"].get<bool>());

  // Too many: only the newest are ranked, the oldest best match is left out, and the reply says so.
  auto many = search("common");
  ASSERT_TRUE(many.ok()) << many.message();
  const auto found = ids(*many);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], "new-best");
  // The fillers were created in 2024 and "old-best" in 2025, yet it is the one left out: newest
  // here goes by the order of the full-text rows and not by the creation time.
  EXPECT_EQ(std::count(found.begin(), found.end(), "old-best"), 0);
  EXPECT_TRUE((*many)["recentOnly"].get<bool>());
  auto blank = search("  ");
  ASSERT_TRUE(blank.ok());
  // A blank text lists clips without ranking matches, so the flag stays false however many clips
  // there are.
  EXPECT_FALSE((*blank)["recentOnly"].get<bool>());
}

TEST_F(NativeLibraryTest, CancellingASearchWhileItsStatementRuns) {
  BlockingInstr gate;
  worker_.reset();  // reopen so the reader's connection has the blocking instr()
  worker_.emplace();
  ASSERT_TRUE(storage::open(worker_->sender(), nullptr).ok());
  insert({.id = "hit", .content = "alpha beta"});

  // A mark set before the search starts is forgotten.
  EXPECT_TRUE(cancel_search("early"));
  // False means that the mark was already standing. The first call set it although no search with
  // that id was running.
  EXPECT_FALSE(cancel_search("early"));
  EXPECT_TRUE(search("alpha", 0, "early").ok());

  // Armed after the insert, because the index on the placeholder test calls instr() for a new row
  // too, and the write would then be held in place of the search.
  gate.arm();
  // The async policy is needed: a deferred task would not start before get(), and nothing would
  // reach the gate.
  auto running = std::async(std::launch::async, [this] { return search("alpha", 0, "late"); });
  // The cancel must come after the search has begun, since a mark set earlier is dropped at the
  // start. Waiting for the gate proves that the statement is running.
  ASSERT_TRUE(gate.wait_entered());
  EXPECT_TRUE(cancel_search("late"));
  // The mark is set before the statement may go on, so the search cannot finish without having it
  // to find.
  gate.release();
  auto answer = running.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.message(), "search cancelled");

  // The mark was consumed: the same id searches again.
  EXPECT_TRUE(search("alpha", 0, "late").ok());
}

// The detail is compared for a clip with no enrichment row, which gives null, and for one whose
// row is partly filled and partly malformed.
TEST_F(NativeLibraryTest, DetailWithAndWithoutEnrichment) {
  insert({.id = "plain", .content = "{{name}} hello", .blob = R"({"id":"b1","path":"/tmp/x"})"});
  insert({.id = "enriched", .type = "image", .content = ""});
  exec(
      "INSERT INTO clip_ai_enrichment (clip_id, ocr_text, labels, model, updated_at, ocr_confidence, link_preview) "
      "VALUES ('enriched', 'read text', 'not json', 'm1', '2025-05-01T00:00:00.000Z', 0.75, '{\"title\":\"T\"}')");

  // An unknown id is a successful answer holding null; an error is kept for reads that fail.
  auto unknown = clip_detail(db(), "nope");
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->is_null());

  auto plain = clip_detail(db(), "plain");
  ASSERT_TRUE(plain.ok()) << plain.message();
  EXPECT_EQ((*plain)["content"], "{{name}} hello");
  EXPECT_TRUE((*plain)["hasPlaceholders"].get<bool>());
  EXPECT_EQ((*plain)["blob"].dump(), R"({"id":"b1","path":"/tmp/x"})");
  EXPECT_TRUE((*plain)["html"].is_null());
  EXPECT_TRUE((*plain)["enrichment"].is_null());

  auto enriched = clip_detail(db(), "enriched");
  ASSERT_TRUE(enriched.ok()) << enriched.message();
  // Columns without a value come out as null, the labels that are not JSON become an empty list,
  // and the link preview is embedded as an object under "link". The dumped text also fixes the key
  // order.
  EXPECT_EQ((*enriched)["enrichment"].dump(),
            R"({"ocrText":"read text","ocrConfidence":0.75,"ocrScript":null,"translatedText":null,)"
            R"("sourceLanguage":null,"targetLanguage":null,"labels":[],"classificationConfidence":null,)"
            R"("suggestedType":null,"suggestedTypeConfidence":null,"intent":null,"link":{"title":"T"},)"
            R"("model":"m1","updatedAt":"2025-05-01T00:00:00.000Z"})");
}

TEST_F(NativeLibraryTest, ADetailForAListCutsALongTextAtTheUnitsAskedFor) {
  // "ab", a character outside the basic plane (two UTF-16 units), "cd": six units in all.
  const std::string face = "\xF0\x9F\x98\x80";
  const std::string text = "ab" + face + "cd";
  insert({.id = "long", .content = text});
  struct Case {
    std::optional<std::uint64_t> held;
    std::string content;
    bool cut;
  };
  // A length equal to the limit is not a cut: 6 units held for 6. With 4 the pair just fits, while
  // 3 would end inside it, so the cut falls back to 2 units. A limit of 0 gives an empty text,
  // unlike no limit, which gives the whole.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, text, false},
           {6, text, false},
           {5, "ab" + face + "c", true},
           {4, "ab" + face, true},
           {3, "ab", true},  // never half of the pair
           {0, "", true},
       }) {
    SCOPED_TRACE(c.held ? std::to_string(*c.held) : "whole");
    auto detail = clip_detail(db(), "long", c.held);
    ASSERT_TRUE(detail.ok()) << detail.message();
    EXPECT_EQ((*detail)["content"], c.content);
    // The key is there just when something was cut, so its presence is the signal and not its
    // value.
    EXPECT_EQ(detail->contains("contentCut"), c.cut);
    if (c.cut) {
      // This is the length of the whole text in UTF-16 units, not of the part sent, so the caller
      // can tell how much is left.
      EXPECT_EQ((*detail)["contentChars"], 6);
    }
    EXPECT_EQ((*detail)["id"], "long");
  }
}

TEST_F(NativeLibraryTest, SummaryReportsTheFirstMissingColumn) {
  // The row is made by hand, without the database. Columns such as sensitive and blob are absent,
  // and the summary still succeeds, so those are optional.
  Json row = {{"id", "x"},         {"type", "text"},    {"preview", "p"}, {"title", "t"},
              {"created_at", "c"}, {"updated_at", "u"}, {"meta", "{}"},   {"collection_ids", R"(["a", 1])"},
              {"pinned", 2}};
  auto summary = summary_from_row(row);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ((*summary)["collectionIds"].dump(), "[]");  // not all texts
  // A value other than 0 counts as true, here 2.
  EXPECT_TRUE((*summary)["pinned"].get<bool>());
  row.erase("title");
  row["id"] = 5;
  // An id of the wrong type is reported like a missing one. The title is gone too, so the message
  // shows that id is checked before title.
  EXPECT_EQ(summary_from_row(row).message(), "native library row is missing id");
  row.erase("created_at");
  // The id is still wrong at this point, so created_at must be checked before it. The order of the
  // checks decides which message a caller sees.
  EXPECT_EQ(summary_from_row(row).message(), "native library row is missing created_at");
}

TEST_F(NativeLibraryTest, CardPreviewCutsLinesAndBytesOnCharacterBoundaries) {
  std::string twenty;
  // Windows line ends go in, and the expected text has plain newlines: the carriage returns are
  // dropped along with the lines after the twelfth.
  for (int i = 0; i < 20; ++i) twenty += "line " + std::to_string(i) + "\r\n";
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += (i ? "\nline " : "line ") + std::to_string(i);
  const std::string accented = std::string(999, 'a') + "\xC3\xA9" + "tail";  // é straddles byte 1000
  const std::string euro = "x\n" + std::string(996, 'b') + "\xE2\x82\xAC";   // € would end at 1001
  struct Case {
    std::string content, preview;
  };
  // Leading blank lines and a final newline go, while a blank line between others stays. The byte
  // limit is 1000: 999 letters and a two-byte character make 1001, so the cut falls at 999; in the
  // euro case 998 bytes and three more also make 1001, so it falls at 998.
  for (const auto& c : std::vector<Case>{
           {twenty, twelve},
           {"\n\nthird", "third"},
           {std::string(1500, 'z'), std::string(1000, 'z')},
           {accented, std::string(999, 'a')},
           {euro, "x\n" + std::string(996, 'b')},
           {"a\n\nb\n", "a\n\nb"},
           {"", ""},
       }) {
    EXPECT_EQ(card_preview(c.content), c.preview) << c.content.substr(0, 30);
  }
}

TEST_F(NativeLibraryTest, CardPreviewsSkipConcealedTrashedAndCapAt400) {
  insert({.id = "shown", .content = "one\ntwo"});
  insert({.id = "linked", .content = "https://example.com"});
  insert({.id = "secret", .content = "hunter2", .sensitive = 1});
  insert({.id = "trashed", .deleted_at = "2025-02-01T00:00:00.000Z"});
  exec(
      "INSERT INTO clip_ai_enrichment (clip_id, labels, model, updated_at, link_preview) "
      "VALUES ('linked', '[]', 'm', 'now', '{\"title\":\"Example\"}')");
  // Of the five ids, the concealed, the trashed and the unknown one are left out without an error,
  // so a caller must match the answers by id and not by position.
  auto previews = clip_card_previews(db(), {"shown", "linked", "secret", "trashed", "unknown"});
  ASSERT_TRUE(previews.ok()) << previews.message();
  std::map<std::string, std::string> by_id;
  for (const auto& p : *previews) by_id[p["id"].get<std::string>()] = p.dump();
  // Collected in a map because the order of the answers is not part of the check. The "link" key
  // appears just for the clip that has a link preview.
  EXPECT_EQ(by_id, (std::map<std::string, std::string>{
                       {"shown", R"({"id":"shown","preview":"one\ntwo"})"},
                       {"linked", R"({"id":"linked","preview":"https://example.com","link":{"title":"Example"}})"}}));

  insert_many(450);
  std::vector<std::string> many;
  for (int i = 0; i < 450; ++i) {
    char id[16];
    // The format must match the one in insert_many(), or the ids would name no clips and the cap
    // would not be reached.
    std::snprintf(id, sizeof id, "n-%03d", i);
    many.push_back(id);
  }
  auto capped = clip_card_previews(db(), many);
  ASSERT_TRUE(capped.ok()) << capped.message();
  // 450 existing clips are asked for and 400 answered, without an error for the rest.
  EXPECT_EQ(capped->size(), 400u);
  EXPECT_EQ(clip_card_previews(db(), {})->size(), 0u);
}

TEST_F(NativeLibraryTest, CardPreviewsAreReadByIdWhateverTheNumberOfIds) {
  // A screen of cards asks for dozens at once; with each id one more term, the list indexes on deleted_at
  // once looked cheaper to the planner than the ids, and every live clip was read (2.7 s at a million).
  for (const std::size_t count : {std::size_t{1}, std::size_t{80}, std::size_t{400}}) {
    SCOPED_TRACE(count);
    // The same id repeated is enough: EXPLAIN QUERY PLAN does not run the statement, and what
    // matters is the number of terms. 400 is the most that one call answers.
    auto statement = detail::card_previews_statement(std::vector<std::string>(count, "id"));
    auto plan = storage::select(worker_->reader(), nullptr, "EXPLAIN QUERY PLAN " + statement.sql, statement.params);
    ASSERT_TRUE(plan.ok()) << plan.message();
    // This is the name SQLite gives to the index it makes for a key constraint of the table; with
    // "(id=?)" it shows a lookup by id instead of a scan over the live clips.
    EXPECT_NE(Json(*plan).dump().find("sqlite_autoindex_clips_1 (id=?)"), std::string::npos) << Json(*plan).dump();
  }
}

TEST_F(NativeLibraryTest, ThumbnailAssetNamesOnlyBlobFiles) {
  const std::string hash(64, 'a');
  auto directory = blob_crypto::blob_directory();
  ASSERT_TRUE(directory.ok());
  fs::create_directories(*directory);
  // The content is never opened by this test. The file has to exist, as the "absent" case shows
  // with a well-formed hash and no file.
  std::ofstream(*directory / hash) << "sealed";
  // The rows cover a hash with its file, a relative path in place of a hash, a hash without a
  // file, and a reference that has no hash at all.
  exec(
      "INSERT INTO clip_thumbnails (clip_id, thumb_list, thumb_card) VALUES "
      "('good', $1, NULL), ('escape', '{\"hash\":\"../../../etc/passwd\"}', NULL), "
      "('absent', $2, NULL), ('ref', '{\"id\":\"x\",\"key\":\"y\"}', NULL)",
      {Json{{"hash", hash}}.dump(), Json{{"hash", std::string(64, 'b')}}.dump()});
  struct Case {
    const char* id;
    const char* size;
    std::optional<std::string> path;
  };
  // What cannot be resolved gives an empty path and no error: a size that is not stored, a value
  // that is not a plain hash, a missing file and a clip without a thumbnail row.
  for (const auto& c : std::vector<Case>{{"good", "list", (*directory / hash).string()},
                                         {"good", "card", std::nullopt},
                                         {"escape", "list", std::nullopt},
                                         {"absent", "list", std::nullopt},
                                         {"ref", "list", std::nullopt},
                                         {"none", "list", std::nullopt}}) {
    auto path = thumbnail_asset(db(), c.id, c.size);
    ASSERT_TRUE(path.ok()) << path.message();
    EXPECT_EQ(*path, c.path) << c.id << " " << c.size;
  }
}

TEST_F(NativeLibraryTest, MutateClipsUpdatesRowsAndCountsThem) {
  insert({.id = "a"});
  insert({.id = "b"});
  auto none = mutate_clips(db(), {MutationBatch::Kind::SetPinned, {}, "", true});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)["changed"], 0);
  // The id "zz" matches no row and is not counted, so three ids give 2 changes.
  auto pinned = mutate_clips(db(), {MutationBatch::Kind::SetPinned, {"a", "b", "zz"}, "", true});
  ASSERT_TRUE(pinned.ok()) << pinned.message();
  EXPECT_EQ((*pinned)["changed"], 2);
  LibraryQuery query;
  query.pinned = true;
  EXPECT_EQ(page(query)["items"].size(), 2u);
  // The third value is the deletion time that is stored; the last one is read for SetPinned and
  // has no part here.
  auto trashed = mutate_clips(db(), {MutationBatch::Kind::MoveToTrash, {"a"}, "2025-06-01T00:00:00.000Z", false});
  ASSERT_TRUE(trashed.ok());
  EXPECT_EQ(ids(page({})), std::vector<std::string>{"b"});
}

// The kept counters are compared with a fresh count over the clips after each kind of write, then
// damaged on purpose, repaired, and written to while the new count is pending.
TEST_F(NativeLibraryTest, KeptCountersEqualARecountAfterMixedWritesAndARepairFixesThem) {
  const auto boot_counts = [&] {
    auto boot = app_bootstrap(db(), "main");
    EXPECT_TRUE(boot.ok()) << boot.message();
    return boot.ok() ? (*boot)["counts"].dump() + (*boot)["collectionCounts"].dump() : std::string();
  };
  const auto recount = [&] {
    // The keys come in the same order as in the start-up bundle, so the two can be compared as
    // text. A sum over no rows is NULL, hence the coalesce to 0. Expiry is judged at the time of
    // the call, so the recount leaves out the same expired clips as the bundle.
    auto counts = storage::select(worker_->reader(), nullptr,
                                  "SELECT json_object('total', coalesce(sum(deleted_at IS NULL), 0), "
                                  "'pinned', coalesce(sum(pinned = 1 AND deleted_at IS NULL), 0), "
                                  "'concealed', coalesce(sum(sensitive = 1 AND deleted_at IS NULL), 0), "
                                  "'trash', coalesce(sum(deleted_at IS NOT NULL), 0)) AS counts FROM clips "
                                  "WHERE expires_at IS NULL OR expires_at > $1",
                                  {iso_in(0s)});
    auto collections = storage::select(
        worker_->reader(), nullptr,
        "SELECT coalesce(json_group_object(collection_id, n), '{}') AS counts FROM (SELECT cc.collection_id, "
        "count(*) AS n FROM clip_collections cc JOIN clips c ON c.id = cc.clip_id WHERE c.deleted_at IS NULL AND "
        "(c.expires_at IS NULL OR c.expires_at > $1) GROUP BY cc.collection_id ORDER BY cc.collection_id)",
        {iso_in(0s)});
    EXPECT_TRUE(counts.ok() && collections.ok());
    return (*counts)[0]["counts"].get<std::string>() + (*collections)[0]["counts"].get<std::string>();
  };

  const auto wait_for_fills = [&] {
    exec("UPDATE clips SET pinned = pinned WHERE 0");  // a request wakes the writer's fills
    // Polls for up to 500 times 10 ms, five seconds in all. The check after the loop then reports
    // fills that are still pending.
    for (int wait = 0;
         wait < 500 && !storage::select(worker_->reader(), nullptr, "SELECT 1 FROM library_fills", {})->empty();
         ++wait) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Json(*storage::select(worker_->reader(), nullptr, "SELECT count(*) AS n FROM library_fills", {})).dump(),
              R"([{"n":0}])");
  };
  // A new library has its (empty) counters counted once in the background, as an older one would.
  wait_for_fills();

  // Each step is one kind of write; after each, the kept counters must equal the recount.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"inserts",
       [&] {
         insert({.id = "a", .collection_ids = R"(["c1","c2"])"});
         // c1 is listed twice on purpose: the kept counter and the recount must treat the
         // repetition alike.
         insert({.id = "b", .pinned = 1, .collection_ids = R"(["c1","c1"])"});
         insert({.id = "c", .sensitive = 1});
         insert({.id = "gone", .deleted_at = "2025-02-01T00:00:00.000Z", .collection_ids = R"(["c1"])"});
         insert({.id = "old", .expires_at = iso_in(-60s), .collection_ids = R"(["c2"])"});
         insert({.id = "soon", .pinned = 1, .expires_at = iso_in(3600s), .collection_ids = R"(["c3"])"});
       }},
      {"pin and unpin", [&] { exec("UPDATE clips SET pinned = 1 - pinned WHERE id IN ('a', 'b')"); }},
      {"conceal", [&] { exec("UPDATE clips SET sensitive = 1 WHERE id = 'a'"); }},
      {"move between collections",
       [&] {
         // The list given to "b" lacks its closing bracket, so a value that is not JSON is among
         // the writes that the counters have to survive.
         exec(
             R"(UPDATE clips SET collection_ids = '["c2"' WHERE id = 'b'; UPDATE clips SET collection_ids = '["c2"]' WHERE id = 'a')");
       }},
      {"trash through the batch mutation",
       [&] {
         ASSERT_TRUE(mutate_clips(db(), {MutationBatch::Kind::MoveToTrash, {"b", "soon"}, "2025-06-01", false}).ok());
       }},
      {"restore",
       [&] {
         ASSERT_TRUE(mutate_clips(db(), {MutationBatch::Kind::Restore, {"gone"}, "", false}).ok());
       }},
      {"upsert of every column",
       [&] {
         // The clip "c" exists already, so the conflict branch runs: the clip stops being
         // concealed and takes on the collection c3 in one statement.
         exec(
             "INSERT INTO clips (id, type, content, preview, title, meta, collection_ids, created_at, updated_at, "
             "hash, fields_clock) VALUES ('c', 'text', 'x', 'x', 'x', '{}', '[\"c3\"]', 'now', 'now', 'h', '{}') "
             "ON CONFLICT(id) DO UPDATE SET sensitive = 0, collection_ids = excluded.collection_ids");
       }},
      {"purge", [&] { exec("DELETE FROM clips WHERE id IN ('gone', 'old')"); }},
  };
  // The steps build on each other and must keep their order: the restore makes "gone" a live clip
  // before the purge deletes it, and the upsert needs the "c" from the inserts. The name in the
  // message tells which write broke the counters.
  for (const auto& [name, write] : steps) {
    write();
    EXPECT_EQ(boot_counts(), recount()) << "after " << name;
  }

  // Nothing to repair while they agree; a corrupted counter is found and set right.
  auto untouched = repair_counts(db(), *worker_);
  ASSERT_TRUE(untouched.ok()) << untouched.message();
  EXPECT_FALSE(*untouched);
  const std::string right = boot_counts();
  exec("UPDATE clip_counts SET live = live + 40, trash = 0");
  exec("UPDATE collection_counts SET live = 9 WHERE collection_id = 'c2'");
  EXPECT_NE(boot_counts(), right);
  // The repair has them counted again in the background; until that is done the reads say they are
  // counting (zeros, no collection counts, no total), writes go on, and no check runs.
  storage::testing::hold_background_fills(true);
  // The fills are already held at this point; otherwise the background count could finish before
  // the checks below see the counting state. True means that a difference was found.
  auto repaired = repair_counts(db(), *worker_);
  ASSERT_TRUE(repaired.ok()) << repaired.message();
  EXPECT_TRUE(*repaired);
  // The state counts as reached when the reads succeed, the flag is set, the total is empty
  // instead of 0, and the counts are zeros.
  const auto counting = [&] {
    auto boot = app_bootstrap(db(), "main");
    auto total = library_total_count(db());
    EXPECT_TRUE(boot.ok() && total.ok());
    return boot.ok() && total.ok() && (*boot)["counting"] == true && !total->has_value() &&
           (*boot)["counts"].dump() == R"({"total":0,"pinned":0,"concealed":0,"trash":0})" &&
           (*boot)["collectionCounts"].empty();
  };
  EXPECT_TRUE(counting());
  const std::vector<std::pair<const char*, std::function<void()>>> meanwhile_steps = {
      {"insert", [&] { insert({.id = "d", .pinned = 1, .collection_ids = R"(["c1","c4"])"}); }},
      {"pin and unpin", [&] { exec("UPDATE clips SET pinned = 1 - pinned WHERE id IN ('a', 'b')"); }},
      {"trash",
       [&] {
         ASSERT_TRUE(mutate_clips(db(), {MutationBatch::Kind::MoveToTrash, {"a"}, "2025-06-01", false}).ok());
       }},
      {"purge", [&] { exec("DELETE FROM clips WHERE id = 'c'"); }},
  };
  // Writes during the count must neither fail nor bring half-made numbers into view; the recount
  // at the end shows that none of them was lost.
  for (const auto& [name, write] : meanwhile_steps) {
    write();
    EXPECT_TRUE(counting()) << "while counting, after " << name;
  }
  auto meanwhile = repair_counts(db(), *worker_);
  ASSERT_TRUE(meanwhile.ok()) << meanwhile.message();
  // False here does not mean that the counters are right, just that nothing was repaired.
  EXPECT_FALSE(*meanwhile);
  storage::testing::hold_background_fills(false);
  // A real change made after the hold is lifted, so the finished counters must include it whether
  // the count runs before or after the write.
  exec("UPDATE clips SET pinned = 1 WHERE id = 'b'");
  wait_for_fills();
  EXPECT_EQ(boot_counts(), recount());
  auto boot = app_bootstrap(db(), "main");
  ASSERT_TRUE(boot.ok());
  EXPECT_EQ((*boot)["counting"], false);
  EXPECT_EQ(*library_total_count(db()), (*boot)["counts"]["total"].get<std::uint64_t>());
  auto after = repair_counts(db(), *worker_);
  ASSERT_TRUE(after.ok()) << after.message();
  EXPECT_FALSE(*after);

  // The count of embedded clips is checked and set right the same way.
  exec("INSERT INTO clip_vector_rows (vector_rowid, clip_id) SELECT rowid, id FROM clips");
  // The kept number and the recount are read in one statement, so no write can fall between them.
  // Concealed and trashed clips are left out of the recount.
  const auto embedded = [&] {
    return Json(*storage::select(worker_->reader(), nullptr,
                                 "SELECT (SELECT indexed FROM clip_vector_counts) AS kept, (SELECT count(*) FROM "
                                 "clips c JOIN clip_vector_rows m ON m.clip_id = c.id WHERE c.deleted_at IS NULL AND "
                                 "c.sensitive = 0) AS recount",
                                 {}))
        .dump();
  };
  const std::string agreeing = embedded();
  // This makes the text saved above a valid baseline: the repair finds no difference, so the kept
  // number equals the recount.
  EXPECT_EQ(*repair_counts(db(), *worker_), false);
  exec("UPDATE clip_vector_counts SET indexed = indexed + 5");
  EXPECT_NE(embedded(), agreeing);
  auto vectors_repaired = repair_counts(db(), *worker_);
  ASSERT_TRUE(vectors_repaired.ok()) << vectors_repaired.message();
  EXPECT_TRUE(*vectors_repaired);
  wait_for_fills();
  EXPECT_EQ(embedded(), agreeing);
  EXPECT_EQ(*repair_counts(db(), *worker_), false);
}

// ---- The commands, as a window calls them. ----

class NativeLibraryCommandsTest : public ::testing::Test {
 protected:
  // The commands are registered on the harness's table with the same database that is then opened,
  // so calls made through the harness reach it.
  NativeLibraryCommandsTest() {
    storage::register_vector_extension();
    native_library::register_commands(harness_.table, harness_.state.database);
    storage::queue_open(harness_.state.database, &harness_.app);
  }
  // An error gets a prefix and a missing command a fixed text, so a test can compare any outcome
  // as one string and cannot mistake an error for a reply.
  std::string text(const std::string& command, Json args) {
    auto answer = harness_.call(command, std::move(args));
    if (!answer) return "unknown command";
    return answer->is_error() ? "error: " + answer->error() : answer->text();
  }
  // Declared before the harness so that the directory and the secrets exist when it is built and
  // are destroyed after it.
  storage::test::TempHome home_;
  storage::test::FakeSecrets secrets_;
  vondo::testing::CommandHarness harness_;
};

TEST_F(NativeLibraryCommandsTest, RepliesAndArgumentErrors) {
  EXPECT_EQ(text("library_page", {{"query", Json::object()}}),
            R"({"items":[],"nextCursor":null,"hasMore":false,"revision":0})");
  EXPECT_EQ(text("library_total_count", Json::object()), "0");
  EXPECT_EQ(text("clip_detail", {{"id", "x"}}), "null");
  // No search consumes the mark between the two calls, so the second finds it standing and answers
  // false.
  EXPECT_EQ(text("cancel_search", {{"requestId", "renderer-1"}}), "true");
  EXPECT_EQ(text("cancel_search", {{"requestId", "renderer-1"}}), "false");
  // An empty batch is a valid request, and the revision stays at 0 because nothing was written.
  EXPECT_EQ(text("mutate_clips", {{"batch", {{"kind", "restore"}, {"ids", Json::array()}}}}),
            R"({"changed":0,"revision":0})");
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // The cases are a wrong type, a missing field inside an argument, a missing argument, an
  // optional argument of the wrong type and an unknown kind. The comparison takes in the full
  // wording, so a change to it shows up here.
  for (const auto& c : std::vector<Case>{
           {"library_page",
            {{"query", {{"limit", "x"}}}},
            "invalid args `query` for command `library_page`: invalid type: string \"x\", expected u32"},
           {"library_page",
            {{"query", {{"cursor", {{"id", "a"}}}}}},
            "invalid args `query` for command `library_page`: missing field `copiedAt`"},
           {"library_page", Json::object(),
            "invalid args `query` for command `library_page`: command library_page missing required key query"},
           {"library_search",
            {{"query", {{"text", "a"}}}},
            "invalid args `query` for command `library_search`: missing field `requestId`"},
           {"clip_detail",
            {{"id", "x"}, {"heldChars", "many"}},
            "invalid args `heldChars` for command `clip_detail`: invalid type: string \"many\", expected u64"},
           {"mutate_clips",
            {{"batch", {{"kind", "purge"}, {"ids", Json::array()}}}},
            "invalid args `batch` for command `mutate_clips`: unknown variant `purge`, expected one of "
            "`moveToTrash`, `restore`, `setPinned`"},
       }) {
    EXPECT_EQ(text(c.command, c.args), std::string("error: ") + c.error);
  }
  // The page's revision is never older than the rows it shows.
  ASSERT_TRUE(storage::execute(harness_.state.database.sender(), nullptr,
                               "INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, "
                               "hash, fields_clock) VALUES ('a', 'text', 'c', 'p', 't', '{}', 'x', 'u', 'h', '{}')",
                               {})
                  .ok());
  // The row's creation time is just "x", which the list accepts: the time is treated as text and
  // not parsed.
  auto page = harness_.call("library_page", {{"query", Json::object()}});
  ASSERT_TRUE(page && !page->is_error());
  EXPECT_EQ(page->json()["items"].size(), 1u);
  // At least 1 and not exactly 1, since one write has been made here and background work may raise
  // the number further.
  EXPECT_GE(page->json()["revision"].get<std::uint64_t>(), 1u);
}

}  // namespace
}  // namespace vondo::native_library
