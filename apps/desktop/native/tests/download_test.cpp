// The resumable verified download against a loopback HTTP server, through real libcurl.
#include "download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace vondo::download {
namespace {

namespace fs = std::filesystem;
using testing::HttpReply;
using testing::HttpRequest;
using testing::LoopbackHttpServer;

std::string sha256_of(const std::string& bytes) {
  Sha256 state;
  state.update(bytes.data(), bytes.size());
  return state.finish_hex();
}

// Creates the parent directories first, because an ofstream does not. The temporary stream closes
// at the end of its statement, so the bytes are on disk before a download opens the file.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Returns an empty string when the file is missing as well, so callers that care about existence
// check it separately.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Deterministic content in which a misplaced block shows. The i / 7 term stretches the repeat from
// 256 to 896 bytes, so a resume that appended at a wrong offset, such as a full body after the
// first 1000 bytes, would change the digest. Example: byte 7 is (917 + 1) & 0xff = 150.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

/** How the server answers a request that carries a Range header. */
enum class OnRange { Honour, Ignore, Refuse };

// One row of the table: what lies on disk beforehand, how the server behaves, and what must hold
// after a single fetch_to_file call. A part_bytes of 0 creates an empty part file, which is a
// different case from having none. The digest is only a view, so the string behind it has to
// outlive the table.
struct Case {
  const char* name;
  std::size_t part_bytes;  // bytes of the remote file already in the part file (npos: no part file)
  bool target_exists;      // a (wrong) target file is already in place
  OnRange on_range;
  int status;                       // for requests without Range: 200, or an error status
  std::string_view digest;          // "ok": the file's digest; "upper": upper case between spaces; else as given
  std::string expected_error;       // "" when the download finishes
  std::vector<std::string> ranges;  // the Range header of each request ("" none)
  bool part_kept;                   // the part file exists afterwards
};

// Runs every combination of leftover files and server answers through one call, then compares the
// requests sent, the outcome, the target and the part file. For the single restart, 5000 bytes on
// disk lead to a request for "bytes=5000-", a 416, and then a second request without Range that
// gets the full 200.
TEST(DownloadTest, FetchToFileTable) {
  const std::string content = pattern(300000);
  const std::string digest = sha256_of(content);
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Well formed but wrong, so the failure comes from comparing digests and not from parsing one.
  // Declared before the table because a row keeps a view of it.
  const std::string wrong(64, '0');
  const std::size_t none = std::string::npos;
  const std::vector<Case> cases = {
      {"existing target: no request", none, true, OnRange::Honour, 200, "ok", "", {}, false},
      {"fresh download", none, false, OnRange::Honour, 200, "ok", "", {""}, false},
      {"empty part file: no Range", 0, false, OnRange::Honour, 200, "ok", "", {""}, false},
      {"206 appends to the part file", 1000, false, OnRange::Honour, 200, "ok", "", {"bytes=1000-"}, false},
      {"200 to a range truncates", 1000, false, OnRange::Ignore, 200, "ok", "", {"bytes=1000-"}, false},
      {"416 restarts once without Range", 5000, false, OnRange::Refuse, 200, "ok", "", {"bytes=5000-", ""}, false},
      {"second 416 fails",
       5000,
       false,
       OnRange::Refuse,
       416,
       "ok",
       "The download host answered 416 Range Not Satisfiable to a download from the first byte.",
       {"bytes=5000-", ""},
       false},
      {"404 keeps the part file",
       1000,
       false,
       OnRange::Refuse,
       404,
       "ok",
       "The download host returned 404 Not Found.",
       {"bytes=1000-"},
       true},
      {"upper case digest between spaces", none, false, OnRange::Honour, 200, "upper", "", {""}, false},
      {"mismatch deletes the part file",
       none,
       false,
       OnRange::Honour,
       200,
       wrong,
       "model.bin failed its checksum (expected " + wrong + ", got " + digest + "). Nothing was installed.",
       {""},
       false},
  };
  // Each row gets its own home directory and server, so neither files nor recorded requests carry
  // over to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    const fs::path target = home.path() / "models" / "llm" / "model.bin";
    const fs::path part = home.path() / "models" / "llm" / "model.bin.part";
    if (c.target_exists) write_file(target, "stale");
    // The leftover is a true prefix of the remote content, which is why a correct resume still
    // passes the checksum.
    if (c.part_bytes != none) write_file(part, content.substr(0, c.part_bytes));
    LoopbackHttpServer server([&](const HttpRequest& request) {
      // Comes before the Range check, so a 404 row fails its ranged request whatever its on_range
      // says.
      if (c.status == 404) return testing::answer(404, "Not Found", "nothing here");
      if (request.header("Range")) {
        if (c.on_range == OnRange::Refuse) return testing::answer(416, "Range Not Satisfiable");
        if (c.on_range == OnRange::Honour) return testing::serve_ranged(request, content);
      }
      // Reached only without a Range header: this is the second refusal, after which the download
      // must give up instead of looping.
      if (c.status == 416) return testing::answer(416, "Range Not Satisfiable");
      return testing::answer(200, "OK", content);
    });
    // The "upper" form adds blanks and a newline around the digest, so the comparison has to trim
    // it and ignore case.
    const std::string expected = c.digest == "ok"      ? digest
                                 : c.digest == "upper" ? "  " + upper + " \n"
                                                       : std::string(c.digest);
    auto result = fetch_to_file(server.url("/files/model.bin"), target, expected, 0, nullptr);
    std::vector<std::string> ranges;
    // A missing header is recorded as "", so the list shows both how many requests were made and
    // which of them asked for a range.
    for (const auto& request : server.requests()) ranges.push_back(request.header("Range").value_or(""));
    EXPECT_EQ(ranges, c.ranges);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(result.ok()) << result.message();
      EXPECT_EQ(*result, Outcome::Done);
      // An existing target is left as it is, even though "stale" does not match the digest, and no
      // request is sent.
      EXPECT_EQ(read_file(target), c.target_exists ? "stale" : content);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.message(), c.expected_error);
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(fs::exists(part), c.part_kept);
  }
}

// The server sends only bytes 40000 onward, so the joined file has the right length but a wrong
// first part, and only the digest can tell. The failure has to remove the part file; otherwise
// each later call would resume from the same bad bytes and fail again.
TEST(DownloadTest, ResumeWhoseRemoteChangedFailsTheChecksumAndStartsOverNextTime) {
  testing::TempHome home;
  const std::string content = pattern(100000);
  const fs::path target = home.path() / "m" / "file.onnx";
  write_file(home.path() / "m" / "file.onnx.part", std::string(40000, 'x'));  // bytes of an older file
  LoopbackHttpServer server([&](const HttpRequest& request) { return testing::serve_ranged(request, content); });
  auto first = fetch_to_file(server.url("/f"), target, sha256_of(content), 0, nullptr);
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.message().find("file.onnx failed its checksum"), std::string::npos) << first.message();
  auto second = fetch_to_file(server.url("/f"), target, sha256_of(content), 0, nullptr);
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_EQ(read_file(target), content);
  // No Range header on the last request proves that the second call began at byte zero.
  EXPECT_EQ(server.requests().back().header("Range"), std::nullopt);
}

// Cancelling is a successful result with its own outcome, not an error. The first call leaves a
// part file and no target; the second must continue from exactly that size.
TEST(DownloadTest, CancelKeepsEveryWrittenByteAndTheNextCallResumes) {
  testing::TempHome home;
  // Larger than two 4 MiB report steps, so the first report arrives while much of the file is
  // still to come.
  const std::string content = pattern(9 * 1024 * 1024 + 123);
  const fs::path target = home.path() / "m" / "big.gguf";
  const fs::path part = home.path() / "m" / "big.gguf.part";
  LoopbackHttpServer server([&](const HttpRequest& request) { return testing::serve_ranged(request, content); });
  std::atomic<bool> cancel{false};
  std::vector<Progress> reports;
  auto sink = [&](const Progress& p) {
    reports.push_back(p);
    cancel = true;  // stop at the first report, after 4 MiB
  };
  auto first = fetch_to_file(server.url("/big"), target, sha256_of(content), 0, sink, &cancel);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(*first, Outcome::Cancelled);
  EXPECT_FALSE(fs::exists(target));
  const auto kept = fs::file_size(part);
  ASSERT_GE(kept, 4u * 1024 * 1024);
  EXPECT_EQ(read_file(part), content.substr(0, kept));
  // One report only: after the cancel there is neither further progress nor a verifying step.
  ASSERT_EQ(reports.size(), 1u);
  // The reported count equals the size on disk, so no byte is counted before it is written or
  // written after the last report.
  EXPECT_EQ(reports[0].received, kept);
  EXPECT_EQ(reports[0].total, content.size());

  reports.clear();
  // Passes no cancel flag, since the first one is still set and would stop this call too.
  auto second = fetch_to_file(server.url("/big"), target, sha256_of(content), 0,
                              [&](const Progress& p) { reports.push_back(p); });
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_EQ(*second, Outcome::Done);
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(kept) + "-");
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(reports.back().verifying);
  // The progress of a resumed download counts the bytes kept earlier, so each figure exceeds the
  // old size. The last report is left out because it is the verifying one, checked above.
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_GT(reports[i].received, kept);
}

// With no length announced the total is unknown, and each report gives the received count in its
// place. 5 MiB passes the 4 MiB step once and never reaches 8 MiB, hence one progress report
// followed by the verifying one.
TEST(DownloadTest, AnswerWithoutLengthReportsTotalEqualToReceived) {
  testing::TempHome home;
  const std::string content = pattern(5 * 1024 * 1024);
  LoopbackHttpServer server([&](const HttpRequest&) {
    HttpReply reply = testing::answer(200, "OK", content);
    reply.send_length = false;
    return reply;
  });
  std::vector<Progress> reports;
  auto result = fetch_to_file(server.url("/x"), home.path() / "x.bin", sha256_of(content), 0,
                              [&](const Progress& p) { reports.push_back(p); });
  ASSERT_TRUE(result.ok()) << result.message();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_GE(reports[0].received, 4u * 1024 * 1024);
  EXPECT_EQ(reports[0].total, reports[0].received);
  EXPECT_TRUE(reports[1].verifying);
}

TEST(DownloadTest, UnreachableHostAndBadPaths) {
  testing::TempHome home;
  auto refused = fetch_to_file("http://127.0.0.1:1/x", home.path() / "a" / "x", std::string(64, '0'), 0, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message().rfind("Unable to reach the download host: ", 0), 0u) << refused.message();
  // A bare file name has no parent directory. The URL is the unreachable one from above, so the
  // different message shows that the path is rejected before any connection is tried.
  auto no_name = fetch_to_file("http://127.0.0.1:1/x", "x", std::string(64, '0'), 0, nullptr);
  ASSERT_FALSE(no_name.ok());
  EXPECT_EQ(no_name.message(), "Invalid download path.");
  // libcurl can read file URLs itself, so the download has to limit the schemes; the call must
  // fail without leaving a part file.
  auto other_scheme = fetch_to_file("file:///etc/passwd", home.path() / "p", std::string(64, '0'), 0, nullptr);
  ASSERT_FALSE(other_scheme.ok());
  EXPECT_FALSE(fs::exists(home.path() / "p.part"));
}

// A missing directory counts as 0. A symbolic link counts with its own size, which on Linux is the
// length of the path it stores, so the 50000 bytes it points to stay out of the sum. Directories
// add nothing themselves.
TEST(DownloadTest, DirSizeCountsFilesAndLinksWithoutFollowing) {
  testing::TempHome home;
  EXPECT_EQ(dir_size(home.path() / "missing"), 0u);
  const fs::path root = home.path() / "tree";
  write_file(root / "a.bin", std::string(1000, 'a'));
  write_file(root / "sub" / "deeper" / "b.bin", std::string(234, 'b'));
  write_file(home.path() / "large.bin", std::string(50000, 'c'));
  fs::create_symlink(home.path() / "large.bin", root / "link");
  const auto link_size = static_cast<std::uint64_t>(fs::path(home.path() / "large.bin").string().size());
  EXPECT_EQ(dir_size(root), 1000u + 234u + link_size);
}

}  // namespace
}  // namespace vondo::download
