// Archive uploads and downloads against the loopback double of the cloud drive: the commands as the
// page calls them (with VONDO_GOOGLE_URL naming the double), and the transfers with short clocks for
// stalls, idle downloads and refusals; over TLS, only the authority the client was given is trusted.
#include "backup/drive.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "backup.hpp"
#include "shell/app_dirs.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/drive_double.hpp"
#include "tests/support/temp_home.hpp"

namespace vondo::backup {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::milliseconds;
using Behaviour = testing::DriveBehaviour;

// Sent as the metadata's type and as the content type, and expected back in the headers of both
// upload requests.
constexpr const char* kType = "application/vnd.vondo.backup-archive";

// A xorshift generator with a fixed, non-zero start: the same size gives the same bytes on each
// call, so a test can make the expected content again instead of keeping it. From zero it would
// yield only zeros. Unlike a short repeating pattern, it shows up lost, repeated or swapped
// blocks.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 2463534242u;
  for (auto& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

// A file that cannot be opened comes back empty, so two unreadable files compare equal; compare
// with known content as well.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Tests reach the double in two ways. The commands, called through the harness, find it by the
// environment variable; upload_archive and download_archive, called directly, get it in `link_`,
// which also carries the short limits. SetUp must point both at the same double.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_drive_commands(harness_.table);
    // Copied into a string, because the setenv that follows may invalidate the pointer getenv
    // returned.
    if (const char* named = std::getenv("VONDO_GOOGLE_URL")) saved_url_ = named;
    ::setenv("VONDO_GOOGLE_URL", drive_.origin().c_str(), 1);
    link_.upload_base = link_.api_base = drive_.origin();
    // The cases below are built around this one second: delays of 4 s must fail, while 300 ms or
    // 250 ms must pass. Change them together.
    link_.stall_limit = link_.idle_limit = milliseconds(1'000);
    link_.watch_step = milliseconds(100);
    token_ = drive_.issue_token();
  }
  // The environment belongs to the whole process, so a value left behind would send later tests to
  // a double that no longer exists. This runs before the members are destroyed.
  void TearDown() override {
    if (saved_url_) {
      ::setenv("VONDO_GOOGLE_URL", saved_url_->c_str(), 1);
    } else {
      ::unsetenv("VONDO_GOOGLE_URL");
    }
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value, which a function with a
  // result cannot do.
  std::string archive(std::size_t size) {
    auto name = create_archive(pattern(size));
    EXPECT_TRUE(name.ok()) << name.message();
    return *name;
  }
  // Only the content type varies; the metadata keeps `kType`, so a test can break the header
  // alone.
  testing::Answer upload(const std::string& name, const std::string& token, const std::string& type = kType) {
    return *harness_.call("drive_upload_archive", {{"name", name},
                                                   {"accessToken", token},
                                                   {"metadata", {{"name", "b.vondo"}, {"mimeType", kType}}},
                                                   {"contentType", type}});
  }
  testing::Answer download(const std::string& id) {
    return *harness_.call("drive_download_archive", {{"fileId", id}, {"accessToken", token_}});
  }
  // Keeps the order in which the double lists its requests. They add up over a test, so a loop has
  // to compare counts from before and after.
  std::vector<testing::DriveDouble::Seen> seen(const std::string& method) const {
    std::vector<testing::DriveDouble::Seen> matching;
    for (const auto& request : drive_.requests())
      if (request.method == method) matching.push_back(request);
    return matching;
  }
  // Counts just the files whose names are valid archive names, each adding 1 for true. A folder
  // that was never created counts as zero, because the iterator would throw on it.
  std::size_t archives_left() const {
    std::size_t count = 0;
    const fs::path folder = *shell::app_cache_dir() / "backups";
    if (!fs::exists(folder)) return 0;
    for (const auto& entry : fs::directory_iterator(folder)) count += is_archive_name(entry.path().filename().string());
    return count;
  }

  testing::TempHome home_;
  testing::CommandHarness harness_;
  testing::DriveDouble drive_;
  DriveLink link_;
  std::string token_;
  // Empty means the variable was not set at all, which differs from set to an empty string: the
  // first is undone with unsetenv, the second with setenv.
  std::optional<std::string> saved_url_;
};

TEST_F(DriveTest, AnArchiveGoesUpAndComesBackByteForByte) {
  constexpr std::size_t kSize = 64u << 20;
  const std::string name = archive(kSize);
  const auto up = upload(name, token_);
  ASSERT_FALSE(up.is_error()) << up.error();
  // Checked on the raw text, because parsed JSON would not show that `status` comes before `body`.
  EXPECT_TRUE(up.text().starts_with(R"({"status":200,"body":)")) << up.text();
  // The service's reply travels as a string inside the command's reply, so it has to be parsed a
  // second time.
  const std::string id = json::parse(up.json()["body"].get<std::string>())["id"];

  // An upload is two requests: the POST announces the file and gets an address back, and the PUT
  // sends the bytes there. `at(0)` throws when no such request arrived.
  const auto start = seen("POST").at(0);
  EXPECT_EQ(start.header("Authorization"), "Bearer " + token_);
  // The POST's own body is only the metadata, so the archive's size and type are announced in
  // these headers.
  EXPECT_EQ(start.header("X-Upload-Content-Length"), std::to_string(kSize));
  EXPECT_EQ(start.header("X-Upload-Content-Type"), kType);
  EXPECT_EQ(start.target, "/upload/drive/v3/files?uploadType=resumable&fields=id,createdTime,appProperties");
  const auto put = seen("PUT").at(0);
  EXPECT_EQ(put.header("Content-Length"), std::to_string(kSize));
  // Searches again from one character past the first match. Finding nothing means the header was
  // sent exactly once; a second one could come from both the HTTP library and the caller setting
  // it.
  EXPECT_EQ(put.head.find("Content-Length", put.head.find("Content-Length") + 1), std::string::npos) << put.head;
  // The size is known beforehand, so the body must not go out in chunks.
  EXPECT_EQ(put.header("Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(put.header("Authorization"), std::nullopt) << "the upload address carries the authorisation";
  EXPECT_EQ(put.header("Content-Type"), kType);
  EXPECT_EQ(drive_.file(id)->name, "b.vondo");

  const auto down = download(id);
  ASSERT_FALSE(down.is_error()) << down.error();
  const json reply = down.json();
  EXPECT_TRUE(down.text().starts_with(R"({"status":200,"body":null,"archive":{"name":)")) << down.text();
  EXPECT_EQ(reply["archive"]["size"], kSize);
  const fs::path got = *archive_path(reply["archive"]["name"].get<std::string>());
  EXPECT_EQ(file_bytes(got), file_bytes(drive_.path_of(id)));
  // Compared with the generated bytes too, since the check above would also pass if both files
  // were damaged alike or unreadable.
  EXPECT_EQ(file_bytes(got), pattern(kSize));
}

// An HTTP status from the service, even 401 or 500, is a successful call that carries the status.
// The call itself fails only when there is no usable answer, as with a start that names no upload
// address.
TEST_F(DriveTest, RefusalsComeBackAsRepliesAndFailuresAsSentences) {
  struct Case {
    const char* what;
    std::function<void(Behaviour&)> behave;
    bool expire;
    int status;  // 0: the call fails with `error`
    const char* error;
    // PUT requests expected in this case: 0 shows that no archive bytes are sent after a failed
    // start, and 1 that a bad answer is not retried.
    std::size_t puts;
  };
  const Case cases[] = {
      {"expired token at the start", [](Behaviour&) {}, true, 401, "", 0},
      {"start refused", [](Behaviour& b) { b.start_status = 403; }, false, 403, "", 0},
      {"start without Location", [](Behaviour& b) { b.start_location = false; }, false, 0,
       "Google Drive did not start the upload.", 0},
      {"PUT answered 308", [](Behaviour& b) { b.put = Behaviour::Put::Incomplete; }, false, 308, "", 1},
      {"500 after part of the body", [](Behaviour& b) { b.put = Behaviour::Put::FailMidway; }, false, 500, "", 1},
  };
  // One archive serves all the cases, so a failed upload must leave it in place.
  const std::string name = archive(3u << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The double keeps its behaviour between cases. Without this reset, the 403 set by the second
    // case would still refuse the start in the later ones.
    drive_.behave([](Behaviour& b) { b = Behaviour{}; });
    drive_.behave(c.behave);
    const std::size_t puts_before = seen("PUT").size();
    // A token the double did not issue stands in for an expired one.
    const std::string token = c.expire ? "ya29.unknown" : token_;
    auto reply = upload_archive(link_, name, token, "{}", kType);
    if (c.status == 0) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.message(), c.error);
    } else {
      ASSERT_TRUE(reply.ok()) << reply.message();
      EXPECT_EQ(reply->status, c.status);
      // A 308 says the upload is incomplete and is no error reply, so there is no error body to
      // look for.
      if (c.status != 308) {
        EXPECT_NE(reply->body.find("\"error\""), std::string::npos) << reply->body;
      }
    }
    EXPECT_EQ(seen("PUT").size() - puts_before, c.puts);
  }
}

TEST_F(DriveTest, BadUploadsFailWithTheirSentence) {
  const std::string name = archive(1024);
  // The name is checked before any file is looked for, so a path gets this sentence; the
  // well-formed name below gets as far as the failed open.
  EXPECT_EQ(upload("../etc/passwd", token_).error(), "Not a backup archive.");
  EXPECT_TRUE(upload(std::string(32, 'b') + ".vondo", token_).error().starts_with("Unable to open the backup: "));
  // The line break would start a second header. The same must hold for the token, tried next with
  // a trailing newline.
  EXPECT_TRUE(
      upload(name, token_, "text/plain\r\nX-Evil: 1").error().starts_with("Google Drive could not be reached: "));
  EXPECT_TRUE(upload(name, token_ + "\n").error().starts_with("Google Drive could not be reached: "));
  EXPECT_TRUE(drive_.requests().empty()) << "no request leaves with a broken header";

  DriveLink closed = link_;
  // Relies on nothing listening on this local port, so the connection is refused at once. The
  // address is changed in a copy, which leaves `link_` as it was.
  closed.upload_base = "http://127.0.0.1:9";
  auto reply = upload_archive(closed, name, token_, "{}", kType);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.message().starts_with("Google Drive could not be reached: ")) << reply.message();
}

// The limit runs from the last progress, and waiting for the answer counts too: the second case
// has sent all its bytes and still fails.
TEST_F(DriveTest, AnUploadWithoutProgressFailsAfterTheStallLimit) {
  struct Case {
    const char* what;
    Behaviour::Put put;
    milliseconds answer_delay;
    bool stalls;
  };
  const Case cases[] = {
      {"the service stops reading", Behaviour::Put::StopReading, milliseconds(4'000), true},
      {"no answer after the last byte", Behaviour::Put::AnswerLate, milliseconds(4'000), true},
      {"an answer within the limit", Behaviour::Put::AnswerLate, milliseconds(300), false},
  };
  // Larger than what the loopback socket buffers take before the reader must wait.
  const std::string name = archive(96u << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both fields are set in each case, so nothing carries over from the case before.
    drive_.behave([&](Behaviour& b) {
      b.put = c.put;
      b.answer_delay = c.answer_delay;
    });
    const auto began = std::chrono::steady_clock::now();
    auto reply = upload_archive(link_, name, token_, "{}", kType);
    const auto took = std::chrono::steady_clock::now() - began;
    if (!c.stalls) {
      ASSERT_TRUE(reply.ok()) << reply.message();
      EXPECT_EQ(reply->status, 200);
      continue;
    }
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.message(),
              "The upload to Google Drive stopped making progress. Check your connection and try again.");
    // The lower bound shows that the upload was not given up early, the upper one that the limit
    // ended it and not some longer timeout.
    EXPECT_GE(took, link_.stall_limit);
    EXPECT_LT(took, std::chrono::seconds(10));
    // The abandoned upload ends its request instead of going on unwatched: once the service reads
    // again it finds the connection closed, and no file is made.
    const std::size_t stored = drive_.stored_files();
    // The double holds its side for up to 4 s, so the connection may stay open for a while after
    // the call has returned. The deadline turns an upload that goes on into a failed check instead
    // of an endless loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (drive_.open_connections() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(drive_.open_connections(), 0);
    // Checked only here: with a late answer the double has already received the whole body, so it
    // may store the file.
    if (c.put == Behaviour::Put::StopReading) {
      EXPECT_EQ(drive_.stored_files(), stored);
    }
  }
}

TEST_F(DriveTest, FileIdsAreCheckedBeforeAnyRequest) {
  // Covers an empty id, a slash, a space, a dot, a letter outside ASCII, the parent folder and a
  // query. The ids go into a request address, where several of these would change what is asked
  // for.
  for (const std::string id : {"", "a/b", "a b", "a.b", "caf\xc3\xa9", "..", "a?alt=x"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(download(id).error(), "Not a Google Drive file.");
  }
  EXPECT_TRUE(drive_.requests().empty());
  // Letters, digits, hyphen and underscore pass the check, so this id reaches the service, and its
  // 404 comes back as a reply.
  const auto unknown = download("Az09-_unknown");
  ASSERT_FALSE(unknown.is_error()) << unknown.error();
  EXPECT_EQ(unknown.json()["status"], 404);
  EXPECT_EQ(unknown.json()["archive"], nullptr);
  EXPECT_NE(unknown.json()["body"].get<std::string>().find("File not found"), std::string::npos);
  EXPECT_EQ(archives_left(), 0u) << "a refused download creates no file";
}

TEST_F(DriveTest, DownloadsEndOnSilenceNotOnLength) {
  const std::string id = drive_.add_file(std::string(200'000, 'v'));
  struct Case {
    const char* what;
    Behaviour::Media media;
    const char* error;  // empty: succeeds
  };
  const Case cases[] = {
      {"bytes keep arriving for longer than the idle limit", Behaviour::Media::Slow, ""},
      {"the file is sent from another address", Behaviour::Media::Moved, ""},
      {"silent for longer than the idle limit", Behaviour::Media::Silent, "The download from Google Drive failed: "},
      {"cut off in the middle", Behaviour::Media::CutOff, "The download from Google Drive failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drive_.behave([&](Behaviour& b) {
      b.media = c.media;
      b.slow_pieces = 10;
      b.piece_delay = milliseconds(250);  // 2.5 s in all, never 1 s without a byte
      // Four times the idle limit, so the silent case must be given up before the double would
      // speak again.
      b.silence = milliseconds(4'000);
    });
    const auto began = std::chrono::steady_clock::now();
    auto got = download_archive(link_, id, token_);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(got.ok()) << got.message();
      if (c.media == Behaviour::Media::Slow) {
        // Proves that the slow download really lasted longer than the limit. Its success then
        // shows that the limit counts from the last byte, not from the start.
        EXPECT_GT(std::chrono::steady_clock::now() - began, link_.idle_limit);
      }
      EXPECT_EQ(got->archive_size, 200'000u);
      // Removes the finished archive so that the count below is zero after a success as well.
      EXPECT_EQ(discard_archive(*got->archive_name).ok(), true);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.message().starts_with(c.error)) << got.message();
    }
    EXPECT_EQ(archives_left(), 0u) << "a failed download leaves no partial archive";
  }
}

TEST_F(DriveTest, ThePageLearnsTheDoublesAddressesAndTestClient) {
  const auto settings = harness_.call("google_drive_settings", json::object())->json();
  const std::string origin = drive_.origin();
  // Compares the whole object, so an additional or missing setting fails too.
  EXPECT_EQ(settings, json({{"authorizationEndpoint", origin + "/o/oauth2/v2/auth"},
                            {"tokenEndpoint", origin + "/token"},
                            {"revocationEndpoint", origin + "/revoke"},
                            {"driveApi", origin + "/drive/v3"},
                            {"uploadApi", origin + "/upload/drive/v3"},
                            {"clientId", testing::DriveDouble::kClientId},
                            {"clientSecret", testing::DriveDouble::kClientSecret}}));
}

// Works without the fixture: the addresses go in through `link`, and the limits keep their
// defaults.
TEST(DriveTlsTest, OnlyTheGivenAuthorityIsTrusted) {
  testing::TempHome home;
  testing::TestCertificateAuthority trusted("Drive Test CA");
  testing::TestCertificateAuthority stranger("Another CA");
  testing::DriveDouble drive(&trusted);
  const std::string token = drive.issue_token();
  // Eight bytes, which the download's size is compared with below.
  const std::string id = drive.add_file("over tls");
  auto name = create_archive(pattern(4096));
  ASSERT_TRUE(name.ok());

  DriveLink link;
  link.upload_base = link.api_base = drive.origin();
  link.ca_file = trusted.ca_file();
  auto up = upload_archive(link, *name, token, "{}", kType);
  ASSERT_TRUE(up.ok()) << up.message();
  EXPECT_EQ(up->status, 200);
  auto down = download_archive(link, id, token);
  ASSERT_TRUE(down.ok()) << down.message();
  EXPECT_EQ(down->archive_size, 8u);

  // The double, the token and the archive stay the same and only the authority differs, so the
  // refusals must come from the certificate check.
  link.ca_file = stranger.ca_file();
  auto refused_up = upload_archive(link, *name, token, "{}", kType);
  ASSERT_FALSE(refused_up.ok());
  EXPECT_TRUE(refused_up.message().starts_with("Google Drive could not be reached: ")) << refused_up.message();
  auto refused_down = download_archive(link, id, token);
  ASSERT_FALSE(refused_down.ok());
  EXPECT_TRUE(refused_down.message().starts_with("Google Drive could not be reached: ")) << refused_down.message();
}

}  // namespace
}  // namespace vondo::backup
