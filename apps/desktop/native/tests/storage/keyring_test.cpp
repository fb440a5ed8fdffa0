// The secret store against the real Secret Service of the test session (scripts/desktop-session starts
// an unlocked keyring on a private bus), and a first start's key as another keyring client sees it.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>

#include "storage.hpp"
#include "storage/open.hpp"
#include "storage/secret_store.hpp"
#include "storage_fixture.hpp"

namespace vondo::storage {
namespace {

using test::TempHome;
namespace fs = std::filesystem;

/** The keyring itself, for the life of the object, whatever an earlier test put in its place. */
class RealKeyring : public ::testing::Test {
 protected:
  // Keeps the backend that was in place, so that TearDown can restore it, and empties the keyring
  // so that the test begins without items.
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the keyring of scripts/desktop-session";
    previous_ = use_secret_backend(keyring_backend());
    clear();
  }
  void TearDown() override {
    // Null after a skip, when no backend was replaced and the keyring must not be touched.
    // Otherwise clear() comes before the restore, since it works on whichever backend is in place.
    if (!previous_) return;
    clear();
    use_secret_backend(previous_);
  }
  // Removes what secure_store_list() reports. A failed ASSERT returns from this helper only, not
  // from its caller.
  void clear() {
    auto names = secure_store_list();
    ASSERT_TRUE(names.ok()) << names.message();
    for (const auto& name : *names) ASSERT_TRUE(secure_store_delete(name).ok());
  }

  std::shared_ptr<SecretBackend> previous_;
};

// Reads to the end and trims nothing, so comparisons such as the one with "next" also show that no
// newline was added. The exit status is ignored; a command that prints nothing gives an empty
// string.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

/** Replaces the text of the item through libsecret's item call (Item.SetSecret), as a keyring editor does. */
bool set_secret_elsewhere(const std::string& name, const std::string& text) {
  // The same service and account pair that the secret-tool commands use. The table has no free
  // functions and only borrows its strings, so name has to outlive it.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("vondo"));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(name.c_str()));
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  // No schema is given, so the attributes alone decide the match.
  GList* items = service
                     ? secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_NONE, nullptr, nullptr)
                     : nullptr;
  bool set = false;
  if (items) {
    SecretValue* value = secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain");
    // Changes the secret of the existing item, unlike secret-tool store, which goes through the
    // service to create or replace one; the store has to notice either kind of change. The result
    // stays false if the service, the item or this call fails.
    set = secret_item_set_secret_sync(SECRET_ITEM(items->data), value, nullptr, nullptr);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  if (service) g_object_unref(service);
  g_hash_table_unref(attributes);
  return set;
}

// One test: the session has one keyring, and suites run in parallel processes.
TEST_F(RealKeyring, ItemsFirstStartKeyAndFactoryReset) {
  {
    SCOPED_TRACE("items");
    EXPECT_FALSE(secure_store_read("vondo.identity")->has_value());  // never written: absent, not an error
    EXPECT_TRUE(secure_store_delete("vondo.identity").ok());         // absent: counts as removed
    ASSERT_TRUE(secure_store_write("vondo.retiredGroupKeys.12", "first").ok());
    ASSERT_TRUE(secure_store_write("vondo.retiredGroupKeys.12", "second").ok());
    EXPECT_EQ(secure_store_read("vondo.retiredGroupKeys.12")->value_or(""), "second");
    // The second write replaced the first instead of adding an item beside it.
    EXPECT_EQ(*secure_store_list(), std::vector<std::string>{"vondo.retiredGroupKeys.12"});
    ASSERT_TRUE(secure_store_delete("vondo.retiredGroupKeys.12").ok());
    EXPECT_FALSE(secure_store_read("vondo.retiredGroupKeys.12")->has_value());
  }
  {
    SCOPED_TRACE("every item in one pass");
    ASSERT_TRUE(secure_store_write("vondo.identity", "{\"id\":1}").ok());
    ASSERT_TRUE(secure_store_write("vondo.groupKey", "group").ok());
    // Asked of the backend directly, so the answer does not come from anything the store functions
    // hold. The map sorts by name, which puts groupKey before identity.
    auto all = keyring_backend()->read_all();
    ASSERT_TRUE(all.ok()) << all.message();
    EXPECT_EQ(*all,
              (std::map<std::string, std::string>{{"vondo.groupKey", "group"}, {"vondo.identity", "{\"id\":1}"}}));
    // What was fetched ahead must not outlive a write: after "group" is read, "next" has to reach
    // both the keyring, as seen by a separate process, and the following read.
    secure_store_prefetch(std::chrono::seconds(60));
    EXPECT_EQ(secure_store_read("vondo.groupKey")->value_or(""), "group");
    ASSERT_TRUE(secure_store_write("vondo.groupKey", "next").ok());
    EXPECT_EQ(command_output("secret-tool lookup service vondo account vondo.groupKey"), "next");
    EXPECT_EQ(secure_store_read("vondo.groupKey")->value_or(""), "next");
    clear();
  }
  {
    SCOPED_TRACE("another client's changes");
    // Each outside change follows a read of ours, so a value remembered from that read would be
    // out of date. Replacing, editing in place, removing and creating again are tried in turn.
    ASSERT_TRUE(secure_store_write("vondo.groupKey", "ours").ok());
    EXPECT_EQ(secure_store_read("vondo.groupKey")->value_or(""), "ours");
    EXPECT_EQ(secure_store_read("vondo.groupKey")->value_or(""), "ours");  // kept
    // printf writes no newline, so the secret is exactly "theirs". The label differs, but the
    // attributes match, so it is the same item to both clients.
    ASSERT_EQ(std::system("printf theirs | secret-tool store --label=other service vondo account vondo.groupKey"), 0);
    EXPECT_EQ(secure_store_read("vondo.groupKey")->value_or(""), "theirs");
    ASSERT_TRUE(set_secret_elsewhere("vondo.groupKey", "edited"));
    EXPECT_EQ(secure_store_read("vondo.groupKey")->value_or(""), "edited");
    ASSERT_EQ(std::system("secret-tool clear service vondo account vondo.groupKey"), 0);
    EXPECT_FALSE(secure_store_read("vondo.groupKey")->has_value());
    ASSERT_EQ(std::system("printf again | secret-tool store --label=other service vondo account vondo.groupKey"), 0);
    EXPECT_EQ(secure_store_read("vondo.groupKey")->value_or(""), "again");
    EXPECT_FALSE(secure_store_read("vondo.retiredGroupKeys.0")->has_value());
    EXPECT_FALSE(secure_store_read("vondo.retiredGroupKeys.0")->has_value());  // kept as absent
    // The two reads before this found nothing, and that remembered absence must give way once
    // another client creates the item.
    ASSERT_EQ(
        std::system("printf '[]' | secret-tool store --label=other service vondo account vondo.retiredGroupKeys.0"), 0);
    EXPECT_EQ(secure_store_read("vondo.retiredGroupKeys.0")->value_or(""), "[]");
    clear();
  }
  {
    SCOPED_TRACE("first start");
    TempHome home;
    {
      // The inner scope ends the worker before the database file is inspected from outside.
      DatabaseWorker worker;
      ASSERT_TRUE(open(worker.sender(), nullptr).ok());
      ASSERT_TRUE(execute(worker.sender(), nullptr, "INSERT INTO kv VALUES ('settings', '{}')", {}).ok());
    }
    EXPECT_FALSE(test::begins_as_plain_sqlite(home.database()));

    std::string key = command_output("secret-tool lookup service vondo account vondo.databaseKey");
    // 64 hexadecimal digits of 4 bits each make a key of 256 bits.
    ASSERT_EQ(key.size(), 64u) << key;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(command_output("secret-tool lookup service vondo account vondo.databaseKey.initialized"), "1");

    EXPECT_EQ(test::query_text(home.database(), "SELECT count(*) FROM kv", key), "1");
    // rfind from position 0 finds the text only at the very start, so the result 0 means the
    // answer begins with this error, whatever follows it. Without the key the file must not read
    // as a database.
    EXPECT_EQ(test::query_text(home.database(), "SELECT count(*) FROM kv").rfind("error: file is not a database", 0),
              0u);
  }
  {
    SCOPED_TRACE("factory reset");
    TempHome home;
    DatabaseWorker worker;
    ASSERT_TRUE(open(worker.sender(), nullptr).ok());
    // Numbers 0 and 1 do not exist, so a reset that counted upwards until the first missing item
    // would leave this one behind.
    ASSERT_TRUE(secure_store_write("vondo.retiredGroupKeys.2", "[]").ok());  // after a gap
    // An item another client stored under the service.
    ASSERT_EQ(std::system("printf x | secret-tool store --label=other service vondo account vondo.fromElsewhere"), 0);
    // The worker is still running with the library open when it is handed over for the reset.
    ASSERT_TRUE(factory_reset_blocking(worker).ok());
    EXPECT_TRUE(secure_store_list()->empty());
    // Error output is included, so a failing search cannot pass for an empty keyring. It asks for
    // the service alone and so would also show the item stored from elsewhere.
    EXPECT_EQ(command_output("secret-tool search --all service vondo 2>&1"), "");
    EXPECT_FALSE(fs::exists(home.vondo()));
  }
}

}  // namespace
}  // namespace vondo::storage
