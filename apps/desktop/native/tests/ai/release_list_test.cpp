// The model release list: scripts/pin-model-release against a loopback file host, and the OCR entries
// against the Debian data installed on this machine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "../support/http_server.hpp"
#include "../support/temp_home.hpp"
#include "ai.hpp"

namespace vondo::ai {
namespace {

namespace fs = std::filesystem;
using testing::HttpReply;
using testing::HttpRequest;
using testing::LoopbackHttpServer;

// Runs the pinning script as a child process against a loopback file host and compares the list
// file before and after, byte for byte. The fixture serves three files and writes a list that
// names them; a test then changes the list, the served bytes or the part files, runs the script,
// and checks its exit code, its output and the ranges it asked for. The last test needs no script:
// it hashes the installed OCR data and compares it with the shipped list.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string sha256_of(const std::string& bytes) {
  download::Sha256 state;
  state.update(bytes.data(), bytes.size());
  return state.finish_hex();
}

// Gives the same bytes on every run, with the seed telling files apart: for seed 1, byte 7 is 7 *
// 131 + 1 + 1 = 919, which masks to 151. Without the `i / 7` term the bytes would repeat every
// 256, and a download joined at a wrong offset could go unnoticed more easily.
std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 7) & 0xff);
  return bytes;
}

// The code stays -1 when the script could not be started or did not exit by itself, so it cannot
// be mistaken for one of the script's own exit codes.
struct ScriptRun {
  int code = -1;
  std::string output;
};

/** The script with these arguments, its standard output and error together; proxies left out. */
ScriptRun pin(const std::string& arguments) {
  const std::string script = (fs::path(VONDO_CHECKOUT_DIR) / "scripts/pin-model-release").string();
  // With a proxy set in the environment, requests to the loopback host could go to the proxy
  // instead. The final redirection puts the error output into the same pipe, in the order in which
  // it was written.
  const std::string command =
      "env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy "
      "/usr/bin/python3 '" +
      script + "' " + arguments + " 2>&1";
  ScriptRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  // Comes after the output is read to its end, because closing the pipe earlier could cut off a
  // script that is still writing. The result is a wait status, from which the exit code has to be
  // taken.
  const int status = ::pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

/** A file host on loopback: each path serves its bytes, honouring open-ended ranges. */
class FileHost {
 public:
  FileHost()
      : server_([this](const HttpRequest& request) {
          // The handler runs on the server's side while a test may be calling `put` or
          // `cut_after`, so the files and the cut share one lock.
          std::lock_guard<std::mutex> lock(mutex_);
          const auto file = files_.find(request.target);
          if (file == files_.end()) return testing::answer(404, "Not Found");
          // Only requests without a range are cut, so a resumed download gets all the bytes it is
          // missing.
          if (cut_ > 0 && !request.header("Range")) {
            // The connection drops after `cut_` bytes of a body whose whole length was announced.
            HttpReply reply = testing::answer(200, "OK", file->second.substr(0, cut_));
            // The server's own length would describe the shortened body; the header added below
            // announces the full size instead, which is how the client can tell that bytes are
            // missing.
            reply.send_length = false;
            reply.headers.emplace_back("Content-Length", std::to_string(file->second.size()));
            return reply;
          }
          return testing::serve_ranged(request, file->second);
        }) {}
  // Putting the same path again replaces its bytes, which lets a test change a file between two
  // runs.
  void put(const std::string& path, std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = std::move(bytes);
  }
  /** Answers requests without a range with only the first `bytes` (0: the whole file). */
  void cut_after(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    cut_ = bytes;
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  // One entry for each request in the server's record, with an empty text where no range was asked
  // for.
  std::vector<std::string> ranges() const {
    std::vector<std::string> seen;
    for (const auto& request : server_.requests()) seen.push_back(request.header("Range").value_or(""));
    return seen;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::size_t cut_ = 0;
  // Declared last so that the lock, the files and the cut exist before the first request can
  // arrive, and are still there until the server has gone.
  LoopbackHttpServer server_;
};

class PinModelReleaseTest : public ::testing::Test {
 protected:
  PinModelReleaseTest() {
    host.put("/llm/tiny.gguf", model);
    host.put("/onnx/model.onnx", network);
    host.put("/tok.json", tokenizer);
  }

  /** A list in the shipped layout: a comment, a one-line array, a pinned entry and two to pin. */
  std::string list_text(const std::string& network_bytes = "300000") const {
    // `network_bytes` goes into the text as it is, so a test can claim a wrong size for one file.
    // The tokenizer is pinned from the start, which shows whether a run leaves finished entries
    // alone.
    return "{\n"
           "  \"comment\": \"A list for the test; \\\"quoted\\\" text stays.\",\n"
           "  \"release\": \"test-1\",\n"
           "  \"manifests\": [\"embeddings/release.json\", \"ocr/tesseract/model.json\"],\n"
           "  \"transformModels\": [\n"
           "    {\n"
           "      \"id\": \"lite\",\n"
           "      \"url\": \"" +
           host.url("/llm/tiny.gguf") +
           "\",\n"
           "      \"sha256\": null,\n"
           "      \"bytes\": 70000\n"
           "    }\n"
           "  ],\n"
           "  \"files\": [\n"
           "    {\n"
           "      \"relativePath\": \"embeddings/m/model.onnx\",\n"
           "      \"url\": \"" +
           host.url("/onnx/model.onnx") +
           "\",\n"
           "      \"sha256\": null,\n"
           "      \"bytes\": " +
           network_bytes +
           "\n"
           "    },\n"
           "    {\n"
           "      \"relativePath\": \"embeddings/m/tok.json\",\n"
           "      \"url\": \"" +
           host.url("/tok.json") +
           "\",\n"
           "      \"sha256\": \"" +
           sha256_of(tokenizer) +
           "\",\n"
           "      \"bytes\": 3\n"
           "    }\n"
           "  ]\n"
           "}\n";
  }

  std::string arguments(const char* extra = "") const {
    return "--list '" + list.string() + "' --downloads '" + downloads.string() + "' " + extra;
  }

  // The two paths at the end are built from this home, so it has to be declared before them.
  testing::TempHome home;
  FileHost host;
  // The sizes of these three files match the `bytes` values written by `list_text`: 70000, 300000
  // and 3.
  const std::string model = pattern(70000, 1);
  const std::string network = pattern(300000, 2);
  const std::string tokenizer = "tok";
  fs::path list = home.path() / "model-release.json";
  fs::path downloads = home.path() / "downloads";
};

TEST_F(PinModelReleaseTest, PinsInPlaceThenChecksAndNamesAChangedFile) {
  const std::string original = list_text();
  write_file(list, original);

  // --check before pinning: the null entries are not pinned yet, and nothing is written.
  ScriptRun unpinned = pin(arguments("--check"));
  EXPECT_EQ(unpinned.code, 1) << unpinned.output;
  EXPECT_NE(unpinned.output.find("transform model lite: not pinned yet"), std::string::npos) << unpinned.output;
  EXPECT_EQ(read_file(list), original);

  // A pin writes exactly the two digests: every other byte of the list stays as it was.
  ScriptRun pinned = pin(arguments());
  ASSERT_EQ(pinned.code, 0) << pinned.output;
  std::string expected = original;
  for (const std::string& digest : {sha256_of(model), sha256_of(network)}) {
    // Each pass replaces the first null that is left, so the digests must come in the order of the
    // list: the transform model, then the network. The 14 is the length of the searched text, and
    // the comma after it stays.
    expected.replace(expected.find("\"sha256\": null"), 14, "\"sha256\": \"" + digest + "\"");
  }
  EXPECT_EQ(read_file(list), expected);
  // The pinned list must also satisfy the application's own parser, not just look right as text.
  auto parsed = parse_model_release(read_file(list));
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  EXPECT_TRUE(release_downloadable(*parsed));
  EXPECT_TRUE(fs::is_empty(downloads));  // finished downloads are not kept

  ScriptRun checked = pin(arguments("--check"));
  EXPECT_EQ(checked.code, 0) << checked.output;

  // One changed byte in one served file fails --check, naming that file; the list is untouched.
  std::string changed = network;
  // Flipping one bit keeps the length at 300000, so the size check passes and only the digest can
  // give the change away.
  changed[123456] = static_cast<char>(changed[123456] ^ 1);
  host.put("/onnx/model.onnx", changed);
  ScriptRun failed = pin(arguments("--check"));
  EXPECT_EQ(failed.code, 1) << failed.output;
  EXPECT_NE(failed.output.find("FAILED   embeddings/m/model.onnx: the download's SHA-256 is " + sha256_of(changed)),
            std::string::npos)
      << failed.output;
  // The tokenizer is served unchanged, and one bad file must not put the blame on its neighbours.
  EXPECT_EQ(failed.output.find("FAILED   embeddings/m/tok.json"), std::string::npos) << failed.output;
  EXPECT_EQ(read_file(list), expected);
}

TEST_F(PinModelReleaseTest, RefusalsLeaveTheListAsItWas) {
  struct Case {
    const char* name;
    std::string list;
    std::string message;  // a line the output must hold
  };
  std::string wrong_pin = list_text();
  // Another 64 hexadecimal digits take the place of the right ones, so the list keeps its form and
  // only the comparison with the download can fail.
  wrong_pin.replace(wrong_pin.find(sha256_of(tokenizer)), 64, std::string(64, 'e'));
  std::string missing = list_text();
  const std::string served = host.url("/tok.json");
  missing.replace(missing.find(served), served.size(), host.url("/gone.json"));
  // In the first three lists the `lite` entry is unpinned and its download is good. The list must
  // still come out unchanged, so one failure keeps back the digests of the files that succeeded.
  const std::vector<Case> cases = {
      {"a size other than the list's", list_text("299999"),
       "FAILED   embeddings/m/model.onnx: the download is 300000 bytes, the list says 299999"},
      {"a pinned digest the download does not match", wrong_pin,
       "FAILED   embeddings/m/tok.json: the download's SHA-256 is " + sha256_of(tokenizer)},
      {"a file the host does not have", missing,
       "FAILED   embeddings/m/tok.json: the download host returned 404 Not Found"},
      {"a list that is not JSON", "{\"files\": [}", "is not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(list, c.list);
    ScriptRun run = pin(arguments());
    EXPECT_NE(run.code, 0) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(read_file(list), c.list);
  }
}

TEST_F(PinModelReleaseTest, ResumesAnInterruptedDownloadFromItsPartFile) {
  write_file(list, list_text());
  // An earlier run stopped after 100000 bytes of the network file; its part file is named by the address.
  const std::string url = host.url("/onnx/model.onnx");
  // The name is the first 16 hexadecimal digits of the address's SHA-256, a dash, the file name
  // and `.part`. With any other name the script would not find the earlier bytes and would fetch
  // the whole file.
  write_file(downloads / (sha256_of(url).substr(0, 16) + "-model.onnx.part"), network.substr(0, 100000));
  ScriptRun run = pin(arguments());
  ASSERT_EQ(run.code, 0) << run.output;
  // Requests follow the order of the list: the model whole, the network file from byte 100000 on,
  // then the tokenizer whole.
  EXPECT_EQ(host.ranges(), (std::vector<std::string>{"", "bytes=100000-", ""}));
  // The digest covers all 300000 bytes, so the old part and the new rest must have been joined in
  // the right place.
  EXPECT_NE(read_file(list).find("\"sha256\": \"" + sha256_of(network) + "\""), std::string::npos);
}

TEST_F(PinModelReleaseTest, AnInterruptedDownloadKeepsItsPartFileForTheNextRun) {
  const std::string original = list_text();
  write_file(list, original);
  // This cuts the 70000-byte model as well as the network file. The tokenizer has only 3 bytes and
  // still arrives whole.
  host.cut_after(50000);
  ScriptRun cut = pin(arguments());
  EXPECT_EQ(cut.code, 1) << cut.output;
  EXPECT_NE(cut.output.find("embeddings/m/model.onnx: the download was interrupted after 50000 of 300000 bytes"),
            std::string::npos)
      << cut.output;
  EXPECT_EQ(read_file(list), original);

  host.cut_after(0);
  ScriptRun resumed = pin(arguments());
  ASSERT_EQ(resumed.code, 0) << resumed.output;
  const std::vector<std::string> ranges = host.ranges();
  // Only the last three requests belong for certain to the second run, so the test does not depend
  // on how many the first one made. Both cut files go on from byte 50000, while the tokenizer
  // starts again because finished downloads are not kept.
  EXPECT_EQ(std::vector<std::string>(ranges.end() - 3, ranges.end()),
            (std::vector<std::string>{"bytes=50000-", "bytes=50000-", ""}));
  EXPECT_NE(read_file(list).find("\"sha256\": \"" + sha256_of(network) + "\""), std::string::npos);
}

TEST(ModelReleaseListTest, TheOcrEntriesPinDebiansInstalledData) {
  const fs::path tessdata = "/usr/share/tesseract-ocr/5/tessdata";
  const ModelRelease& release = shipped_model_release();
  int seen = 0;
  for (const auto& file : release.files) {
    // Searching backwards from position 0 can match only at the start, so this skips every path
    // that does not begin with `ocr/`.
    if (file.relative_path.rfind("ocr/", 0) != 0) continue;
    SCOPED_TRACE(file.relative_path);
    ++seen;
    // The list's path has its own directories; only the file name is shared with the installed
    // data.
    const fs::path installed = tessdata / fs::path(file.relative_path).filename();
    ASSERT_TRUE(fs::is_regular_file(installed)) << "tesseract-ocr-eng and tesseract-ocr-osd are not installed";
    ASSERT_TRUE(file.sha256.has_value());
    EXPECT_EQ(sha256_of(read_file(installed)), *file.sha256);
  }
  // Without this count the test would pass with nothing checked if no entry began with `ocr/`.
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace vondo::ai
