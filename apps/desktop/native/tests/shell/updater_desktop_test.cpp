// The whole update road in a process of its own: a program started from an AppImage stand-in (a script
// that sets APPIMAGE to itself, as the AppImage runtime does, and runs the shell host) checks the
// loopback HTTPS service, downloads and verifies the signed package, replaces the AppImage with it and
// restarts, which runs the new version with the same arguments. Needs a display (scripts/desktop-session).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../support/minisign_signer.hpp"
#include "../support/tls_server.hpp"
#include "manifest/manifest.hpp"
#include "shell/updater.hpp"

namespace vondo::shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all);
}

/** An AppImage stand-in in a fresh folder, run once against a release; what it left behind. */
class UpdaterDesktopTest : public ::testing::Test {
 protected:
  UpdaterDesktopTest() {
    char pattern[] = "/tmp/vondo-appimage-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    appimage_ = dir_ / "Vondo-x86_64.AppImage";
    write_script(appimage_, std::string("#!/bin/sh\nAPPIMAGE=\"$0\" exec '") + VONDO_UPDATE_HOST + "' \"$@\"\n");
  }
  ~UpdaterDesktopTest() override { fs::remove_all(dir_); }

  /** Offers `package` as `offered`, signed as `signed_version`; runs the program to its end; its exit status. */
  int run_against(const std::string& offered, const std::string& package, const std::string& signed_version) {
    const std::string signature = testing::MinisignSigner::encode(
        signer_.sign(package, testing::MinisignSigner::release_comment(signed_version)));
    std::string manifest;
    testing::LoopbackHttpsServer server(authority_, [&](const testing::HttpRequest& request) {
      if (request.target == "/pkg") return testing::answer(200, "OK", package);
      return testing::answer(200, "OK", manifest);
    });
    manifest = R"({"version":")" + offered + R"(","platforms":{")" + updater::platform_key() + R"(":{"url":")" +
               server.url("/pkg") + R"(","signature":")" + signature + R"("}}})";
    ::setenv("VONDO_TEST_UPDATE_ENDPOINT", server.url("/latest.json").c_str(), 1);
    ::setenv("VONDO_TEST_UPDATE_KEY", signer_.public_key_file_base64().c_str(), 1);
    ::setenv("VONDO_TEST_UPDATE_CA", authority_.ca_file().c_str(), 1);
    ::setenv("VONDO_TEST_UPDATE_LOG", log().c_str(), 1);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(appimage_.c_str(), appimage_.c_str(), "--hidden", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_GT(child, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the program did not finish: " << read_file(log());
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
  }

  fs::path log() const { return dir_ / "steps.log"; }
  std::size_t files() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++count;
    return count;
  }

  testing::TestCertificateAuthority authority_;
  testing::MinisignSigner signer_;
  fs::path dir_;
  fs::path appimage_;
};

TEST_F(UpdaterDesktopTest, AnAppImageInstallsTheSignedUpdateAndRestartsIntoIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display: run under scripts/desktop-session";
  const std::string package = "#!/bin/sh\necho \"9.9.9 $*\" > \"$VONDO_TEST_UPDATE_LOG.restarted\"\n";
  const int status = run_against("9.9.9", package, "9.9.9");

  const std::string version = manifest::build_application_context().identity.version;
  EXPECT_EQ(read_file(log()), "installed: \"" + version + " -> 9.9.9 Started,Progress,Finished\"\n");
  EXPECT_EQ(read_file(dir_ / "steps.log.restarted"), "9.9.9 --hidden\n")
      << "the new version runs with the same arguments";
  EXPECT_EQ(read_file(appimage_), package);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(files(), 3u) << "the AppImage, the log and the new version's mark; no staged download";
}

TEST_F(UpdaterDesktopTest, AnOlderSignedPackageOfferedAsNewerIsRefused) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display: run under scripts/desktop-session";
  const std::string before = read_file(appimage_);
  const std::string package = "#!/bin/sh\necho \"1.0.0 $*\" > \"$VONDO_TEST_UPDATE_LOG.restarted\"\n";
  const int status = run_against("9.9.9", package, "1.0.0");

  EXPECT_EQ(read_file(log()),
            "installed: \"check failed: The update's signature is for version 1.0.0, not the offered 9.9.9. Nothing "
            "was installed.\"\n");
  EXPECT_EQ(read_file(appimage_), before) << "the running AppImage is left as it was";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(files(), 2u) << "the AppImage and the log; nothing downloaded";
}

}  // namespace
}  // namespace vondo::shell
