#include "paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "support/temp_home.hpp"

namespace vondo::paths {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PathsTest, HomeFromEnvironmentOrPasswordDatabase) {
  testing::TempHome home;
  EXPECT_EQ(*vondo_database_path(), home.path() / ".vondo" / "clips.db");
  ::setenv("HOME", "/does/not/exist", 1);
  EXPECT_EQ(*vondo_home_dir(), fs::path("/does/not/exist/.vondo"));  // used as it is
  ::setenv("HOME", "", 1);
  auto fallback = vondo_home_dir();
  ASSERT_TRUE(fallback.ok()) << fallback.message();  // the password database's home
  EXPECT_NE(fallback->string(), "/.vondo");
}

TEST(PathsTest, PrivateDirectoryIsNarrowedToOwner) {
  testing::TempHome home;
  fs::create_directories(home.path() / ".vondo");
  fs::permissions(home.path() / ".vondo", fs::perms(0755));
  auto database = prepare_vondo_database_path(home.path() / ".config" / "com.vondo.desktop");
  ASSERT_TRUE(database.ok()) << database.message();
  EXPECT_EQ(mode_of(home.path() / ".vondo"), 0700u);
  EXPECT_FALSE(fs::exists(*database));  // created later by the database itself

  const fs::path nested = home.path() / "a" / "b";
  EXPECT_FALSE(create_private_dir(nested));
  EXPECT_EQ(mode_of(nested), 0700u);
}

TEST(PathsTest, PrivateFileReplacesContentAndMode) {
  testing::TempHome home;
  const fs::path file = home.path() / "cli.json";
  std::ofstream(file) << "a much longer previous content";
  fs::permissions(file, fs::perms(0644));
  EXPECT_FALSE(write_private_file(file, std::string_view("{\"port\":1}")));
  EXPECT_EQ(read(file), "{\"port\":1}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_TRUE(write_private_file(home.path() / "missing-dir" / "x", std::string_view("x")));
}

TEST(PathsTest, LegacyDatabaseIsCopiedOnce) {
  testing::TempHome home;
  const fs::path config = home.path() / ".config" / "com.vondo.desktop";
  fs::create_directories(config);
  std::ofstream(config / "vondo.db") << "legacy bytes";
  fs::permissions(config / "vondo.db", fs::perms(0640));

  auto database = prepare_vondo_database_path(config);
  ASSERT_TRUE(database.ok()) << database.message();
  EXPECT_EQ(read(*database), "legacy bytes");
  EXPECT_EQ(mode_of(*database), 0640u);
  EXPECT_TRUE(fs::exists(config / "vondo.db"));  // left in place

  std::ofstream(*database) << "newer";
  ASSERT_TRUE(prepare_vondo_database_path(config).ok());
  EXPECT_EQ(read(*database), "newer");  // both present: nothing copied
}

TEST(PathsTest, LegacyWriteAheadLogWithDataIsCopiedAlong) {
  testing::TempHome home;
  const fs::path config = home.path() / ".config" / "com.vondo.desktop";
  fs::create_directories(config);
  std::ofstream(config / "vondo.db") << "legacy bytes";
  std::ofstream(config / "vondo.db-wal") << "logged changes";
  std::ofstream(config / "vondo.db-shm") << "index";
  auto database = prepare_vondo_database_path(config);
  ASSERT_TRUE(database.ok()) << database.message();
  EXPECT_EQ(read(database->string() + "-wal"), "logged changes");
  EXPECT_FALSE(fs::exists(database->string() + "-shm"));  // rebuilt from the log

  // An empty log is left behind.
  fs::remove(*database);
  fs::remove(database->string() + "-wal");
  std::ofstream(config / "vondo.db-wal", std::ios::trunc).close();
  ASSERT_TRUE(prepare_vondo_database_path(config).ok());
  EXPECT_FALSE(fs::exists(database->string() + "-wal"));
}

TEST(PathsTest, FailuresNameTheirCause) {
  testing::TempHome home;
  // A file where the program home should be.
  std::ofstream(home.path() / ".vondo") << "not a directory";
  auto blocked = prepare_vondo_database_path(home.path() / ".config");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.message().rfind("Unable to create database directory: ", 0), 0u) << blocked.message();
  fs::remove(home.path() / ".vondo");

  // The legacy file exists but cannot be read.
  const fs::path config = home.path() / ".config" / "com.vondo.desktop";
  fs::create_directories(config / "vondo.db");  // a directory cannot be copied as a file
  auto unreadable = prepare_vondo_database_path(config);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.message().rfind("Unable to migrate desktop database: ", 0), 0u) << unreadable.message();

  auto no_config = prepare_vondo_database_path(Result<fs::path>(fail("no config dir")));
  ASSERT_FALSE(no_config.ok());
  EXPECT_EQ(no_config.message(), "no config dir");
}

}  // namespace
}  // namespace vondo::paths
