// Saving a page's download: which addresses count, how a suggested name is made safe, where the
// download folder is, and placing a file under a free name without replacing anything.
#include "shell/page_download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "../support/temp_home.hpp"

namespace vondo::shell {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(PageDownloadTest, OnlyThePagesOwnBlobsAreSaved) {
  EXPECT_TRUE(is_page_download_address("blob:app://localhost/5d1c7a8e-0b7c-4f3e-9d55-2f0b1c9e8a11"));
  for (const char* other : {"blob:app://localhost/", "blob:https://example.com/5d1c", "https://example.com/a.txt",
                            "app://localhost/main.html", "data:text/plain,hi", "blob:app://localhost.evil/x"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(is_page_download_address(other));
  }
}

TEST(PageDownloadTest, SuggestedNamesAreMadeSafe) {
  const std::string long_stem(300, 'a');
  // 199 bytes ending in two two-byte letters: the cut at 196 falls inside the first.
  const std::string accents = std::string(195, 'a') + "\xC3\xA9\xC3\xA9";
  struct Case {
    std::string suggested;
    std::string expected;
  } cases[] = {
      {"vondo-ideas--2026-12-17.txt", "vondo-ideas--2026-12-17.txt"},
      {"../../.bashrc", "-..-.bashrc"},
      {"a/b\\c.txt", "a-b-c.txt"},
      {"..hidden.txt", "hidden.txt"},
      {"  . .txt", "txt"},
      {"line\nbreak\t\x01.txt", "line-break-.txt"},
      {"trailing. . ", "trailing"},
      {"", "download"},
      {"...", "download"},
      {"/", "-"},
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
      {"caf\xC3\xA9 notes.txt", "caf\xC3\xA9 notes.txt"},
      {long_stem + ".txt", std::string(196, 'a') + ".txt"},
      {accents + ".txt", std::string(195, 'a') + ".txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    const std::string safe = safe_download_name(c.suggested);
    EXPECT_EQ(safe, c.expected);
    EXPECT_LE(safe.size(), 200u);
    EXPECT_EQ(safe.find('/'), std::string::npos);
    EXPECT_NE(safe.front(), '.');
  }
}

TEST(PageDownloadTest, FolderComesFromUserDirsElseHomeDownloads) {
  testing::TempHome home;
  auto fallback = download_folder();
  ASSERT_TRUE(fallback.ok()) << fallback.message();
  EXPECT_EQ(*fallback, home.path() / "Downloads");
  EXPECT_TRUE(fs::is_directory(*fallback));
  EXPECT_EQ(mode_of(*fallback), 0700u);

  fs::create_directories(home.path() / ".config");
  write(home.path() / ".config" / "user-dirs.dirs", "# written by xdg-user-dirs\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  auto configured = download_folder();
  ASSERT_TRUE(configured.ok()) << configured.message();
  EXPECT_EQ(*configured, home.path() / "Fetched");
  EXPECT_TRUE(fs::is_directory(*configured));
}

TEST(PageDownloadTest, PlacesUnderAFreeNameNeverReplacing) {
  testing::TempHome home;
  const fs::path folder = home.path() / "Downloads";
  const fs::path staging = home.path() / "staging";
  fs::create_directories(folder);
  fs::create_directories(staging);
  write(folder / "vondo-all-clips-2026-12-17.txt", "earlier export");

  const char* expected[] = {"vondo-all-clips-2026-12-17 (1).txt", "vondo-all-clips-2026-12-17 (2).txt"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const fs::path staged = staging / "download";
    write(staged, "export " + std::to_string(round));
    fs::permissions(staged, fs::perms(0644));
    auto placed = place_download(staged, folder, "vondo-all-clips-2026-12-17.txt");
    ASSERT_TRUE(placed.ok()) << placed.message();
    EXPECT_EQ(*placed, folder / expected[round]);
    EXPECT_EQ(read(*placed), "export " + std::to_string(round));
    EXPECT_EQ(mode_of(*placed), 0600u);
    EXPECT_FALSE(fs::exists(staged));
  }
  EXPECT_EQ(read(folder / "vondo-all-clips-2026-12-17.txt"), "earlier export");

  // A name without an extension takes the number at its end; a missing file is an error, not a success.
  write(folder / "notes", "kept");
  write(staging / "download", "new");
  auto bare = place_download(staging / "download", folder, "notes");
  ASSERT_TRUE(bare.ok()) << bare.message();
  EXPECT_EQ(bare->filename(), "notes (1)");
  EXPECT_FALSE(place_download(staging / "gone", folder, "gone.txt").ok());
  EXPECT_FALSE(fs::exists(folder / "gone.txt"));
}

}  // namespace
}  // namespace vondo::shell
