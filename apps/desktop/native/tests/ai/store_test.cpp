// The model store: its read-only views, the group moves, inline writes and release-bound downloads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "../support/http_server.hpp"
#include "../support/temp_home.hpp"
#include "ai.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Missing parent directories are created first, since an ofstream does not make them. Opening
// truncates, so a second call for the same path replaces the old text, which the loops over
// release texts and last-use marks rely on. The temporary stream closes at the end of its
// statement, so the bytes are readable on return.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Feeds all bytes to the hasher in one update and returns the digest as 64 hexadecimal digits. The
// tests derive their pinned digests from the content this way, so changing a content string needs
// no new constant.
std::string sha256_of(const std::string& bytes) {
  download::Sha256 state;
  state.update(bytes.data(), bytes.size());
  return state.finish_hex();
}

// Goes through text because the commands return ordered_json, another type than json. The parsed
// copy sorts its keys, so the comparisons below do not depend on the order in which a command
// writes its fields.
json plain(const nlohmann::ordered_json& value) { return json::parse(value.dump()); }

// googletest builds a new fixture for each test, so every test starts with its own home, an empty
// store and its own worker slot.
class ModelStoreTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Members are initialised in declaration order: `home` has to stand above this line, because the
  // data directory is resolved here and must already lie in the temporary home.
  fs::path root = ai_model_data_dir();
  llm::LlmState llm_state;
};

TEST_F(ModelStoreTest, EmptyStoreReportsNothingInstalled) {
  EXPECT_EQ(root, home.path() / ".local/share/com.vondo.desktop/models");
  // The eight required files equal the six files and two manifests that ModelReleaseTest expects
  // of the shipped list.
  EXPECT_EQ(plain(ai_model_install_status()), (json{{"root", root.string()},
                                                    {"installed", false},
                                                    {"installedFiles", 0},
                                                    {"requiredFiles", 8},
                                                    {"installedRelease", nullptr}}));
  EXPECT_EQ(plain(ai_model_disk_usage())["groups"], (json{{"embeddings", 0}, {"ocr", 0}, {"llm", 0}}));
  EXPECT_EQ(plain(ai_model_rollback_status()), (json{{"embeddings", false}, {"ocr", false}, {"llm", false}}));
  const json info = plain(ai_model_info());
  EXPECT_FALSE(info["embeddings"]);
  EXPECT_FALSE(info["classification"]);
  EXPECT_FALSE(info["ocr"]);
  // A group that was never used gives null rather than 0, so it cannot be mistaken for a use at
  // time zero.
  EXPECT_TRUE(info["embeddingLastUse"].is_null());
  EXPECT_EQ(info["embeddingDimensions"], 384);
}

TEST_F(ModelStoreTest, InstallStatusCountsEntriesAndReadsTheReleaseText) {
  // A directory where a file belongs counts for the install status.
  fs::create_directories(root / "embeddings/all-MiniLM-L6-v2/model_quantized.onnx");
  write_file(root / "ocr/tesseract/eng.traineddata", "r");
  // Only an object whose `release` is a string yields a release. A number, broken JSON and an
  // array each give null, and the status call still answers.
  const std::vector<std::pair<std::string, json>> releases = {
      {R"({"release": "2026.07-support-1"})", "2026.07-support-1"},
      {R"({"release": 3})", nullptr},
      {"not json", nullptr},
      {R"(["release"])", nullptr},
  };
  // Each round overwrites the same release.json, so the count stays at 3: the directory named like
  // the model, eng.traineddata and release.json. A text that cannot be read as a release still
  // counts as an installed file.
  for (const auto& [text, expected] : releases) {
    SCOPED_TRACE(text);
    write_file(root / "embeddings/release.json", text);
    const json status = plain(ai_model_install_status());
    EXPECT_EQ(status["installedFiles"], 3);
    EXPECT_EQ(status["installed"], false);
    EXPECT_EQ(status["installedRelease"], expected);
  }
  const json info = plain(ai_model_info());
  // True although tokenizer.json was never written and release.json now holds an array: neither is
  // needed for this flag.
  EXPECT_TRUE(info["embeddings"]);
  EXPECT_FALSE(info["ocr"]);  // the detection model is missing
}

TEST_F(ModelStoreTest, VerifyChecksFilesByDigest) {
  const std::string bytes = "tokenizer bytes";
  const std::string digest = sha256_of(bytes);
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper has undefined behaviour for negative
  // values, which a plain char may hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_file(root / "embeddings/all-MiniLM-L6-v2/tokenizer.json", bytes);
  // A directory at a file's path. The install status counts such an entry, but verification must
  // not, as the third check shows.
  fs::create_directories(root / "embeddings/release.json");
  // The results come back in the order of the requests, so got[0] to got[3] match these four
  // entries. The first one shows what is tolerated: backslashes as separators, upper-case digits
  // and white space around the digest.
  auto checks = verify_ai_models({
      {"embeddings\\all-MiniLM-L6-v2\\tokenizer.json", " " + upper + "\n"},
      {"embeddings/all-MiniLM-L6-v2/tokenizer.json", digest.substr(0, 63)},
      {"embeddings/release.json", digest},
      {"ocr/missing", digest},
  });
  ASSERT_TRUE(checks.ok()) << checks.message();
  std::vector<std::tuple<std::string, bool, bool, std::uint64_t>> got;
  for (const auto& check : *checks) got.emplace_back(check.relative_path, check.present, check.ok, check.bytes);
  // The path is echoed as the caller wrote it, backslashes included, not in its normalised form.
  EXPECT_EQ(std::get<0>(got[0]), "embeddings\\all-MiniLM-L6-v2\\tokenizer.json");
  EXPECT_EQ(std::make_tuple(std::get<1>(got[0]), std::get<2>(got[0]), std::get<3>(got[0])),
            std::make_tuple(true, true, std::uint64_t{bytes.size()}));
  // A digest one digit short does not fail the call; the file is reported as present but not ok.
  EXPECT_EQ(std::make_pair(std::get<1>(got[1]), std::get<2>(got[1])), std::make_pair(true, false));
  EXPECT_EQ(std::make_pair(std::get<1>(got[2]), std::get<2>(got[2])), std::make_pair(false, false));
  EXPECT_EQ(std::get<3>(got[3]), 0u);

  // One refused path fails the whole call, even after a valid entry. "embeddings/../../x" begins
  // inside the store, but its second ".." climbs above the root; the last path shows that a
  // leading backslash counts as absolute too.
  for (const char* refused : {"../outside", "embeddings/../../x", "/etc/passwd", "\\etc\\passwd"}) {
    SCOPED_TRACE(refused);
    auto result = verify_ai_models({{"embeddings/release.json", digest}, {refused, digest}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "Invalid model file path.");
  }
}

TEST_F(ModelStoreTest, LastUseMarks) {
  // White space around the number and a plus sign are accepted. 18446744073709551616 is 2^64, one
  // more than a 64-bit unsigned value can hold, and must read as no mark instead of wrapping to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> marks = {
      {" 123\n", 123}, {"+5", 5}, {"letters", std::nullopt}, {"18446744073709551616", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, expected] : marks) {
    SCOPED_TRACE(text);
    write_file(root / "usage/ocr", text);
    EXPECT_EQ(model_last_use("ocr"), expected);
  }
  // Taken before the mark is written and in the same unit, milliseconds since the epoch, so the
  // mark can be equal to it or later but not earlier.
  const auto before = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  mark_model_used("embeddings");
  ASSERT_TRUE(model_last_use("embeddings"));
  EXPECT_GE(*model_last_use("embeddings"), before);
  EXPECT_EQ(plain(ai_model_info())["embeddingLastUse"], *model_last_use("embeddings"));
}

// Follows one group through its states. The contents v1, v2 and v3 tell which copy survives each
// step, so the order of the calls matters.
TEST_F(ModelStoreTest, GroupsFollowTheStateTable) {
  const fs::path model = root / "embeddings/all-MiniLM-L6-v2/model_quantized.onnx";
  write_file(model, "v1");
  ASSERT_EQ(backup_ai_model_group(llm_state, "embeddings").value(), true);  // installed -> copy only
  EXPECT_FALSE(fs::exists(model));
  EXPECT_TRUE(plain(ai_model_rollback_status())["embeddings"]);
  // The false result means nothing was moved. An empty group must not replace the earlier copy, or
  // the only way back to v1 would be lost.
  ASSERT_EQ(backup_ai_model_group(llm_state, "embeddings").value(), false);  // nothing installed: copy kept
  EXPECT_TRUE(fs::exists(root / ".rollback/embeddings/all-MiniLM-L6-v2/model_quantized.onnx"));
  write_file(model, "v2");
  // v2 is dropped while the older copy stays: the rollback below brings back v1, not v2.
  ASSERT_TRUE(delete_ai_model_group(llm_state, "embeddings").ok());  // installed + copy -> copy only
  EXPECT_FALSE(fs::exists(root / "embeddings"));
  EXPECT_TRUE(plain(ai_model_rollback_status())["embeddings"]);
  write_file(model, "v3");
  ASSERT_TRUE(rollback_ai_model_group(llm_state, "embeddings").ok());  // copy replaces what is installed
  std::ifstream restored(model);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "v1");
  EXPECT_FALSE(plain(ai_model_rollback_status())["embeddings"]);
  // A rollback uses up its copy, so a second one has nothing to restore and must fail without
  // touching the installed v1.
  auto again = rollback_ai_model_group(llm_state, "embeddings");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), "No rollback is available for embeddings.");
  ASSERT_TRUE(delete_ai_model_group(llm_state, "ocr").ok());  // nothing installed is not an error

  // Group names match exactly, including case. "../embeddings" is refused as an unknown name, so
  // it is not used as a path.
  for (const char* name : {"OCR", "models", "", "../embeddings"}) {
    SCOPED_TRACE(name);
    const std::string expected = "Unknown model group: " + std::string(name) + ".";
    EXPECT_EQ(backup_ai_model_group(llm_state, name).message(), expected);
    EXPECT_EQ(rollback_ai_model_group(llm_state, name).message(), expected);
    EXPECT_EQ(delete_ai_model_group(llm_state, name).message(), expected);
  }
  // None of the nine refused calls touched the restored model.
  EXPECT_TRUE(fs::exists(model));
}

TEST_F(ModelStoreTest, LlmGroupChangesStopTheWorkerFirst) {
  // A real child process plays the worker, because the test has to see it end. It blocks in pause
  // until a signal arrives.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  {
    // The inner block releases this guard before the delete runs, which has to reach the same slot
    // in order to empty it.
    auto slot = llm_state.worker.lock_or_recover();
    llm::Worker worker;
    worker.pid = child;
    *slot = std::move(worker);
  }
  ASSERT_TRUE(delete_ai_model_group(llm_state, "llm").ok());
  EXPECT_FALSE(*llm_state.worker.lock_or_recover());
  // Signal 0 delivers nothing and only asks whether the process exists. An ended child that nobody
  // waited for would still be found, so -1 shows that the wait happened as well.
  EXPECT_EQ(::kill(child, 0), -1);  // ended and reaped
}

TEST_F(ModelStoreTest, WritesOnlyTheReleaseManifests) {
  ModelRelease release;
  release.manifests = {"embeddings/release.json", "ocr/tesseract/model.json"};
  // The backslash form matches the manifest listed with forward slashes, so paths are normalised
  // before the lookup.
  ASSERT_TRUE(write_ai_model_file(release, "ocr\\tesseract\\model.json", "{\"kind\":\"ocr\"}").ok());
  std::ifstream written(root / "ocr/tesseract/model.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "{\"kind\":\"ocr\"}");
  // The first two fail as paths. The third is a well-formed path inside the store, but this
  // release does not list it as a manifest.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"../release.json", "Invalid model file path."},
      {"/tmp/release.json", "Invalid model file path."},
      {"embeddings/all-MiniLM-L6-v2/model_quantized.onnx",
       "Not a model manifest of this release: embeddings/all-MiniLM-L6-v2/model_quantized.onnx."},
  };
  for (const auto& [path, message] : refused) {
    SCOPED_TRACE(path);
    auto result = write_ai_model_file(release, path, "x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), message);
  }
  // The refusal comes before any directory is made. The next line looks where "../release.json"
  // would have landed, beside the store.
  EXPECT_FALSE(fs::exists(root / "embeddings"));
  EXPECT_FALSE(fs::exists(root.parent_path() / "release.json"));
}

TEST_F(ModelStoreTest, DownloadsOnlyWhatTheReleaseListsAndReportsProgress) {
  // 5 * 1024 * 1024 + 17 is 5,242,897 bytes. The server's handler holds a reference to this
  // string, so it is declared first and outlives the server.
  const std::string content(5 * 1024 * 1024 + 17, 'm');
  testing::LoopbackHttpServer server(
      [&](const testing::HttpRequest& request) { return testing::serve_ranged(request, content); });
  const std::string url = server.url("/model_quantized.onnx");
  const std::string path = "embeddings/all-MiniLM-L6-v2/model_quantized.onnx";
  ModelRelease release;
  // One entry that can be downloaded, one whose pinned digest the served content does not match,
  // and one without a digest.
  release.files = {{path, url, sha256_of(content)},
                   {"ocr/tesseract/eng.traineddata", server.url("/eng"), std::string(64, '0')},
                   {"ocr/tesseract/osd.traineddata", server.url("/osd"), std::nullopt}};
  // In order: a file the release does not list, another address than the listed one, another
  // digest than the pinned one, an entry without a pinned digest, and a path that leaves the
  // store. The fourth is refused although the caller supplies a digest.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> refused = {
      {"embeddings/other.onnx", url, sha256_of(content), "Not a model file of this release: embeddings/other.onnx."},
      {path, server.url("/elsewhere"), sha256_of(content),
       "The download of " + path + " does not match its entry in the release list."},
      {path, url, std::string(64, 'a'), "The download of " + path + " does not match its entry in the release list."},
      {"ocr/tesseract/osd.traineddata", server.url("/osd"), std::string(64, '0'),
       "The release list has no pinned digest for ocr/tesseract/osd.traineddata yet."},
      {"../x", url, sha256_of(content), "Invalid model file path."},
  };
  for (const auto& [relative, address, digest, message] : refused) {
    SCOPED_TRACE(message);
    auto result = download_ai_model_file(release, relative, address, digest, nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), message);
  }
  // All five were refused before the server was contacted.
  EXPECT_TRUE(server.requests().empty());

  std::vector<json> events;
  auto record = [&](const nlohmann::ordered_json& payload) { events.push_back(plain(payload)); };
  // Backslashes and a "." part lead to the same listed file. The events must carry this spelling,
  // not the normalised one, so that a caller can match them to its request.
  const std::string given = "embeddings\\all-MiniLM-L6-v2\\.\\model_quantized.onnx";
  ASSERT_TRUE(download_ai_model_file(release, given, url, " " + sha256_of(content), record).ok());
  EXPECT_EQ(fs::file_size(root / path), content.size());
  // One event for progress and one for the check afterwards. The second carries zeros for both
  // counts, so `verifying` has to be read before the numbers.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) EXPECT_EQ(event["relativePath"], given);
  EXPECT_EQ(events[0]["total"], content.size());
  EXPECT_EQ(events[1], (json{{"relativePath", given}, {"received", 0}, {"total", 0}, {"verifying", true}}));

  events.clear();
  ASSERT_TRUE(download_ai_model_file(release, path, url, sha256_of(content), record).ok());
  EXPECT_TRUE(events.empty());  // already present: no request, no event
  // The count covers the whole test so far: one request for the first download, none for the
  // repeated call.
  EXPECT_EQ(server.requests().size(), 1u);

  // The host serves other bytes than the list pins: nothing is installed.
  auto mismatch = download_ai_model_file(release, "ocr/tesseract/eng.traineddata", server.url("/eng"),
                                         std::string(64, '0'), nullptr);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_NE(mismatch.message().find("eng.traineddata failed its checksum"), std::string::npos);
  // Neither the final name nor the partial file may remain, so the rejected bytes cannot pass for
  // an installed file.
  EXPECT_FALSE(fs::exists(root / "ocr/tesseract/eng.traineddata"));
  EXPECT_FALSE(fs::exists(root / "ocr/tesseract/eng.traineddata.part"));
}

TEST_F(ModelStoreTest, AResourceCopyWithThePinnedDigestIsLinkedInPlaceOfADownload) {
  const fs::path resources = home.path() / "resources";
  ::setenv("VONDO_TEST_RESOURCE_DIR", resources.c_str(), 1);
  // Two different contents for the same file, one in the resource directory and one on the server,
  // so the pinned digest alone decides which source is used.
  const std::string debian = "the installed recognition data";
  const std::string served = "the release's recognition data";
  write_file(resources / "models/ocr/tesseract/eng.traineddata", debian);
  testing::LoopbackHttpServer server(
      [&](const testing::HttpRequest& request) { return testing::serve_ranged(request, served); });
  const std::string path = "ocr/tesseract/eng.traineddata";
  struct Case {
    const char* name;
    std::string pinned;  // the digest the release list pins
    bool linked;         // the installed copy is used; otherwise the file is downloaded
  };
  for (const Case& c : {Case{"the copy is the pinned file", sha256_of(debian), true},
                        Case{"the copy differs from the pinned file", sha256_of(served), false}}) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Without this the second case would find the link left by the first. The error_code overload
    // reports failure without throwing.
    fs::remove_all(root, ignored);
    ModelRelease release;
    release.files = {{path, server.url("/eng"), c.pinned}};
    // The server's request list grows across both cases, so each case compares against its own
    // starting count.
    const std::size_t before = server.requests().size();
    std::vector<json> events;
    auto record = [&](const nlohmann::ordered_json& payload) { events.push_back(plain(payload)); };
    ASSERT_TRUE(download_ai_model_file(release, path, server.url("/eng"), c.pinned, record).ok());
    EXPECT_EQ(fs::is_symlink(root / path), c.linked);
    EXPECT_EQ(server.requests().size() - before, c.linked ? 0u : 1u);
    EXPECT_EQ(events.empty(), c.linked);
    // Whichever way the file arrived, it must verify against its pin; for the link this means
    // hashing the file it points to.
    auto checks = verify_ai_models({{path, c.pinned}});
    ASSERT_TRUE(checks.ok());
    EXPECT_TRUE((*checks)[0].ok);
    EXPECT_EQ(plain(ai_model_install_status())["installedFiles"], 1);
  }
  ::unsetenv("VONDO_TEST_RESOURCE_DIR");
}

TEST(ModelReleaseTest, ShippedListParsesAndNamesOnlySafePaths) {
  const ModelRelease& release = shipped_model_release();
  EXPECT_FALSE(release.tag.empty());
  EXPECT_EQ(release.files.size(), 6u);
  EXPECT_EQ(release.manifests, (std::vector<std::string>{"embeddings/release.json", "ocr/tesseract/model.json"}));
  for (const auto& file : release.files) {
    SCOPED_TRACE(file.relative_path);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(file.url.rfind("https://", 0), 0u);
    // Digests not pinned yet stay null; a pinned one is 64 hexadecimal digits.
    if (file.sha256) {
      EXPECT_EQ(file.sha256->size(), 64u);
    }
  }
  // A single path that leaves the store makes the whole list fail to parse.
  EXPECT_FALSE(parse_model_release(R"({"files": [{"relativePath": "../x", "url": "https://h/x"}]})").ok());
}

}  // namespace
}  // namespace vondo::ai
