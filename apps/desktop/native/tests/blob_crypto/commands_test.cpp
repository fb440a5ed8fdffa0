// The blob commands through the command table, as a page calls them: JSON arguments or a raw body with
// headers, JSON or raw-bytes replies, error texts. HOME points at a fresh directory for every test.
#include "commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "blob_crypto.hpp"

namespace vondo::blob_crypto {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Answer = shell::Responder::Answer;
using Headers = std::map<std::string, std::string>;

// The two ids have the accepted shape, 64 lower-case hex digits, without being the hash of
// anything stored under them.
const std::string kIdA = std::string(64, 'a');
const std::string kIdB = std::string(64, 'b');

// Reads two digits at a time, so "0aff" gives 0x0a and 0xff. A last odd digit is dropped, and a
// pair that does not start with a hex digit makes std::stoi throw.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A missing file reads as no bytes, so a test that cares about absence must check fs::exists
// instead.
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// text is on file before the next command runs.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

class BlobCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/vondo-blob-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    ::setenv("HOME", pattern, 1);
    // Just the expected path: nothing creates the directory here, and several tests depend on it
    // being absent until a command makes it.
    blobs_ = home_ / ".vondo" / "blobs";
    register_commands(table_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Dispatches one command and blocks until its responder is called, which may happen on another
  // thread. The payload variant chooses between JSON arguments and a raw body.
  Answer call(const std::string& name, std::variant<json, Bytes> payload, Headers headers = {}) {
    // The responder's callback shares ownership of the promise, so an answer that arrives after
    // this call has given up still has somewhere to go.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    shell::Responder responder([promise](Answer value) { promise->set_value(std::move(value)); });
    shell::Call call{name, "main", std::move(payload), std::move(headers)};
    EXPECT_TRUE(table_.dispatch(app_, call, responder)) << name;
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      // The placeholder is a string, which is the error alternative of the answer, so the caller's
      // own check fails as well instead of hanging in get().
      return std::string("no answer");
    }
    return answer.get();
  }
  Answer call(const std::string& name, json args) { return call(name, std::variant<json, Bytes>(std::move(args))); }

  // Returns a marker instead of failing, so that comparing it with an expected error text prints a
  // readable mismatch.
  static std::string error_of(const Answer& answer) {
    if (auto* text = std::get_if<std::string>(&answer)) return *text;
    return "(no error)";
  }
  // A reply may hold either JSON type. The ordered one is parsed again into plain json, so
  // comparisons do not depend on the order of keys.
  static json json_of(const Answer& answer) {
    if (auto* value = std::get_if<json>(&answer)) return *value;
    if (auto* ordered = std::get_if<nlohmann::ordered_json>(&answer)) return json::parse(ordered->dump());
    ADD_FAILURE() << "expected JSON, got " << (answer.index() == 1 ? "bytes" : "error " + std::get<2>(answer));
    return nullptr;
  }
  static Bytes bytes_of(const Answer& answer) {
    if (auto* value = std::get_if<shell::Bytes>(&answer)) return *value;
    ADD_FAILURE() << "expected bytes, got " << (answer.index() == 2 ? "error " + std::get<2>(answer) : "JSON");
    return {};
  }

  Answer seal(std::string_view plaintext, Headers headers) {
    return call("blob_seal", text_bytes(plaintext), std::move(headers));
  }

  fs::path home_;
  fs::path blobs_;
  shell::Application app_{shell::ApplicationContext{}, shell::Application::Handlers{}};
  commands::CommandTable table_;
};

json read_vectors() {
  std::ifstream file(std::string(VONDO_TESTDATA_DIR) + "/blob-seal.json");
  return json::parse(file);
}

// A well-formed key of 32 equal bytes, for tests where the key's value does not matter.
const std::string kKey = encode_base64(Bytes(32, 0x42));

TEST_F(BlobCommandsTest, EveryCommandRefusesABadIdAndTouchesNothing) {
  // The ids fail for different reasons: upper case, one digit short, one too many, a letter past
  // "f", a path that climbs out of the blob directory, and nothing at all.
  const std::string bad_ids[] = {std::string(64, 'A'),       std::string(63, 'a'), std::string(65, 'a'),
                                 std::string(63, 'a') + "g", "../../.bashrc",      ""};
  for (const auto& id : bad_ids) {
    SCOPED_TRACE(id);
    const std::string expected = "Not a blob id: " + id;
    EXPECT_EQ(error_of(call("blob_put", text_bytes("x"), {{"vondo-blob-id", id}})), expected);
    EXPECT_EQ(error_of(call("blob_get", json{{"id", id}})), expected);
    EXPECT_EQ(error_of(call("blob_has", json{{"id", id}})), expected);
    EXPECT_EQ(error_of(call("blob_delete", json{{"id", id}})), expected);
    // The key and IV are malformed as well, so getting the id error shows that the id is checked
    // before either of them.
    EXPECT_EQ(error_of(call("blob_open", json{{"id", id}, {"key", "?"}, {"iv", "?"}})), expected);
  }
  // A refused id must be caught before the directory is made, and the climbing path would have
  // landed on .bashrc in the home directory.
  EXPECT_FALSE(fs::exists(blobs_));
  EXPECT_FALSE(fs::exists(home_ / ".bashrc"));
}

TEST_F(BlobCommandsTest, PutGetHasListDelete) {
  EXPECT_EQ(json_of(call("blob_put", text_bytes("sealed bytes"), {{"vondo-blob-id", kIdA}})), nullptr);
  EXPECT_EQ(bytes_of(call("blob_get", json{{"id", kIdA}})), text_bytes("sealed bytes"));
  EXPECT_EQ(json_of(call("blob_has", json{{"id", kIdA}})), true);
  EXPECT_EQ(json_of(call("blob_has", json{{"id", kIdB}})), false);
  EXPECT_EQ(json_of(call("blob_list", json::object())), json::array({kIdA}));
  EXPECT_EQ(json_of(call("blob_delete", json{{"id", kIdA}})), nullptr);
  EXPECT_EQ(json_of(call("blob_has", json{{"id", kIdA}})), false);
  EXPECT_EQ(bytes_of(call("blob_get", json{{"id", kIdA}})), Bytes{});    // absent: an empty body, not an error
  EXPECT_EQ(json_of(call("blob_delete", json{{"id", kIdA}})), nullptr);  // absent counts as deleted
  EXPECT_EQ(json_of(call("blob_list", json::object())), json::array());
}

TEST_F(BlobCommandsTest, DirectoryIsPrivateWhateverTheMaskAndFilesAre0600) {
  // A mask of 0 removes no permission bits, so the modes seen below are those the command sets
  // itself. The mask belongs to the whole process, so it is put back before any assertion can
  // leave the test.
  const mode_t previous = ::umask(0);
  auto answer = call("blob_put", text_bytes("x"), {{"vondo-blob-id", kIdA}});
  ::umask(previous);
  EXPECT_EQ(json_of(answer), nullptr);
  struct stat info {};
  ASSERT_EQ(::stat(blobs_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((blobs_ / kIdA).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(BlobCommandsTest, ListSkipsPartFilesDirectoriesAndOtherNamesWithoutCreatingTheDirectory) {
  EXPECT_EQ(json_of(call("blob_list", json::object())), json::array());
  EXPECT_FALSE(fs::exists(blobs_));

  fs::create_directories(blobs_);
  write_file(blobs_ / kIdA, "blob");
  write_file(blobs_ / (kIdB + ".part"), "half a write");
  write_file(blobs_ / std::string(64, 'C'), "upper case");
  write_file(blobs_ / "notes.txt", "other");
  // The name is a valid id, so only the check for a regular file can keep this entry out of the
  // list.
  fs::create_directory(blobs_ / std::string(64, 'd'));
  fs::create_symlink(blobs_ / kIdA, blobs_ / std::string(64, 'e'));       // a link to a file counts
  fs::create_symlink(blobs_ / "missing", blobs_ / std::string(64, 'f'));  // a dangling one does not
  json listed = json_of(call("blob_list", json::object()));
  std::vector<std::string> ids = listed.get<std::vector<std::string>>();
  // Directory order is not defined, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{kIdA, std::string(64, 'e')}));
}

TEST_F(BlobCommandsTest, ListGivesEachFileItsModificationTimeWhenAsked) {
  fs::create_directories(blobs_);
  write_file(blobs_ / kIdA, "old");
  write_file(blobs_ / kIdB, "new");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Backdating one file makes the two times differ by an hour, which tells a real file time from
  // the time of the call.
  fs::last_write_time(blobs_ / kIdA, an_hour_ago);
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  json listed = json_of(call("blob_list", json{{"modified", true}}));
  ASSERT_EQ(listed.size(), 2u);
  std::map<std::string, std::int64_t> modified;
  for (const auto& entry : listed)
    modified[entry.at("id").get<std::string>()] = entry.at("modifiedMs").get<std::int64_t>();
  // A minute of slack absorbs slow runs and coarse file times. The hour is 3,600,000 ms, so
  // swapped entries or seconds in place of milliseconds would still fail.
  EXPECT_NEAR(static_cast<double>(modified.at(kIdB)), static_cast<double>(now_ms), 60'000.0);
  EXPECT_NEAR(static_cast<double>(now_ms - modified.at(kIdA)), 3'600'000.0, 60'000.0);
  EXPECT_EQ(json_of(call("blob_list", json{{"modified", false}})).size(), 2u);
}

TEST_F(BlobCommandsTest, DeterministicSealWritesTheSharedVectorFiles) {
  json vectors = read_vectors();
  for (const auto& v : vectors["seal"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const Bytes plaintext = from_hex(v["plaintextHex"]);
    const std::string id = v["id"];
    // The id comes from the plaintext alone, so two vectors with the same plaintext would share a
    // file. Overwriting makes sure the file read below was sealed with this vector's key.
    Headers headers{{"vondo-blob-key", v["key"]}, {"vondo-blob-iv", "deterministic"}, {"vondo-blob-overwrite", "1"}};
    json reply = json_of(call("blob_seal", plaintext, headers));
    EXPECT_EQ(reply, (json{{"id", id}, {"iv", v["deterministicIv"]}}));
    EXPECT_EQ(file_bytes(blobs_ / id), from_hex(v["sealedHex"]));
    Bytes opened = bytes_of(call("blob_open", json{{"id", id}, {"key", v["key"]}, {"iv", v["deterministicIv"]}}));
    // blob_open answers with a status byte and then the data: 1 followed by the plaintext on
    // success, or a lone 0 when the blob does not open.
    Bytes expected{1};
    expected.insert(expected.end(), plaintext.begin(), plaintext.end());
    EXPECT_EQ(opened, expected);
  }
}

TEST_F(BlobCommandsTest, EmptyPlaintextSealsToASixteenByteFileThatOpens) {
  json reply = json_of(seal("", {{"vondo-blob-key", kKey}}));
  const std::string id = reply["id"];
  // The IV is random here, yet the id can be a constant because it depends on the plaintext and
  // not on the key or IV.
  EXPECT_EQ(id, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The empty text adds no ciphertext, so the file is just the 16-byte tag.
  EXPECT_EQ(fs::file_size(blobs_ / id), 16u);
  EXPECT_EQ(bytes_of(call("blob_open", json{{"id", id}, {"key", kKey}, {"iv", reply["iv"]}})), Bytes{1});
}

TEST_F(BlobCommandsTest, SealingTwiceWithoutOverwriteWritesNothing) {
  Headers deterministic{{"vondo-blob-key", kKey}, {"vondo-blob-iv", "deterministic"}};
  json first = json_of(seal("picture", deterministic));
  const fs::path file = blobs_ / first["id"].get<std::string>();
  write_file(file, "marker");  // stands in for the stored file: a rewrite would replace it
  // The reply matches although the file now holds "marker", so it describes the plaintext that was
  // sent and not what is stored.
  EXPECT_EQ(json_of(seal("picture", deterministic)), first);
  EXPECT_EQ(file_bytes(file), text_bytes("marker"));
  deterministic["vondo-blob-overwrite"] = "true";  // only "1" overwrites
  EXPECT_EQ(json_of(seal("picture", deterministic)), first);
  EXPECT_EQ(file_bytes(file), text_bytes("marker"));
  deterministic["vondo-blob-overwrite"] = "1";
  EXPECT_EQ(json_of(seal("picture", deterministic)), first);
  // Seven bytes of "picture" and the 16-byte tag make 23, which shows that the marker has been
  // replaced.
  EXPECT_EQ(file_bytes(file).size(), 7u + 16u);
}

TEST_F(BlobCommandsTest, OnlyTheExactWordDeterministicGivesTheDeterministicIv) {
  const std::string expected_iv =
      json_of(seal("text", {{"vondo-blob-key", kKey}, {"vondo-blob-iv", "deterministic"}}))["iv"];
  // The null entry stands for a header that is left out. The list type is spelled out because it
  // cannot be deduced from string literals mixed with nullptr.
  for (const char* mode : std::initializer_list<const char*>{"Deterministic", "random", "", nullptr}) {
    // Each round seals the same text and so writes to the same id. Without the overwrite the file
    // from an earlier round would stay, and the IV in the new reply would not open it.
    Headers headers{{"vondo-blob-key", kKey}, {"vondo-blob-overwrite", "1"}};
    if (mode) headers["vondo-blob-iv"] = mode;
    json reply = json_of(seal("text", headers));
    EXPECT_NE(reply["iv"], expected_iv) << (mode ? mode : "(absent)");
    // The stored file is the one the reply describes.
    Bytes opened = bytes_of(call("blob_open", json{{"id", reply["id"]}, {"key", kKey}, {"iv", reply["iv"]}}));
    EXPECT_EQ(opened, (Bytes{1, 't', 'e', 'x', 't'}));
  }
}

TEST_F(BlobCommandsTest, PutOverwritesOnlyForTheExactFlag) {
  call("blob_put", text_bytes("old"), {{"vondo-blob-id", kIdA}});
  // Near misses, including "1" with a leading space: the flag is compared whole and is neither
  // trimmed nor read as a boolean.
  for (const char* flag : {"true", "yes", "0", " 1"}) {
    // The reply is null whether or not anything was written, so only the file's content can tell
    // the two apart.
    EXPECT_EQ(json_of(call("blob_put", text_bytes("new"), {{"vondo-blob-id", kIdA}, {"vondo-blob-overwrite", flag}})),
              nullptr);
    EXPECT_EQ(file_bytes(blobs_ / kIdA), text_bytes("old")) << flag;
  }
  EXPECT_EQ(json_of(call("blob_put", text_bytes("new"), {{"vondo-blob-id", kIdA}, {"vondo-blob-overwrite", "1"}})),
            nullptr);
  EXPECT_EQ(file_bytes(blobs_ / kIdA), text_bytes("new"));
  EXPECT_FALSE(fs::exists(blobs_ / (kIdA + ".part")));
}

TEST_F(BlobCommandsTest, BodyAndHeaderErrors) {
  // Each case breaks one thing and keeps the rest valid. A header value with a control byte counts
  // as absent: the id case gets the "needs a header" error, and the key ending in a newline fails
  // on length, as a missing key does, not on base64.
  struct Case {
    const char* name;
    std::string command;
    std::variant<json, Bytes> payload;
    Headers headers;
    std::string error;
  } cases[] = {
      {"put with JSON", "blob_put", json{{"id", kIdA}}, {{"vondo-blob-id", kIdA}}, "blob_put takes a binary body"},
      {"put without id", "blob_put", text_bytes("x"), {}, "blob_put needs a vondo-blob-id header"},
      {"put with a control byte",
       "blob_put",
       text_bytes("x"),
       {{"vondo-blob-id", kIdA + "\x01"}},
       "blob_put needs a vondo-blob-id header"},
      {"seal with JSON", "blob_seal", json::object(), {{"vondo-blob-key", kKey}}, "blob_seal takes a binary body"},
      {"seal without key", "blob_seal", text_bytes("x"), {}, "blob key is not 32 bytes"},
      {"seal with a bad key",
       "blob_seal",
       text_bytes("x"),
       {{"vondo-blob-key", "not a key!"}},
       "blob key is not base64"},
      {"seal with a short key",
       "blob_seal",
       text_bytes("x"),
       {{"vondo-blob-key", encode_base64(Bytes(31, 1))}},
       "blob key is not 32 bytes"},
      {"seal with a non-visible key",
       "blob_seal",
       text_bytes("x"),
       {{"vondo-blob-key", kKey + "\n"}},
       "blob key is not 32 bytes"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(error_of(call(c.command, c.payload, c.headers)), c.error) << c.name;
  }
  // None of the refused puts may have left a file behind, and the refused seals may not have
  // either.
  EXPECT_FALSE(fs::exists(blobs_ / kIdA));
  EXPECT_EQ(json_of(call("blob_list", json::object())), json::array());
}

TEST_F(BlobCommandsTest, OpenAnswersZeroForWhatDoesNotOpenAndChecksKeysOnlyWhenAFileExists) {
  json reply = json_of(seal("secret picture", {{"vondo-blob-key", kKey}}));
  const std::string id = reply["id"];
  const std::string iv = reply["iv"];
  // Five bytes cannot hold a 16-byte tag, so this file fails before there is anything to decrypt.
  write_file(blobs_ / kIdB, "short");

  // Malformed input for a stored blob is an error text, while a well-formed key or IV that does
  // not fit gives the 0 byte. For an absent blob the 0 byte comes first, so its malformed key goes
  // unnoticed.
  struct Case {
    const char* name;
    std::string id, key, iv;
    std::variant<Bytes, std::string> expected;
  } cases[] = {
      {"absent, malformed key", kIdA, "%%%", "%%%", Bytes{0}},
      {"present, malformed key", id, "%%%", iv, std::string("blob key is not base64")},
      {"present, short key", id, encode_base64(Bytes(16, 1)), iv, std::string("blob key is not 32 bytes")},
      {"present, malformed IV", id, kKey, "%%%", std::string("blob IV is not base64")},
      {"present, long IV", id, kKey, encode_base64(Bytes(16, 1)), std::string("blob IV is not 12 bytes")},
      {"wrong key", id, encode_base64(Bytes(32, 0x43)), iv, Bytes{0}},
      {"wrong IV", id, kKey, encode_base64(Bytes(12, 0)), Bytes{0}},
      {"shorter than a tag", kIdB, kKey, iv, Bytes{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = call("blob_open", json{{"id", c.id}, {"key", c.key}, {"iv", c.iv}});
    if (auto* bytes = std::get_if<Bytes>(&c.expected)) {
      EXPECT_EQ(bytes_of(answer), *bytes);
    } else {
      EXPECT_EQ(error_of(answer), std::get<std::string>(c.expected));
    }
  }
  // A missing argument is caught while the arguments are read, so the error has the command
  // table's wording and not that of the key checks.
  EXPECT_EQ(error_of(call("blob_open", json{{"id", id}, {"key", kKey}})),
            "invalid args `iv` for command `blob_open`: command blob_open missing required key iv");
}

TEST_F(BlobCommandsTest, FileSystemFailuresAreReportedAndLoseNothing) {
  call("blob_put", text_bytes("kept"), {{"vondo-blob-id", kIdA}});
  fs::create_directory(blobs_ / (kIdA + ".part"));  // the staging file cannot be written
  std::string error =
      error_of(call("blob_put", text_bytes("new"), {{"vondo-blob-id", kIdA}, {"vondo-blob-overwrite", "1"}}));
  // rfind with position 0 tests for a prefix. The rest of the message comes from the failure
  // itself and is not pinned down.
  EXPECT_EQ(error.rfind("Unable to write blob: ", 0), 0u) << error;
  // The new bytes go to the .part file first, so a failure there leaves the stored blob as it was.
  EXPECT_EQ(file_bytes(blobs_ / kIdA), text_bytes("kept"));

  // A directory under a valid id makes reading and deleting fail with a real error, unlike an
  // absent blob, which both commands accept.
  fs::create_directory(blobs_ / kIdB);
  error = error_of(call("blob_get", json{{"id", kIdB}}));
  EXPECT_EQ(error.rfind("Unable to read blob: ", 0), 0u) << error;
  error = error_of(call("blob_delete", json{{"id", kIdB}}));
  EXPECT_EQ(error.rfind("Unable to delete blob: ", 0), 0u) << error;

  fs::remove_all(blobs_);
  write_file(blobs_, "a file where the directory should be");
  error = error_of(call("blob_list", json::object()));
  EXPECT_EQ(error.rfind("Unable to list blobs: ", 0), 0u) << error;
  // Even this lookup makes sure that the directory exists, so its error speaks of creating the
  // directory and not of reading it.
  error = error_of(call("blob_has", json{{"id", kIdA}}));
  EXPECT_EQ(error.rfind("Unable to create blob directory: ", 0), 0u) << error;
}

TEST_F(BlobCommandsTest, ConcurrentWritersOfOneIdLeaveOneWholeFile) {
  auto path = vondo_blob_path(kIdA);
  ASSERT_TRUE(path.ok());
  std::vector<Bytes> contents;
  // Lengths run from 200,000 to 207,000 bytes and the fill from "a" to "h", so a file mixed from
  // two writers equals none of the eight.
  for (int i = 0; i < 8; ++i) contents.emplace_back(200000 + i * 1000, static_cast<std::uint8_t>('a' + i));
  std::vector<std::thread> writers;
  for (const auto& bytes : contents) {
    // Overwriting is off, so writers that come late must still report success. Each thread holds a
    // reference into `contents`, which therefore must not change until all have been joined.
    writers.emplace_back([&path, &bytes] { EXPECT_TRUE(write_blob(*path, bytes, false).ok()); });
  }
  for (auto& writer : writers) writer.join();
  const Bytes stored = file_bytes(*path);
  // Which writer wins depends on timing, so any one of the contents is accepted as long as it is
  // whole.
  EXPECT_NE(std::find(contents.begin(), contents.end(), stored), contents.end());
  EXPECT_FALSE(fs::exists(blobs_ / (kIdA + ".part")));
}

}  // namespace
}  // namespace vondo::blob_crypto
