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
#include "tests/support/build_paths.hpp"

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

TEST(UpdaterDesktopTest, AnAppImageInstallsTheSignedUpdateAndRestartsIntoIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display: run under scripts/desktop-session";
  char pattern[] = "/tmp/vondo-appimage-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path appimage = dir / "Vondo-x86_64.AppImage";
  const fs::path log = dir / "steps.log";
  write_script(appimage, std::string("#!/bin/sh\nAPPIMAGE=\"$0\" exec '") + VONDO_UPDATE_HOST + "' \"$@\"\n");
  const std::string package = "#!/bin/sh\necho \"9.9.9 $*\" > \"$VONDO_TEST_UPDATE_LOG.restarted\"\n";

  testing::TestCertificateAuthority authority;
  testing::MinisignSigner signer;
  const std::string signature = testing::MinisignSigner::encode(signer.sign(package));
  std::string manifest;
  testing::LoopbackHttpsServer server(authority, [&](const testing::HttpRequest& request) {
    if (request.target == "/pkg") return testing::answer(200, "OK", package);
    return testing::answer(200, "OK", manifest);
  });
  manifest = R"({"version":"9.9.9","platforms":{")" + updater::platform_key() + R"(":{"url":")" + server.url("/pkg") +
             R"(","signature":")" + signature + R"("}}})";

  ::setenv("VONDO_TEST_UPDATE_ENDPOINT", server.url("/latest.json").c_str(), 1);
  ::setenv("VONDO_TEST_UPDATE_KEY", signer.public_key_file_base64().c_str(), 1);
  ::setenv("VONDO_TEST_UPDATE_CA", authority.ca_file().c_str(), 1);
  ::setenv("VONDO_TEST_UPDATE_LOG", log.c_str(), 1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(appimage.c_str(), appimage.c_str(), "--hidden", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the program did not finish: " << read_file(log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const std::string version = manifest::build_application_context().identity.version;
  EXPECT_EQ(read_file(log), "installed: \"" + version + " -> 9.9.9 Started,Progress,Finished\"\n");
  EXPECT_EQ(read_file(dir / "steps.log.restarted"), "9.9.9 --hidden\n")
      << "the new version runs with the same arguments";
  EXPECT_EQ(read_file(appimage), package);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 3u) << "the AppImage, the log and the new version's mark; no staged download";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vondo::shell
