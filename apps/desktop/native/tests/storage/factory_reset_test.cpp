// The factory reset: what it removes, what it leaves when the writer is busy, and that nothing reopens
// the database while it runs.
#include <gtest/gtest.h>

#include <future>

#include "storage.hpp"
#include "storage/open.hpp"
#include "storage_fixture.hpp"

namespace vondo::storage {
namespace {

using namespace std::chrono_literals;
using test::FakeSecrets;
using test::TempHome;
namespace fs = std::filesystem;

/** The in-memory store, whose first removal waits until the test lets it go. */
class PausingSecrets : public MemorySecrets {
 public:
  Status remove(const std::string& name) override {
    if (!paused_) {
      paused_ = true;
      reached_.set_value();
      go_on_.get_future().wait();
    }
    return MemorySecrets::remove(name);
  }
  std::future<void> reached() { return reached_.get_future(); }
  void go_on() { go_on_.set_value(); }

 private:
  bool paused_ = false;
  std::promise<void> reached_, go_on_;
};

void fill_keyring(MemorySecrets& secrets) {
  for (const char* item : {"vondo.identity", "vondo.groupKey", "vondo.retiredGroupKeys", "vondo.retiredGroupKeys.1",
                           "vondo.retiredGroupKeys.3", "vondo.groupKeyTransition", "vondo.keys.initialized",
                           "keys.group", "vondo.googleDrive.tokens", "vondo.somethingOlder"}) {
    secrets.items[item] = "x";
  }
}

TEST(FactoryResetTest, RemovesTheLibraryTheLegacyFilesAndEveryItem) {
  TempHome home;
  FakeSecrets secrets;
  DatabaseWorker worker;
  ASSERT_TRUE(execute(worker.sender(), nullptr, "INSERT INTO kv VALUES ('settings', '{}')", {}).ok());
  ASSERT_TRUE(select(worker.reader(), nullptr, "SELECT * FROM kv", {}).ok());  // the reader is open too
  fs::create_directories(home.vondo() / "blobs");
  std::ofstream(home.vondo() / "blobs" / "abc") << "sealed";
  fs::create_directories(home.config());
  for (const char* legacy : {"vondo.db", "vondo.db-wal"}) std::ofstream(home.config() / legacy) << "old";
  fill_keyring(*secrets);  // with a gap in the numbered items and an item no list names

  auto reset = factory_reset_blocking(worker);
  ASSERT_TRUE(reset.ok()) << reset.message();
  EXPECT_FALSE(fs::exists(home.vondo()));
  EXPECT_FALSE(fs::exists(home.config() / "vondo.db"));
  EXPECT_FALSE(fs::exists(home.config() / "vondo.db-wal"));
  EXPECT_TRUE(secrets->items.empty());

  // Afterwards reads are refused until the writer opens again, as on a first start.
  EXPECT_EQ(select(worker.reader(), nullptr, "SELECT 1 AS n", {}).message(), kDatabaseClosed);
  ASSERT_TRUE(open(worker.sender(), nullptr).ok());
  EXPECT_EQ(Json(*select(worker.reader(), nullptr, "SELECT count(*) AS n FROM kv", {})).dump(), R"([{"n":0}])");
  EXPECT_EQ(secrets->items.count(kKeyItem), 1u);
}

TEST(FactoryResetTest, MissingHomeAndNothingOpenedStillSucceed) {
  TempHome home;
  FakeSecrets secrets;
  DatabaseWorker worker;
  ASSERT_TRUE(factory_reset_blocking(worker).ok());
  EXPECT_EQ(*revision(worker.sender()), 1u);  // the close counts
}

TEST(FactoryResetTest, NoRequestReopensTheDatabaseWhileItRuns) {
  TempHome home;
  auto pausing = std::make_shared<PausingSecrets>();
  FakeSecrets secrets(pausing);
  DatabaseWorker worker;
  ASSERT_TRUE(execute(worker.sender(), nullptr, "INSERT INTO kv VALUES ('settings', '{}')", {}).ok());
  auto reached = pausing->reached();
  auto reset = std::async(std::launch::async, [&] { return factory_reset_blocking(worker); });
  reached.wait();  // both threads closed, ~/.vondo removed, keyring items going

  // Asked on another thread: a request that tried to open would wait for the keyring the reset holds.
  auto late = std::async(std::launch::async, [&] {
    return std::vector<std::string>{
        execute(worker.sender(), nullptr, "INSERT INTO kv VALUES ('late', '{}')", {}).message(),
        open(worker.sender(), nullptr).message(), select(worker.reader(), nullptr, "SELECT 1", {}).message()};
  });
  const bool answered = late.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "a request during the reset waited on it";
  if (answered) {
    EXPECT_EQ(late.get(), std::vector<std::string>(3, kDatabaseClosed));
  }
  EXPECT_FALSE(fs::exists(home.vondo()));

  pausing->go_on();
  ASSERT_TRUE(reset.get().ok());
  EXPECT_FALSE(fs::exists(home.vondo()));
  EXPECT_TRUE(pausing->items.empty());  // no key was made in the meantime
}

TEST(FactoryResetTest, BusyWriterMeansNothingIsRemoved) {
  TempHome home;
  FakeSecrets secrets;
  test::BlockingFunction hold;  // before the first connection opens, so the writer's has test_wait()
  DatabaseWorker worker;
  ASSERT_TRUE(execute(worker.sender(), nullptr, "CREATE TABLE t (x)", {}).ok());
  fill_keyring(*secrets);
  const auto items = secrets->items;
  auto batch = std::async(std::launch::async, [&] {
    return execute_batch(worker.sender(), nullptr, {{"INSERT INTO t SELECT test_wait()", {}}});
  });
  ASSERT_TRUE(hold.wait_entered());

  auto reset = factory_reset_blocking(worker, 300ms);
  EXPECT_EQ(reset.message(), "Vondo's database is busy. Nothing was removed. Try the reset again in a moment.");
  EXPECT_TRUE(fs::exists(home.database()));
  EXPECT_EQ(secrets->items, items);

  hold.release();
  ASSERT_TRUE(batch.get().ok());
  // The close the reset queued runs after the batch; the next write opens the database again.
  ASSERT_TRUE(execute(worker.sender(), nullptr, "INSERT INTO t VALUES (2)", {}).ok());
  EXPECT_EQ(Json(*select(worker.reader(), nullptr, "SELECT count(*) AS n FROM t", {})).dump(), R"([{"n":2}])");
}

TEST(FactoryResetTest, KeyringFailureStopsTheReset) {
  TempHome home;
  FakeSecrets secrets;
  DatabaseWorker worker;
  ASSERT_TRUE(open(worker.sender(), nullptr).ok());
  secrets->failure = "Cannot create an item in a locked collection";
  EXPECT_EQ(factory_reset_blocking(worker).message(), "Cannot create an item in a locked collection");
  EXPECT_FALSE(fs::exists(home.vondo()));  // the files before it are gone
}

TEST(SecretStoreTest, WindowsReachOnlyTheirOwnItems) {
  struct Case {
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {"vondo.identity", true},
      {"vondo.groupKey", true},
      {"vondo.groupKeyTransition", true},
      {"vondo.keys.initialized", true},
      {"vondo.retiredGroupKeys", true},
      {"vondo.retiredGroupKeys.12", true},
      {"vondo.googleDrive.tokens", true},
      {"vondo.databaseKey", false},
      {"vondo.databaseKey.initialized", false},
      {"vondo.retiredGroupKeys.", false},
      {"vondo.retiredGroupKeys.1a", false},
      {"vondo.retiredGroupKeysX", false},
      {"keys.group", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_window_secret(c.name), c.allowed) << c.name;
}

TEST(SecretStoreTest, EachWindowReadsOnlyTheItemsItsPageUses) {
  struct Case {
    const char* name;
    bool main, strip;  // the toast reads none
  };
  const Case cases[] = {
      {"vondo.groupKey", true, true},
      {"vondo.keys.initialized", true, true},
      {"vondo.groupKeyTransition", true, true},
      {"vondo.retiredGroupKeys", true, true},
      {"vondo.retiredGroupKeys.3", true, true},
      {"vondo.identity", true, false},
      {"vondo.googleDrive.tokens", true, false},
      {"vondo.databaseKey", false, false},
      {"vondo.retiredGroupKeys.x", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_may_read_secret("main", c.name), c.main);
    EXPECT_EQ(window_may_read_secret("strip", c.name), c.strip);
    EXPECT_FALSE(window_may_read_secret("toast", c.name));
    EXPECT_FALSE(window_may_read_secret("", c.name));
  }
}

}  // namespace
}  // namespace vondo::storage
