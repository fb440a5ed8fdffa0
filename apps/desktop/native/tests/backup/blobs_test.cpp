// Picture files between the real blob store and backup archives: digests, the append's re-checks, the
// restore's digest check and part files, and the golden archives the front end's tests share.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <fstream>

#include "backup.hpp"
#include "blob_crypto.hpp"
#include "shell/app_dirs.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/temp_home.hpp"

namespace vondo::backup {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Gives two lower-case digits per byte, high half first, so a byte 0xa5 becomes "a5" and a digest
// is 64 characters. The case matters: the append test below shows that the same digest in capitals
// is refused.
std::string sha256_hex(const Bytes& bytes) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets `length` to the digest's real size, 32 for SHA-256. The loop must use that,
  // because the buffer is sized for the largest digest OpenSSL has.
  EVP_Digest(bytes.data(), bytes.size(), hash, &length, EVP_sha256(), nullptr);
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    text += kHex[hash[i] >> 4];
    text += kHex[hash[i] & 15];
  }
  return text;
}

// A file that cannot be opened reads as empty instead of failing, so a missing file shows up as a
// mismatch with the expected bytes.
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The bytes follow from the seed and the position modulo 256: seed 1 starts 31, 38, 45 and seed 2
// starts 62, 69, 76. Different seeds therefore give different digests, and a picture written from
// the wrong position is noticed.
Bytes picture(std::uint8_t seed, std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return bytes;
}

class BackupBlobsTest : public ::testing::Test {
 protected:
  void SetUp() override { register_commands(harness_.table); }

  testing::Answer call(const std::string& command, json args) { return *harness_.call(command, std::move(args)); }

  /** Stores the bytes as a blob file and answers its id and entry. */
  json store(std::uint8_t seed, const Bytes& bytes) {
    // The id is hashed from the seed and three fixed bytes only to get a well-formed name of 64
    // hex digits. It is not the digest of the picture, which goes in `sha256`, so mixing up the
    // two fields fails a test. Reusing a seed gives the same id.
    const std::string id = sha256_hex({seed, 1, 2, 3});
    EXPECT_TRUE(blob_crypto::write_blob(*blob_crypto::vondo_blob_path(id), bytes, true).ok());
    return {{"id", id}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}};
  }
  // Answers the archive's name, which is what the commands take; `archive()` turns it into a path
  // for looking at the file itself.
  std::string create(const Bytes& bytes) { return *create_archive(bytes); }
  fs::path archive(const std::string& name) const { return *shell::app_cache_dir() / "backups" / name; }
  // Spelled out by hand instead of asking blob_crypto, so the tests also pin where a restored
  // picture lands.
  fs::path blob(const std::string& id) const { return home_.path() / ".vondo/blobs" / id; }
  // The directory iterator throws when the folder does not exist, so a test must have stored a
  // picture before it calls this.
  std::vector<std::string> part_files() const {
    std::vector<std::string> parts;
    for (const auto& entry : fs::directory_iterator(home_.path() / ".vondo/blobs")) {
      if (entry.path().extension() == ".part") parts.push_back(entry.path().filename());
    }
    return parts;
  }

  // Declared before the harness, so the temporary home exists first and is destroyed last.
  testing::TempHome home_;
  testing::CommandHarness harness_;
};

// Replies line up with the ids by position, so a missing picture must hold its place with null
// instead of being left out.
TEST_F(BackupBlobsTest, DigestsReplyNullWhereAPictureIsMissing) {
  const Bytes a = picture(1, 40), b = picture(2, 3 << 20);
  const json ea = store(1, a), eb = store(2, b);
  // The middle id is well formed but was never stored, which gives null. A malformed id such as
  // "ABC" below fails the whole call instead.
  auto answer = call("backup_blob_digests", {{"ids", {ea["id"], std::string(64, 'c'), eb["id"]}}});
  ASSERT_FALSE(answer.is_error()) << answer.error();
  EXPECT_EQ(
      answer.json(),
      json::array({{{"size", 40}, {"sha256", ea["sha256"]}}, nullptr, {{"size", 3 << 20}, {"sha256", eb["sha256"]}}}));
  // Comparing parsed JSON ignores the order of keys. This looks at the raw reply, where `size`
  // comes before `sha256`, although a sorted object would have them the other way round.
  EXPECT_TRUE(answer.text().starts_with(R"([{"size":40,"sha256":)")) << answer.text();
  EXPECT_EQ(call("backup_blob_digests", {{"ids", json::array()}}).json(), json::array());
  EXPECT_EQ(call("backup_blob_digests", {{"ids", {"ABC"}}}).error(), "Not a blob id: ABC");
}

TEST_F(BackupBlobsTest, AppendChecksEachPictureAgain) {
  const Bytes prefix = {'V', 'O', 'N', 'D', 'O'};
  const Bytes a = picture(1, 40), b = picture(2, 1 << 21);
  const json ea = store(1, a), eb = store(2, b);
  const std::string name = create(prefix);
  auto answer = call("backup_archive_append_blobs", {{"name", name}, {"blobs", {ea, eb}}});
  ASSERT_FALSE(answer.is_error()) << answer.error();
  Bytes expected = prefix;
  expected.insert(expected.end(), a.begin(), a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  // The reply is the archive's whole length after the append, not the bytes added: 5 + 40 +
  // 2,097,152 = 2,097,197.
  EXPECT_EQ(answer.json(), expected.size());
  EXPECT_EQ(file_bytes(archive(name)), expected);

  const std::string changed = "A picture changed while the backup was made. Try again.";
  const std::string shorter = create(prefix);
  json entry = ea;
  // Claims 39 bytes for a stored picture of 40, while the digest is still the right one for the
  // file.
  entry["size"] = a.size() - 1;
  EXPECT_EQ(call("backup_archive_append_blobs", {{"name", shorter}, {"blobs", {entry}}}).error(), changed);
  EXPECT_EQ(fs::file_size(archive(shorter)), prefix.size()) << "nothing of it may be copied";

  const std::string other = create(prefix);
  entry = ea;
  // The size is right and only the digest belongs to another picture, so the size check cannot be
  // what refuses it.
  entry["sha256"] = sha256_hex(b);
  EXPECT_EQ(call("backup_archive_append_blobs", {{"name", other}, {"blobs", {entry}}}).error(), changed);
  // The same digest in capitals: the comparison is of the text, not of the value it spells.
  // std::toupper needs an argument in the range of unsigned char, hence the inner cast.
  std::string upper = ea["sha256"];
  for (char& digit : upper) digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
  entry = ea;
  entry["sha256"] = upper;
  EXPECT_EQ(call("backup_archive_append_blobs", {{"name", other}, {"blobs", {entry}}}).error(), changed);

  // The id is well formed but has no file behind it, which gets a sentence of its own instead of
  // the one for a changed picture.
  json missing = {{"id", std::string(64, 'd')}, {"size", 20}, {"sha256", std::string(64, '0')}};
  EXPECT_EQ(call("backup_archive_append_blobs", {{"name", other}, {"blobs", {missing}}}).error(),
            "A picture went missing while the backup was made. Try again.");
  // A valid archive name that was never created. Even with no pictures to add the archive is
  // opened, and the last check shows that the attempt does not create it.
  const std::string never = std::string(32, 'e') + ".vondo";
  EXPECT_TRUE(call("backup_archive_append_blobs", {{"name", never}, {"blobs", json::array()}})
                  .error()
                  .starts_with("Unable to open the backup: "));
  EXPECT_FALSE(fs::exists(archive(never)));
}

TEST_F(BackupBlobsTest, RestoreSkipsStoredPicturesAndKeepsThoseBeforeADamagedOne) {
  const std::vector<Bytes> pictures = {picture(1, 40), picture(2, 1 << 20), picture(3, 64)};
  // Three bytes in front keep the first offset from being zero. The pictures then start at 3, 43
  // and 1,048,619, and the archive is 1,048,683 bytes long.
  Bytes bytes = {'P', 'R', 'E'};
  json located = json::array();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    json entry = store(static_cast<std::uint8_t>(i + 1), pictures[i]);
    // Must be read before the picture is inserted, while the size is still the position where it
    // will start.
    entry["offset"] = bytes.size();
    located.push_back(entry);
    bytes.insert(bytes.end(), pictures[i].begin(), pictures[i].end());
  }
  // Stored already, every picture counts as present and the archive is not read: these offsets lie
  // past its end.
  json beyond = located;
  for (auto& entry : beyond) entry["offset"] = 1 << 30;
  const std::string name = create(bytes);
  auto answer = call("backup_archive_restore_blobs", {{"name", name}, {"blobs", beyond}});
  ASSERT_FALSE(answer.is_error()) << answer.error();
  EXPECT_EQ(answer.text(), R"({"written":0,"present":3})");

  // With the files gone the next restore has to read the archive, now at the true offsets.
  for (const auto& entry : located) fs::remove(blob(entry["id"]));
  // `located` still holds the digest of the undamaged picture, so only the digest check can notice
  // the change.
  bytes.back() ^= 0xff;  // the third picture's last byte
  const std::string damaged = create(bytes);
  EXPECT_EQ(call("backup_archive_restore_blobs", {{"name", damaged}, {"blobs", located}}).error(),
            "A picture in this backup is damaged.");
  // Pictures are restored in order and each is kept once its digest matches, so the failure at the
  // third does not undo the first two.
  EXPECT_EQ(file_bytes(blob(located[0]["id"])), pictures[0]);
  EXPECT_EQ(file_bytes(blob(located[1]["id"])), pictures[1]);
  EXPECT_FALSE(fs::exists(blob(located[2]["id"])));
  EXPECT_EQ(part_files(), std::vector<std::string>{});

  // Ten bytes are left from here but the entry asks for 64, so the archive runs out before there
  // is a digest to compare.
  located[2]["offset"] = bytes.size() - 10;
  EXPECT_EQ(call("backup_archive_restore_blobs", {{"name", damaged}, {"blobs", {located[2]}}}).error(),
            "A picture ended early.");
  EXPECT_EQ(part_files(), std::vector<std::string>{});
}

// An entry may be an object with named fields or an array with the values in field order. Each bad
// form has its own message.
TEST_F(BackupBlobsTest, RecordsDecodeFromObjectsOrArrays) {
  const std::string name = create({});
  const std::string id(64, 'a');
  // nlohmann reads braces as an object only when each element is a pair starting with a string.
  // These three values are therefore an array, one short of the four fields.
  EXPECT_EQ(call("backup_archive_restore_blobs", {{"name", name}, {"blobs", {{id, 0, 16}}}}).error(),
            "invalid args `blobs` for command `backup_archive_restore_blobs`: invalid length 3, expected struct "
            "LocatedBlob with 4 elements");
  // The size is wrong here too, but the absent field is the one reported.
  EXPECT_EQ(call("backup_archive_append_blobs", {{"name", name}, {"blobs", {{{"id", id}, {"size", -1}}}}}).error(),
            "invalid args `blobs` for command `backup_archive_append_blobs`: missing field `sha256` of struct "
            "ArchiveBlob");
  // In array form the error still names the field, which is the second value here.
  EXPECT_EQ(call("backup_archive_append_blobs", {{"name", name}, {"blobs", {{id, 1.5, "x"}}}}).error(),
            "invalid args `blobs` for command `backup_archive_append_blobs`: invalid type for `size`, expected u64");
}

TEST_F(BackupBlobsTest, GoldenArchivesGiveUpTheirPicturesAtTheSharedOffsets) {
  const fs::path dir = fs::path(testing::build_paths::testdata_dir) / "backup";
  std::ifstream in(dir / "golden.json");
  const json golden = json::parse(in);
  for (const auto& described : golden["archives"]) {
    SCOPED_TRACE(described["file"].get<std::string>());
    const Bytes bytes = file_bytes(dir / described["file"].get<std::string>());
    // Also stops a file that could not be read, which would be empty, before the fixed positions
    // below are indexed.
    ASSERT_EQ(bytes.size(), described["size"].get<std::size_t>());
    // The container's lengths put the first picture right after the manifest.
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VONDOARC");
    // A big-endian length in bytes 12 to 15: 0, 0, 1, 2 would give 258.
    const std::uint32_t h = (bytes[12] << 24) | (bytes[13] << 16) | (bytes[14] << 8) | bytes[15];
    std::uint64_t m = 0;
    // A second length, eight bytes and big-endian, starts right after the `h` bytes that follow
    // position 16.
    for (int i = 0; i < 8; ++i) m = (m << 8) | bytes[16 + h + i];
    // The 24 bytes are the 16 at the front and the eight of the second length. With h = 100 and m
    // = 500 the first picture starts at 624.
    std::uint64_t expected_offset = 24 + h + m;
    for (const auto& blob : described["blobs"]) {
      EXPECT_EQ(blob["offset"].get<std::uint64_t>(), expected_offset);
      expected_offset += blob["size"].get<std::uint64_t>();
    }
    // The pictures lie end to end without gaps, and nothing follows the last one.
    EXPECT_EQ(expected_offset, bytes.size());

    // Imported in chunks as a page copies a user's file in, then restored into the blob store.
    const auto name = call("backup_archive_import_begin", json::object()).json().get<std::string>();
    // The last chunk may be shorter: 2,500 bytes go in as 1,000, 1,000 and 500.
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      Bytes chunk(bytes.begin() + at, bytes.begin() + std::min(at + 1000, bytes.size()));
      ASSERT_FALSE(harness_.call_bytes("backup_archive_import_append", chunk, {{"vondo-archive", name}})->is_error());
    }
    auto restored = call("backup_archive_restore_blobs", {{"name", name}, {"blobs", described["blobs"]}});
    ASSERT_FALSE(restored.is_error()) << restored.error();
    // The archives share one blob store during this test. A picture id that occurred in two of
    // them would count as present the second time, and this would fail.
    EXPECT_EQ(restored.json()["written"], described["blobs"].size());
    for (const auto& blob : described["blobs"]) {
      // `this->` is needed because the loop variable hides the method of the same name.
      const Bytes stored = file_bytes(this->blob(blob["id"]));
      EXPECT_EQ(sha256_hex(stored), blob["sha256"]);
      const auto offset = blob["offset"].get<std::size_t>();
      EXPECT_EQ(stored, Bytes(bytes.begin() + offset, bytes.begin() + offset + stored.size()));
    }
    EXPECT_TRUE(call("backup_archive_discard", {{"name", name}}).json().is_null());
  }
}

}  // namespace
}  // namespace vondo::backup
