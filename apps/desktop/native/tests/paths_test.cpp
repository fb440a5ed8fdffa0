/*
 * Checks where the program keeps its home directory and database, how it makes files and folders
 * private, and how an older database is carried over. Each test works in a temporary home, calls
 * the functions under test and then looks at the disk through small helpers for content, mode bits
 * and names. Two tests interrupt a write, one by a size limit and one by killing the writer, to
 * show that a file is replaced whole or not at all. The writing functions return an error code, so
 * false means success, while the path functions return a result with a message.
 */
#include "paths.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/temp_home.hpp"

namespace vondo::paths {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type and keeps the permission bits together with setuid, setgid and
// sticky. A failed `stat` is reported and gives 0, since `info` starts zeroed.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, so it fails a comparison with expected
// content instead of throwing.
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
  // Set explicitly, so that the starting mode does not depend on the umask.
  fs::permissions(home.path() / ".vondo", fs::perms(0755));
  auto database = prepare_vondo_database_path(home.path() / ".config" / "com.vondo.desktop");
  ASSERT_TRUE(database.ok()) << database.message();
  EXPECT_EQ(mode_of(home.path() / ".vondo"), 0700u);
  EXPECT_FALSE(fs::exists(*database));  // created later by the database itself

  // Neither level exists yet, so the missing parent has to be created as well.
  const fs::path nested = home.path() / "a" / "b";
  EXPECT_FALSE(create_private_dir(nested));
  EXPECT_EQ(mode_of(nested), 0700u);
}

TEST(PathsTest, PrivateFileReplacesContentAndMode) {
  testing::TempHome home;
  const fs::path file = home.path() / "cli.json";
  // Longer than the new content, so a write that did not shorten the file would leave a tail
  // behind.
  std::ofstream(file) << "a much longer previous content";
  fs::permissions(file, fs::perms(0644));
  EXPECT_FALSE(write_private_file(file, std::string_view("{\"port\":1}")));
  EXPECT_EQ(read(file), "{\"port\":1}");
  EXPECT_EQ(mode_of(file), 0600u);
  // A missing parent folder is an error; the write does not create it.
  EXPECT_TRUE(write_private_file(home.path() / "missing-dir" / "x", std::string_view("x")));
}

// Sorted because the directory's order is unspecified. Names that begin with a dot are listed too,
// so a leftover temporary file would show.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PathsTest, FailedPrivateWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  testing::TempHome home;
  const fs::path dir = home.path() / "state";
  fs::create_directories(dir);
  const fs::path file = dir / "cli.json";
  ASSERT_FALSE(write_private_file(file, std::string_view("old")));

  // The file size limit makes the write fail part way, as a full disk would.
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit previous {};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  struct rlimit small = previous;
  // Only the soft limit is lowered, so it can be raised again afterwards without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 65536 bytes against a limit of 4096: the write starts and then fails. With SIGXFSZ ignored the
  // failure arrives as an error code instead of ending the process.
  const auto failed = write_private_file(file, std::string(64 * 1024, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(failed, std::errc::file_too_large);
  // Compared as a bool so that a failure prints the size and not the whole content.
  EXPECT_TRUE(read(file) == "old") << "the file now holds " << read(file).size() << " bytes";
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"cli.json"});

  // A folder that cannot be written: refused before anything is written.
  fs::permissions(dir, fs::perms(0500));
  // Root is not held back by the folder's permission bits, so the refusal can only be seen as
  // another user.
  if (::geteuid() != 0) {
    EXPECT_TRUE(write_private_file(file, std::string_view("new")));
    EXPECT_EQ(read(file), "old");
  }
  fs::permissions(dir, fs::perms(0700));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"cli.json"});
}

TEST(PathsTest, PrivateWriteKilledPartWayLeavesTheOldOrTheNewFile) {
  testing::TempHome home;
  const fs::path file = home.path() / "state.json";
  // The two contents differ in both letter and length, so a mixture or a cut-off file matches
  // neither.
  const std::string sizes[] = {std::string(4 << 20, 'a'), std::string(3 << 20, 'b')};
  ASSERT_FALSE(write_private_file(file, sizes[0]));
  for (int round = 0; round < 10; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      // The child writes the two contents in turn until it is killed. It leaves through `_exit` on
      // an error, so that it never runs the rest of the tests; its end of the pipe then closes and
      // the parent's read fails.
      for (int i = 0;; ++i) {
        // Tell the parent a write starts, so that its kill lands inside one.
        if (::write(ready[1], "w", 1) != 1) ::_exit(1);
        if (write_private_file(file, sizes[i % 2])) ::_exit(2);
      }
    }
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char mark[3];
    // The third write has just begun: the file then holds a whole earlier one.
    ASSERT_EQ(::read(ready[0], mark, 1), 1);
    ASSERT_EQ(::read(ready[0], mark, 1), 1);
    // After this third mark the child has finished i = 0 and i = 1 and is starting i = 2, which
    // puts sizes[0] over sizes[1].
    ASSERT_EQ(::read(ready[0], mark, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    const std::string now = read(file);
    // Both are right, as the kill may land before or after the new file takes the old one's place.
    EXPECT_TRUE(now == sizes[0] || now == sizes[1])
        << "round " << round << ": a torn file of " << now.size() << " bytes";
  }
}

TEST(PathsTest, LegacyDatabaseIsCopiedOnce) {
  testing::TempHome home;
  const fs::path config = home.path() / ".config" / "com.vondo.desktop";
  fs::create_directories(config);
  std::ofstream(config / "vondo.db") << "legacy bytes";
  // An unusual mode, so that finding it on the copy shows it was taken from the old file.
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
  // SQLite looks for the log under the database's name plus "-wal", so the copy has to take the
  // new database's name.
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
  // Otherwise the next call would fail for this same cause.
  fs::remove(home.path() / ".vondo");

  // The legacy file exists but cannot be read.
  const fs::path config = home.path() / ".config" / "com.vondo.desktop";
  fs::create_directories(config / "vondo.db");  // a directory cannot be copied as a file
  auto unreadable = prepare_vondo_database_path(config);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.message().rfind("Unable to migrate desktop database: ", 0), 0u) << unreadable.message();

  auto no_config = prepare_vondo_database_path(Result<fs::path>(fail("no config dir")));
  ASSERT_FALSE(no_config.ok());
  // A failure handed in as the config folder is passed on with its message unchanged.
  EXPECT_EQ(no_config.message(), "no config dir");
}

}  // namespace
}  // namespace vondo::paths
