// The updater against a loopback HTTPS server with a test certificate authority: checks, signed
// downloads and the AppImage replacement, and what each bad answer leaves behind (nothing).
#include "shell/updater.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "../support/minisign_signer.hpp"
#include "../support/tls_server.hpp"
#include "shell/log.hpp"
#include "shell/minisign.hpp"
#include "shell/updater_commands.hpp"

namespace vondo::shell::updater {
namespace {

namespace fs = std::filesystem;
using testing::HttpReply;
using testing::MinisignSigner;

// A file that cannot be opened reads as an empty string, so a comparison against expected content
// fails in the test instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and the
// file closed before the function returns.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Builds a manifest with a single platform entry, the one for the machine running the test.
// extra_entry is pasted as raw JSON after the signature member, so it must begin with a comma, as
// in `,"pubkey":"abc"`. Version and url are not escaped and must hold nothing that JSON would need
// escaped.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& extra_entry = "") {
  return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z","platforms":{")" +
         platform_key() + R"(":{"url":")" + url + R"(","signature":")" + MinisignSigner::encode(signature) + "\"" +
         extra_entry + "}}}";
}

class UpdaterTest : public ::testing::Test {
 protected:
  // The handler answers from whatever routes_ holds at the time of the request, so a test can
  // change an answer between two calls. A path without a route gives 404.
  UpdaterTest()
      : server_(authority_, [this](const testing::HttpRequest& request) {
          std::lock_guard<std::mutex> lock(mutex_);
          auto found = routes_.find(request.target);
          return found == routes_.end() ? testing::answer(404, "Not Found") : found->second;
        }) {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/vondo-updater-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    fs::create_directories(dir_ / "apps");
    target_ = dir_ / "apps" / "Vondo.AppImage";
    write_file(target_, "old program");
    // Mode 0750 differs from what a newly created file gets, so the install test can tell a mode
    // carried over from the old program from a default one.
    fs::permissions(target_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    config_.endpoint = server_.url("/latest.json");
    config_.public_key = signer_.public_key_file_base64();
    config_.ca_file = authority_.ca_file();
    config_.current_version = "1.2.0";
    config_.target = target_;
    // The staging folder is only named here, not created; leftovers() therefore has to cope with
    // its absence.
    config_.staging_dir = dir_ / "staging";
  }
  ~UpdaterTest() override { fs::remove_all(dir_); }

  // Replaces any earlier reply for the path. The lock is the one the server's handler takes, so a
  // request sees either the old reply or the new one.
  void route(const std::string& path, HttpReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(reply);
  }
  // Sets the package and the manifest that points to it. The signature is taken as given and never
  // compared with the version or the package, which lets tests publish pairs that do not belong
  // together.
  void publish(const std::string& version, const std::string& package, const std::string& signature,
               const std::string& extra_entry = "") {
    route("/pkg", testing::answer(200, "OK", package));
    route("/latest.json", testing::answer(200, "OK", manifest(version, server_.url("/pkg"), signature, extra_entry)));
  }
  // The version goes into the signature's trusted comment, apart from the one in the manifest.
  // Signing as 1.0.0 and publishing as 9.9.9 is how a test offers an old package as a new one.
  std::string signed_as(std::string_view version, std::string_view package) const {
    return signer_.sign(package, MinisignSigner::release_comment(version));
  }
  /** Everything in the AppImage's folder and the staging folder besides the AppImage itself. */
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& dir : {dir_ / "apps", dir_ / "staging"}) {
      if (!fs::exists(dir)) continue;
      // Compares with target_, not config_.target, so the AppImage is still left out of the list
      // in a test that clears the configured target.
      for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path() != target_) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The order of these members matters. server_ is built from authority_, and its handler uses
  // mutex_ and routes_, so all three are declared before it; destruction runs in reverse, and the
  // server is gone before the things its handler touches.
  testing::TestCertificateAuthority authority_;
  std::mutex mutex_;
  std::map<std::string, HttpReply> routes_;
  testing::LoopbackHttpsServer server_;
  MinisignSigner signer_;
  fs::path dir_;
  fs::path target_;
  Config config_;
};

TEST(UpdaterVersionTest, OrdersVersions) {
  struct Case {
    const char* left;
    const char* right;
    int order;
  };
  // Numbers compare as numbers: 1.2.10 is above 1.2.9 although "10" sorts before "9" as text, and
  // beta.10 is above beta.2 for the same reason. A pre-release ranks below its release, a word
  // such as alpha ranks above a number, and build metadata after the plus sign does not count.
  // Surrounding spaces and a leading v are ignored.
  for (const Case& c :
       {Case{"1.2.3", "1.2.3", 0}, Case{" v1.2.3 ", "1.2.3", 0}, Case{"1.2.10", "1.2.9", 1}, Case{"1.10.0", "1.9.9", 1},
        Case{"2.0.0-beta.2", "2.0.0", -1}, Case{"2.0.0-beta.10", "2.0.0-beta.2", 1}, Case{"2.0.0-alpha", "2.0.0-1", 1},
        Case{"1.0.0+build.7", "1.0.0", 0}}) {
    auto order = compare_versions(c.left, c.right);
    ASSERT_TRUE(order.ok()) << c.left << " " << c.right;
    EXPECT_EQ(*order, c.order) << c.left << " vs " << c.right;
  }
  // Each of these must give an error and not an order. A missing or empty part counts as bad, and
  // so does a dash with no pre-release after it.
  for (const char* bad : {"", "1.2", "1.2.x", "1..2", "1.2.3-", "latest"})
    EXPECT_FALSE(compare_versions(bad, "1.0.0").ok()) << bad;
}

TEST_F(UpdaterTest, CheckOffersOnlyANewerVersion) {
  publish("v1.3.0", "new", signed_as("v1.3.0", "new"));
  auto found = check(config_);
  ASSERT_TRUE(found.ok()) << found.message();
  // The result has two layers: ok() says the check itself worked, and the optional inside says
  // whether there is anything newer. Being up to date is a success with an empty optional.
  ASSERT_TRUE(found->has_value());
  // The version is handed on as the manifest wrote it, with its leading v.
  EXPECT_EQ((*found)->version, "v1.3.0");
  EXPECT_EQ((*found)->current_version, "1.2.0");
  EXPECT_EQ((*found)->notes, "Fixes");
  // The release carries the decoded signature text, while the manifest holds the encoded form. The
  // expected value is made by signing again, so this relies on the signer giving the same text for
  // the same input.
  EXPECT_EQ((*found)->signature, signed_as("v1.3.0", "new"));

  // 1.2.0-rc.1 counts as older because a pre-release ranks below 1.2.0. The signature still names
  // v1.3.0 in each round, yet the outcome is "nothing newer" and not an error.
  for (const char* same_or_older : {"1.2.0", "1.1.9", "1.2.0-rc.1"}) {
    publish(same_or_older, "new", signed_as("v1.3.0", "new"));
    auto none = check(config_);
    ASSERT_TRUE(none.ok()) << same_or_older << ": " << none.message();
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }
}

TEST_F(UpdaterTest, CheckRefusesBadManifestsAndServers) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* error;
  };
  // A genuine signature for 9.0.0, the version most cases offer, so that the fault named in a case
  // is the only reason for its refusal.
  const std::string signature = signer_.sign("new", MinisignSigner::release_comment("9.0.0"));
  const std::string url = server_.url("/pkg");
  const Case cases[] = {
      {"not json", "<html>", 200, "not valid JSON"},
      {"no version", R"({"platforms":{}})", 200, "names no version"},
      {"bad version", manifest("soon", url, signature), 200, "\"soon\" is not a version"},
      {"other platform", R"({"version":"9.0.0","platforms":{"plan9-mips":{}}})", 200, "offers no package for linux-"},
      {"own key in entry", manifest("9.0.0", url, signature, R"(,"pubkey":"abc")"), 200, "signing key of its own"},
      {"plain http package", manifest("9.0.0", "http://127.0.0.1/pkg", signature), 200, "no HTTPS address"},
      {"no signature", manifest("9.0.0", url, ""), 200, "no signature"},
      {"server error", "", 503, "answered 503"},
  };
  // Only the manifest's route is ever set here; /pkg has none, and the check has to reach its
  // verdict without the package.
  for (const Case& c : cases) {
    route("/latest.json", testing::answer(c.status, "Status", c.body));
    auto found = check(config_);
    ASSERT_FALSE(found.ok()) << c.name;
    EXPECT_NE(found.message().find(c.error), std::string::npos) << c.name << ": " << found.message();
    // What the window shows: a manifest's fault as it is, a server's in the one sentence.
    EXPECT_EQ(shown_failure(found.message()), c.status == 200 ? found.message() : std::string(kUnreachable)) << c.name;
  }
  // A key at the top of the manifest is refused as well, whatever signed the package.
  MinisignSigner intruder;
  // substr(1) drops the manifest's opening brace, so the text before it supplies the brace and
  // puts pubkey in front as the first member of the same object.
  route("/latest.json",
        testing::answer(
            200, "OK",
            R"({"pubkey":")" + intruder.public_key_file_base64() + "\"," +
                manifest("9.0.0", url, intruder.sign("new", MinisignSigner::release_comment("9.0.0"))).substr(1)));
  auto carried = check(config_);
  ASSERT_FALSE(carried.ok());
  EXPECT_NE(carried.message().find("signing key of its own"), std::string::npos) << carried.message();
}

TEST_F(UpdaterTest, CheckRefusesACertificateFromAnotherAuthority) {
  publish("9.0.0", "new", signed_as("9.0.0", "new"));
  testing::TestCertificateAuthority other("Other Test CA");
  // The server keeps its certificate from authority_, while the client now trusts only the other
  // authority.
  config_.ca_file = other.ca_file();
  auto found = check(config_);
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.message().find("certificate is not trusted"), std::string::npos) << found.message();

  // The same port with a plain http scheme. The right authority is put back on the next line so
  // that the scheme is the only thing left to refuse.
  config_.endpoint = "http://127.0.0.1:" + std::to_string(server_.port()) + "/latest.json";
  config_.ca_file = authority_.ca_file();
  auto plain = check(config_);
  ASSERT_FALSE(plain.ok());
  EXPECT_NE(plain.message().find("only over HTTPS"), std::string::npos) << plain.message();
}

/** A loopback port nothing listens on. */
int closed_port() {
  // The port stays 0, so bind lets the system choose a free one and getsockname reads it back. The
  // socket never listens and is closed before the number is used.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The address holds the port in network byte order; it must be converted before it is printed
  // into a URL.
  return ntohs(address.sin_port);
}

TEST_F(UpdaterTest, AServiceThatCannotBeReachedIsOneSentenceForTheWindowAndItsCauseInTheLog) {
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  config_.endpoint = endpoint;
  auto found = check(config_);
  ASSERT_FALSE(found.ok());
  // rfind with position 0 tests for a prefix: the message starts with the window's sentence, and
  // the cause follows it.
  EXPECT_EQ(found.message().rfind(kUnreachable, 0), 0u) << found.message();
  EXPECT_NE(found.message().find("could not be reached"), std::string::npos) << found.message();

  // The page's check, through the shell's command: the sentence alone, the cause in the log.
  std::mutex logged_mutex;
  std::vector<std::string> logged;
  // The command's answer is awaited through a future, so its log line may come from another
  // thread; writer and reader share the mutex.
  set_log_sink([&](std::string_view tag, std::string_view text) {
    std::lock_guard<std::mutex> lock(logged_mutex);
    logged.push_back(std::string(tag) + ": " + std::string(text));
  });
  ApplicationContext context;
  context.updater_endpoint = endpoint;
  context.updater_public_key = signer_.public_key_file_base64();
  context.updater_ca_file = authority_.ca_file();
  context.identity.version = "1.2.0";
  UpdaterCommands commands(context, [](const Channel&, Bytes) {});
  // A promise can be moved but not copied, so the callback holds it through a shared pointer. That
  // also keeps it alive for an answer that comes after the wait below has given up.
  auto answered = std::make_shared<std::promise<Responder::Answer>>();
  auto answer = answered->get_future();
  Call call{"plugin:updater|check", "main", nlohmann::json::object(), {}};
  ASSERT_TRUE(
      commands.dispatch(call, Responder([answered](Responder::Answer a) { answered->set_value(std::move(a)); })));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Responder::Answer reply = answer.get();
  // The sink refers to locals of this test, so it is removed before the assertions that follow,
  // which may return early.
  set_log_sink(nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(reply));
  EXPECT_EQ(std::get<std::string>(reply), kUnreachable);
  std::lock_guard<std::mutex> lock(logged_mutex);
  ASSERT_EQ(logged.size(), 1u);
  // The tag and colon are put in front by the sink above. The match ends at the opening
  // parenthesis, which leaves the detail after it free to vary.
  EXPECT_NE(logged[0].find("updater: Vondo couldn't reach the update server. Checking for updates: the update service "
                           "could not be reached ("),
            std::string::npos)
      << logged[0];
}

TEST_F(UpdaterTest, CheckGivesUpAfterFifteenSecondsWithoutAnAnswer) {
  HttpReply silent = testing::answer(200, "OK", "{}");
  // Forty seconds lies beyond both the 15-second limit and the 20-second bound below, so the
  // server's answer cannot be what ends the wait.
  silent.delay = std::chrono::seconds(40);
  route("/latest.json", silent);
  const auto start = std::chrono::steady_clock::now();
  auto found = check(config_, std::chrono::hours(1));  // a longer wish is held to the limit
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.message().find("did not answer within 15 seconds"), std::string::npos) << found.message();
  // The lower bound leaves half a second for timer differences. Together the two bounds show that
  // the 15-second limit ended the call, not an early failure and not the hour that was asked for.
  EXPECT_GE(waited, std::chrono::milliseconds(14500));
  EXPECT_LT(waited, std::chrono::seconds(20));
}

TEST_F(UpdaterTest, DownloadsVerifiesAndReplacesTheAppImage) {
  // 3 << 20 is 3,145,728 bytes, enough for the body to arrive in several pieces.
  const std::string package(3 << 20, 'n');
  publish("1.3.0", package, signed_as("1.3.0", package));
  auto release = check(config_);
  ASSERT_TRUE(release.ok() && release->has_value()) << (release.ok() ? "none" : release.message());

  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  int started = 0;
  DownloadEvents events;
  events.started = [&](std::optional<std::uint64_t> length) {
    ++started;
    announced = length;
  };
  // Progress reports the size of each piece and not a running total, so the sum has to equal the
  // package size however the transfer was split.
  events.progress = [&](std::uint64_t chunk) { received += chunk; };
  auto staged = download(config_, **release, events);
  ASSERT_TRUE(staged.ok()) << staged.message();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(announced, package.size());
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(read_file(target_), "old program") << "a download alone changes nothing";
  EXPECT_EQ((*staged)->path().parent_path(), target_.parent_path()) << "staged beside the target for one rename";

  ASSERT_TRUE(install(**staged, config_).ok());
  EXPECT_EQ(read_file(target_), package);
  EXPECT_EQ(fs::status(target_).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // The staged object is still in scope here, so the folders are empty because of the install and
  // not because a dropped download cleaned up after itself.
  EXPECT_TRUE(leftovers().empty());

  const auto restart = restart_command(target_);
  EXPECT_EQ(restart.program, target_.string());
  ASSERT_FALSE(restart.arguments.empty());
  // The first argument repeats the program's path, as argv[0] does by convention.
  EXPECT_EQ(restart.arguments.front(), target_.string());
}

TEST_F(UpdaterTest, RefusedPackagesLeaveNothingBehind) {
  const std::string package = "new program";
  MinisignSigner other;
  MinisignSigner forger;
  // The forger's signature names the real signer's key id but is made with its own key. It gets
  // past the comparison of ids and must fail on the cryptography.
  forger.claim_key_id_of(signer_);
  std::string reworded = signed_as("1.3.0", package);
  // The 10 characters of "timestamp:" are replaced by the same text plus a 9, so a time of 1700
  // would read 91700. The signature bytes stay as they were and no longer cover the comment.
  reworded.replace(reworded.find("timestamp:"), 10, "timestamp:9");
  const std::string old_package = "the signed 1.0.0 program";
  struct Case {
    const char* name;
    std::string offered;  // the manifest's version
    std::string served;
    std::string signature;
    const char* error;
  };
  const Case cases[] = {
      {"another key", "1.3.0", package, other.sign(package, MinisignSigner::release_comment("1.3.0")),
       "signed with another key"},
      {"forged key id", "1.3.0", package, forger.sign(package, MinisignSigner::release_comment("1.3.0")),
       "trusted comment is not signed"},
      {"altered package", "1.3.0", package + "!", signed_as("1.3.0", package), "does not match the downloaded package"},
      {"altered trusted comment", "1.3.0", package, reworded, "trusted comment is not signed"},
      {"whole-file signature", "1.3.0", package, signer_.sign(package, "t", false), "accepts only prehashed"},
      {"not a signature", "1.3.0", package, "hello", "not a minisign signature"},
      // An older signed package offered as a newer version.
      {"older package as 9.9.9", "9.9.9", old_package, signed_as("1.0.0", old_package),
       "This update is older than the installed Vondo."},
      {"running version as 9.9.9", "9.9.9", old_package, signed_as("1.2.0", old_package),
       "This update is older than the installed Vondo."},
      {"another newer version", "9.9.9", package, signed_as("1.3.0", package),
       "signature is for version 1.3.0, not the offered 9.9.9"},
      {"no signed version", "1.3.0", package, signer_.sign(package, "timestamp:1700000000\tfile:vondo.AppImage"),
       "signature names no version"},
      {"signed version no version", "1.3.0", package, signed_as("soon", package), "signature names no version"},
  };
  for (const Case& c : cases) {
    publish(c.offered, c.served, c.signature);
    // Whatever the signature alone shows is refused by the check; the package's bytes by the download.
    auto release = check(config_);
    // Keeps the message of whichever step refused, so a case does not have to say whether the
    // check or the download is expected to fail.
    std::string error = release.ok() ? "" : release.message();
    if (release.ok()) {
      ASSERT_TRUE(release->has_value()) << c.name;
      // No callbacks are set: a download must work without anyone listening to its progress.
      auto staged = download(config_, **release, {});
      ASSERT_FALSE(staged.ok()) << c.name;
      error = staged.message();
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(read_file(target_), "old program") << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }

  // A release held from a check is verified again before its package is fetched.
  publish("1.3.0", package, signed_as("1.3.0", package));
  auto held = check(config_);
  ASSERT_TRUE(held.ok() && held->has_value());
  // Only the version of the copy changes; its signature still names 1.3.0, and download has to
  // notice the difference by itself.
  Release altered = **held;
  altered.version = "9.9.9";
  auto refused = download(config_, altered, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("not the offered 9.9.9"), std::string::npos) << refused.message();
  EXPECT_TRUE(leftovers().empty());

  // A transfer cut short: the server announces more than it sends.
  HttpReply cut = testing::answer(200, "OK", package);
  // "new program" is 11 bytes and the header announces 22, so the connection ends halfway through
  // what the client expects.
  cut.headers.push_back({"Content-Length", std::to_string(package.size() * 2)});
  cut.send_length = false;
  publish("1.3.0", package, signed_as("1.3.0", package));
  // Must come after publish, which sets /pkg to the complete reply.
  route("/pkg", cut);
  auto release = check(config_);
  ASSERT_TRUE(release.ok() && release->has_value());
  auto truncated = download(config_, **release, {});
  ASSERT_FALSE(truncated.ok());
  EXPECT_NE(truncated.message().find("before the whole package arrived"), std::string::npos) << truncated.message();
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdaterTest, OutsideAnAppImageInstallPointsToThePackageManager) {
  const std::string package = "new program";
  publish("1.3.0", package, signed_as("1.3.0", package));
  // An empty target stands for a program that was not started from an AppImage.
  config_.target.clear();
  auto release = check(config_);
  ASSERT_TRUE(release.ok() && release->has_value());
  auto staged = download(config_, **release, {});
  ASSERT_TRUE(staged.ok()) << staged.message();
  // With no target to sit beside, the package is staged in the configured staging folder.
  EXPECT_EQ((*staged)->path().parent_path(), dir_ / "staging");
  auto installed = install(**staged, config_);
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.message().find("package manager"), std::string::npos) << installed.message();
  // Drops the staged download itself, not the result around it; install only borrowed it, so its
  // file is still this test's to release.
  staged->reset();
  EXPECT_TRUE(leftovers().empty()) << "a dropped download is removed";
}

}  // namespace
}  // namespace vondo::shell::updater
