// A library whose home is a small file system that fills up: a tmpfs mounted in a mount namespace of
// this test's own, so the mount ends with the process however the test ends. Writes fail as a storage
// failure that names the full disk, in the answer and in the diagnostic log; a failed blob write leaves
// no part file; nothing already stored is lost, and writes work again once there is room.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "blob_crypto.hpp"
#include "diagnostics.hpp"
#include "storage.hpp"
#include "storage_fixture.hpp"

namespace vondo::storage {
namespace {

namespace fs = std::filesystem;

/** A tmpfs of `size` over the directory, in a mount namespace of this process's own. */
class SmallFileSystem {
 public:
  /** Why it could not be mounted; empty when mounted. */
  std::string mount(const fs::path& dir, const char* size) {
    // Only this thread and the threads it starts from now on see the mount: the test does every write
    // on them (the database worker is made afterwards).
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private mounts: ") + std::strerror(errno);
    }
    fs::create_directories(dir);
    const std::string options = std::string("size=") + size + ",mode=0700";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return std::string("mount -t tmpfs: ") + std::strerror(errno);
    }
    dir_ = dir;
    return {};
  }
  SmallFileSystem() = default;
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() {
    if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }

 private:
  fs::path dir_;
};

/** Writes to the file until the file system has no room left. */
void fill(const fs::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  const std::vector<char> chunk(64 * 1024, 'f');
  while (std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size() && std::fflush(out) == 0) {
  }
  std::fclose(out);
}

// The storage lines of the writes this test makes: a new library's background fills and the writer's upkeep
// after writes report their own end (or their own full disk) at a time of their own.
std::vector<std::string> storage_log_lines() {
  std::vector<std::string> found;
  for (auto& line : diagnostics::diagnostic_log_lines()) {
    if (!line.starts_with("[vondo:storage ")) continue;
    std::string text = line.substr(line.find("] ") + 2);
    if (!text.starts_with("background ")) found.push_back(std::move(text));
  }
  return found;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(FullDiskTest, WritesFailAsAFullDiskAndLoseNothing) {
  test::TempHome home;
  test::FakeSecrets secrets;
  SmallFileSystem small;
  if (auto refused = small.mount(home.vondo(), "4m"); !refused.empty()) {
    GTEST_SKIP() << "a small file system for the library could not be mounted: " << refused;
  }
  register_vector_extension();
  DatabaseWorker worker;
  ASSERT_TRUE(
      execute(worker.sender(), nullptr, "INSERT INTO kv (key, value) VALUES ('before', 'the disk filled')", {}).ok());
  const blob_crypto::Bytes blob(256 * 1024, 0x5a);
  auto blob_path = blob_crypto::vondo_blob_path(blob_crypto::blob_id(blob));
  ASSERT_TRUE(blob_path.ok()) << blob_path.message();

  fill(home.vondo() / "filler");
  const std::string insert = "INSERT INTO kv (key, value) VALUES ('large', hex(randomblob(1048576)))";
  auto full = execute(worker.sender(), nullptr, insert, {});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.message(), "storage failure: disk full (database or disk is full)");
  auto blob_full = blob_crypto::write_blob(*blob_path, blob, false);
  ASSERT_FALSE(blob_full.ok());
  EXPECT_EQ(blob_full.message(),
            "storage failure: disk full (Unable to write blob: No space left on device (os error 28))");
  EXPECT_EQ(names_in(blob_path->parent_path()), std::vector<std::string>{}) << "the failed write left its part file";
  EXPECT_EQ(storage_log_lines(),
            (std::vector<std::string>{"write failed: storage failure: disk full (database or disk is full)",
                                      "storage failure: disk full (Unable to write blob: No space left on device (os "
                                      "error 28))"}));

  // Nothing stored before is lost, and with room again the same writes go through.
  EXPECT_EQ(Json(*select(worker.reader(), nullptr, "SELECT key FROM kv", {})).dump(), R"([{"key":"before"}])");
  fs::remove(home.vondo() / "filler");
  auto again = execute(worker.sender(), nullptr, insert, {});
  EXPECT_TRUE(again.ok()) << again.message();
  EXPECT_TRUE(blob_crypto::write_blob(*blob_path, blob, false).ok());
  EXPECT_EQ(names_in(blob_path->parent_path()), std::vector<std::string>{blob_crypto::blob_id(blob)});
}

}  // namespace
}  // namespace vondo::storage
