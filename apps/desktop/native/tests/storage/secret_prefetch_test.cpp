// The secret store's start-up copy: the reads it answers, and what ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "storage.hpp"
#include "storage/secret_store.hpp"

namespace vondo::storage {
namespace {

using namespace std::chrono_literals;

/** The map in memory, counting the reads that reach it. */
class CountingSecrets : public MemorySecrets {
 public:
  Result<std::optional<std::string>> read(const std::string& name) override {
    ++reads;
    return MemorySecrets::read(name);
  }
  int reads = 0;
};

class SecretPrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets_ = std::make_shared<CountingSecrets>();
    secrets_->items = {{"vondo.identity", "id"}, {"vondo.groupKey", "group"}, {"vondo.databaseKey", "db"}};
    previous_ = use_secret_backend(secrets_);
  }
  void TearDown() override { use_secret_backend(previous_); }

  /** The item's text, "absent", or the error text. */
  static std::string read(const std::string& name) {
    auto text = secure_store_read(name);
    if (!text.ok()) return "error: " + text.message();
    return text->value_or("absent");
  }

  std::shared_ptr<CountingSecrets> secrets_;
  std::shared_ptr<SecretBackend> previous_;
};

TEST_F(SecretPrefetchTest, ReadsComeFromTheCopyUntilAWriteOrRemoval) {
  secure_store_prefetch(60s);
  const int after_prefetch = secrets_->reads;
  EXPECT_EQ(read("vondo.identity"), "id");
  EXPECT_EQ(read("vondo.databaseKey"), "db");
  EXPECT_EQ(read("vondo.retiredGroupKeys.0"), "absent");
  EXPECT_EQ(read("vondo.identity"), "id");  // as often as asked
  EXPECT_EQ(secrets_->reads, after_prefetch);

  // Changed behind the copy's back: only a write through the store would drop it.
  secrets_->items["vondo.groupKey"] = "changed";
  EXPECT_EQ(read("vondo.groupKey"), "group");

  ASSERT_TRUE(secure_store_write("vondo.retiredGroupKeys.0", "[]").ok());
  EXPECT_EQ(read("vondo.retiredGroupKeys.0"), "[]");
  EXPECT_EQ(read("vondo.groupKey"), "changed");
  EXPECT_GT(secrets_->reads, after_prefetch);

  secure_store_prefetch(60s);
  ASSERT_TRUE(secure_store_delete("vondo.identity").ok());
  EXPECT_EQ(read("vondo.identity"), "absent");
}

TEST_F(SecretPrefetchTest, AnEndedCopyOrAFailedPrefetchLeavesTheReadsToTheKeyring) {
  secure_store_prefetch(0ms);
  secrets_->items["vondo.identity"] = "new";
  EXPECT_EQ(read("vondo.identity"), "new");

  secrets_->failure = "The name org.freedesktop.secrets was not provided by any .service files";
  secure_store_prefetch(60s);
  EXPECT_EQ(read("vondo.identity"), "error: The name org.freedesktop.secrets was not provided by any .service files");
  secrets_->failure.reset();
  EXPECT_EQ(read("vondo.identity"), "new");

  // A copy made from one backend never answers for the next.
  secure_store_prefetch(60s);
  auto other = std::make_shared<MemorySecrets>();
  auto mine = use_secret_backend(other);
  EXPECT_EQ(read("vondo.identity"), "absent");
  use_secret_backend(mine);
}

}  // namespace
}  // namespace vondo::storage
