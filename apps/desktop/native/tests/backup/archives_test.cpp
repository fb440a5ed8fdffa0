// The archive commands as a page calls them, over real files in a throw-away home: the backups folder,
// archive names, ranged reads, imports, saving into Downloads without replacing anything, discards and
// the start-up sweep.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "backup.hpp"
#include "manifest/manifest.hpp"
#include "shell/app_dirs.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/temp_home.hpp"

namespace vondo::backup {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A well-formed name that no test creates except the sweep test. It passes the name check, so the
// error it meets tells which later check ran first.
const std::string kNever = std::string(32, 'a') + ".vondo";

class BackupArchiveTest : public ::testing::Test {
 protected:
  // The user-dirs file is what names the Downloads folder for this home, and the folder itself
  // must exist before anything is saved into it.
  void SetUp() override {
    register_commands(harness_.table);
    downloads_ = home_.path() / "Downloads";
    fs::create_directories(downloads_);
    fs::create_directories(home_.path() / ".config");
    std::ofstream(home_.path() / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  }

  // Dereferences the harness's answer at once, so these helpers suit only calls that do get one.
  // This one sends JSON arguments; the next sends a raw body with headers.
  testing::Answer call(const std::string& command, json args) { return *harness_.call(command, std::move(args)); }
  testing::Answer call_bytes(const std::string& command, Bytes body, std::map<std::string, std::string> headers = {}) {
    return *harness_.call_bytes(command, std::move(body), std::move(headers));
  }
  /** A new archive holding `bytes`, by its name. */
  std::string create(Bytes bytes) {
    auto answer = call_bytes("backup_archive_create", std::move(bytes));
    EXPECT_FALSE(answer.is_error()) << answer.error();
    return answer.json().get<std::string>();
  }
  // Only computes the path and does not create the folder, so a test can check that the folder is
  // still absent.
  fs::path folder() const { return *shell::app_cache_dir() / "backups"; }

  // Declared before the harness, so the temporary home is in place when the harness is built and
  // goes away only after it.
  testing::TempHome home_;
  testing::CommandHarness harness_;
  fs::path downloads_;
};

// The values are i * 7 modulo 256, so byte 37 is 259 - 256 = 3. Since 7 is odd, the pattern
// repeats only every 256 bytes, and a read from a slightly wrong offset gives different bytes.
Bytes counting(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(BackupArchiveTest, MalformedNamesAreRefusedBeforeTheFolderExists) {
  // Each name breaks one rule: one digit too few, one too many, an upper-case digit, another
  // extension. "../" with 29 letters has the right length of 32, so only the check of the
  // characters can refuse it.
  const std::string hex31(31, 'a'), hex33(33, 'a'), upper = "A" + std::string(31, 'a');
  for (const std::string& name : {hex31 + ".vondo", hex33 + ".vondo", upper + ".vondo", std::string(32, 'a') + ".zip",
                                  std::string("../") + std::string(29, 'a') + ".vondo", std::string()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call("backup_archive_read", {{"name", name}, {"offset", 0}, {"length", 1}}).error(),
              "Not a backup archive.");
    EXPECT_EQ(call("backup_archive_discard", {{"name", name}}).error(), "Not a backup archive.");
    EXPECT_EQ(call("backup_archive_append_blobs", {{"name", name}, {"blobs", json::array()}}).error(),
              "Not a backup archive.");
    EXPECT_EQ(call_bytes("backup_archive_import_append", {1}, {{"vondo-archive", name}}).error(),
              "Not a backup archive.");
  }
  // All four commands refused the names before creating the folder.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(BackupArchiveTest, CreateAndReadInRanges) {
  const Bytes bytes = counting(5000);
  const std::string name = create(bytes);
  EXPECT_TRUE(is_archive_name(name));
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  // The mask keeps the permission bits: only the owner may list or enter the folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  struct Case {
    std::uint64_t offset, length;
    std::size_t expected;
  };
  // A range reaching past the end is cut: from 4990 only 10 of the 100 bytes are left. Starting at
  // or beyond the end gives an empty answer, not an error.
  for (const Case& c : {Case{0, 5000, 5000}, Case{4990, 100, 10}, Case{5000, 10, 0}, Case{9000, 10, 0},
                        Case{10, kMaxReadBytes, 4990}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    auto answer = call("backup_archive_read", {{"name", name}, {"offset", c.offset}, {"length", c.length}});
    ASSERT_FALSE(answer.is_error()) << answer.error();
    // The clamp keeps the iterators within the vector: offset 9000 becomes 5000, the end.
    const Bytes expected(bytes.begin() + std::min<std::size_t>(c.offset, bytes.size()),
                         bytes.begin() + std::min<std::size_t>(c.offset, bytes.size()) + c.expected);
    EXPECT_EQ(answer.bytes(), expected);
  }
  // The length is checked before the file is opened, so the archive that does not exist gets the
  // same message as the real one.
  for (const std::string& target : {name, kNever}) {
    EXPECT_EQ(call("backup_archive_read", {{"name", target}, {"offset", 0}, {"length", kMaxReadBytes + 1}}).error(),
              "That read is too large.");
  }
  // Exactly the maximum is allowed, so this call gets as far as opening the file and fails there.
  EXPECT_TRUE(call("backup_archive_read", {{"name", kNever}, {"offset", 0}, {"length", kMaxReadBytes}})
                  .error()
                  .starts_with("Unable to open the backup: "));

  // An empty body is valid and gives an archive of zero bytes, while a call without a binary body
  // is an error.
  const std::string empty = create({});
  EXPECT_EQ(fs::file_size(folder() / empty), 0u);
  EXPECT_EQ(call("backup_archive_create", json::object()).error(), "backup_archive_create takes a binary body");
}

TEST_F(BackupArchiveTest, ImportAppendsChunksOnlyToBegunArchives) {
  const std::string name = call("backup_archive_import_begin", json::object()).json().get<std::string>();
  // The answer is the size of the archive so far, not of the chunk: 3, then 3 + 4 = 7.
  EXPECT_EQ(call_bytes("backup_archive_import_append", counting(3), {{"vondo-archive", name}}).json(), 3);
  EXPECT_EQ(call_bytes("backup_archive_import_append", counting(4), {{"vondo-archive", name}}).json(), 7);

  auto never = call_bytes("backup_archive_import_append", {1}, {{"vondo-archive", kNever}});
  EXPECT_TRUE(never.error().starts_with("Unable to copy the backup: No such file")) << never.error();
  // Appending must not create the file; only the begin command does that for an import.
  EXPECT_FALSE(fs::exists(folder() / kNever));

  const std::string missing = "backup_archive_import_append needs a vondo-archive header";
  EXPECT_EQ(call_bytes("backup_archive_import_append", {1}).error(), missing);
  // A header value with a control character is treated like an absent header, so the message
  // differs from the one for a malformed name.
  EXPECT_EQ(call_bytes("backup_archive_import_append", {1}, {{"vondo-archive", name + "\x7f"}}).error(), missing);
  EXPECT_EQ(call("backup_archive_import_append", {{"name", name}}).error(),
            "backup_archive_import_append takes a binary body");
}

TEST_F(BackupArchiveTest, SavingNeverReplacesAFileInDownloads) {
  const std::string filename = "vondo-backup-2026-03-01.vondo";
  std::ofstream(downloads_ / filename) << "mine";
  std::vector<std::string> saved;
  // The plain name is taken, so the first save gets -2 and the second -3. Their contents are "0"
  // and "1", which ties each file to its archive.
  for (int i = 0; i < 2; ++i) {
    const std::string name = create({static_cast<std::uint8_t>('0' + i)});
    auto answer = call("backup_archive_save", {{"name", name}, {"filename", filename}});
    ASSERT_FALSE(answer.is_error()) << answer.error();
    saved.push_back(answer.json().get<std::string>());
    // Saving removes the archive from the backups folder. Discarding it afterwards still succeeds
    // with null, so a page may discard without tracking whether the save went through.
    EXPECT_FALSE(fs::exists(folder() / name));
    EXPECT_TRUE(call("backup_archive_discard", {{"name", name}}).json().is_null());
  }
  EXPECT_EQ(saved, (std::vector<std::string>{downloads_ / "vondo-backup-2026-03-01-2.vondo",
                                             downloads_ / "vondo-backup-2026-03-01-3.vondo"}));
  EXPECT_EQ(file_text(downloads_ / filename), "mine");
  EXPECT_EQ(file_text(saved[1]), "1");

  // The archive does not exist, yet the error is about the filename: that check runs first.
  for (const char* bad : {"vondo-backup-a b.vondo", "vondo-backup-a/b.vondo", "vondo-backup-é.vondo", "backup.vondo",
                          "vondo-backup-x.zip"}) {
    EXPECT_EQ(call("backup_archive_save", {{"name", kNever}, {"filename", bad}}).error(),
              "The backup filename is invalid.");
  }
  EXPECT_TRUE(valid_export_filename("vondo-backup-.vondo"));
  // 13 + 78 + 6 = 97 characters, over the length limit, although every character is allowed.
  EXPECT_FALSE(valid_export_filename("vondo-backup-" + std::string(78, 'x') + ".vondo"));
  EXPECT_EQ(unused_path(downloads_, "vondo-backup-2026-03-01.vondo.vondo"),
            downloads_ / "vondo-backup-2026-03-01.vondo.vondo");
  std::ofstream(downloads_ / "vondo-backup-x.vondo.vondo") << "";
  // Once the name is taken, both endings are removed before the number is added, giving x-2.vondo
  // rather than x.vondo-2.vondo.
  EXPECT_EQ(unused_path(downloads_, "vondo-backup-x.vondo.vondo"), downloads_ / "vondo-backup-x-2.vondo");
  EXPECT_EQ(save_archive(create({1}), std::nullopt, filename).message(), "The Downloads folder is unavailable.");
}

TEST_F(BackupArchiveTest, AFileOrLinkAppearingAtTheTargetIsNeitherReplacedNorFollowed) {
  const std::string filename = "vondo-backup-race.vondo";
  const fs::path elsewhere = home_.path() / "elsewhere";
  // The callback runs after a name is chosen and before the move, and this counter lets it
  // interfere with the first two tries only.
  int placements = 0;
  // The first chosen name gains a file just before the move, the second a dangling link.
  auto saved = save_archive(create({'A'}), downloads_, filename, [&](const fs::path& target) {
    if (placements == 0) std::ofstream(target) << "raced";
    if (placements == 1) fs::create_symlink(elsewhere, target);
    ++placements;
  });
  ASSERT_TRUE(saved.ok()) << saved.message();
  // The plain name was lost to the file and -2 to the link, so the third try lands on -3.
  EXPECT_EQ(*saved, downloads_ / "vondo-backup-race-3.vondo");
  EXPECT_EQ(file_text(downloads_ / filename), "raced");
  // Asks for the link itself, because exists() follows links and would report a dangling one as
  // absent. That `elsewhere` is still missing shows that nothing was written through it.
  EXPECT_TRUE(fs::is_symlink(downloads_ / "vondo-backup-race-2.vondo"));
  EXPECT_FALSE(fs::exists(elsewhere));

  // The copy that replaces a rename across file systems refuses the same two.
  const fs::path source = folder() / create({'B'});
  EXPECT_FALSE(copy_to_new_file(source, downloads_ / filename).ok());
  EXPECT_FALSE(copy_to_new_file(source, downloads_ / "vondo-backup-race-2.vondo").ok());
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(file_text(downloads_ / filename), "raced");
  // With a free name the same source copies normally, so the two refusals above came from the
  // targets.
  ASSERT_TRUE(copy_to_new_file(source, downloads_ / "copy.vondo").ok());
  EXPECT_EQ(file_text(downloads_ / "copy.vondo"), "B");
}

TEST_F(BackupArchiveTest, SweepRemovesOnlyArchiveNamedFiles) {
  fs::create_directories(folder());
  // Archive names use lower-case digits only, so this file is not taken for an archive and must
  // survive.
  const std::string upper = std::string(32, 'A') + ".vondo";
  for (const std::string& name : {std::string(32, '1') + ".vondo", kNever, std::string("notes.txt"), upper}) {
    std::ofstream(folder() / name) << "x";
  }
  sweep();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder())) left.push_back(entry.path().filename());
  // Directory iteration has no fixed order. After sorting, the upper-case name comes first, as 'A'
  // has a lower code than 'n'.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{upper, "notes.txt"}));
}

TEST_F(BackupArchiveTest, OnlyTheMainWindowMayCallBackupCommands) {
  // Uses the application's own context instead of the harness, so the permissions checked are
  // those the manifest builds.
  const auto context = manifest::build_application_context();
  // Only the commands named here are checked, so a new backup command has to be added to this list
  // to be covered.
  for (const char* command : {"backup_archive_create", "backup_archive_read", "backup_archive_save",
                              "backup_archive_restore_blobs", "backup_blob_digests", "backup_archive_discard"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(context.permissions_for("main")->allows(command));
    EXPECT_FALSE(context.permissions_for("strip")->allows(command));
    EXPECT_FALSE(context.permissions_for("toast")->allows(command));
  }
}

}  // namespace
}  // namespace vondo::backup
