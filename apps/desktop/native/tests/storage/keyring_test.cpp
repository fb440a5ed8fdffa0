// The secret store against the real Secret Service of the test session (scripts/desktop-session starts
// an unlocked keyring on a private bus), and a first start's key as another keyring client sees it.
#include <gtest/gtest.h>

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
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the keyring of scripts/desktop-session";
    previous_ = use_secret_backend(keyring_backend());
    clear();
  }
  void TearDown() override {
    if (!previous_) return;
    clear();
    use_secret_backend(previous_);
  }
  void clear() {
    auto names = secure_store_list();
    ASSERT_TRUE(names.ok()) << names.message();
    for (const auto& name : *names) ASSERT_TRUE(secure_store_delete(name).ok());
  }

  std::shared_ptr<SecretBackend> previous_;
};

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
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
    EXPECT_EQ(*secure_store_list(), std::vector<std::string>{"vondo.retiredGroupKeys.12"});
    ASSERT_TRUE(secure_store_delete("vondo.retiredGroupKeys.12").ok());
    EXPECT_FALSE(secure_store_read("vondo.retiredGroupKeys.12")->has_value());
  }
  {
    SCOPED_TRACE("every item in one pass");
    ASSERT_TRUE(secure_store_write("vondo.identity", "{\"id\":1}").ok());
    ASSERT_TRUE(secure_store_write("vondo.groupKey", "group").ok());
    auto all = keyring_backend()->read_all();
    ASSERT_TRUE(all.ok()) << all.message();
    EXPECT_EQ(*all,
              (std::map<std::string, std::string>{{"vondo.groupKey", "group"}, {"vondo.identity", "{\"id\":1}"}}));
    secure_store_prefetch(std::chrono::seconds(60));
    EXPECT_EQ(secure_store_read("vondo.groupKey")->value_or(""), "group");
    ASSERT_TRUE(secure_store_write("vondo.groupKey", "next").ok());
    EXPECT_EQ(command_output("secret-tool lookup service vondo account vondo.groupKey"), "next");
    EXPECT_EQ(secure_store_read("vondo.groupKey")->value_or(""), "next");
    clear();
  }
  {
    SCOPED_TRACE("first start");
    TempHome home;
    {
      DatabaseWorker worker;
      ASSERT_TRUE(open(worker.sender(), nullptr).ok());
      ASSERT_TRUE(execute(worker.sender(), nullptr, "INSERT INTO kv VALUES ('settings', '{}')", {}).ok());
    }
    EXPECT_FALSE(test::begins_as_plain_sqlite(home.database()));

    std::string key = command_output("secret-tool lookup service vondo account vondo.databaseKey");
    ASSERT_EQ(key.size(), 64u) << key;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(command_output("secret-tool lookup service vondo account vondo.databaseKey.initialized"), "1");

    EXPECT_EQ(test::query_text(home.database(), "SELECT count(*) FROM kv", key), "1");
    EXPECT_EQ(test::query_text(home.database(), "SELECT count(*) FROM kv").rfind("error: file is not a database", 0),
              0u);
  }
  {
    SCOPED_TRACE("factory reset");
    TempHome home;
    DatabaseWorker worker;
    ASSERT_TRUE(open(worker.sender(), nullptr).ok());
    ASSERT_TRUE(secure_store_write("vondo.retiredGroupKeys.2", "[]").ok());  // after a gap
    // An item another client stored under the service.
    ASSERT_EQ(std::system("printf x | secret-tool store --label=other service vondo account vondo.fromElsewhere"), 0);
    ASSERT_TRUE(factory_reset_blocking(worker).ok());
    EXPECT_TRUE(secure_store_list()->empty());
    EXPECT_EQ(command_output("secret-tool search --all service vondo 2>&1"), "");
    EXPECT_FALSE(fs::exists(home.vondo()));
  }
}

}  // namespace
}  // namespace vondo::storage
