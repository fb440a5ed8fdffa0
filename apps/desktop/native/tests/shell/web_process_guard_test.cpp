// The web process guard: the library the program writes and names in LD_PRELOAD, and what it does in
// the processes that start with it. A process that is not dumpable has its /proc entries owned by root,
// so the programs run with a group other than root's when the test runs as root, to tell the two apart.
#include "shell/web_process_guard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/temp_home.hpp"

namespace vondo::shell {
namespace {

namespace fs = std::filesystem;

constexpr gid_t kOtherGroup = 65534;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

/** Runs `program` as a shell with `preload` as its LD_PRELOAD; what it printed. */
std::string run_shell(const fs::path& program, const std::string& script, const std::string& preload) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    if (::geteuid() == 0 && ::setgid(kOtherGroup) != 0) ::_exit(126);
    const std::string variable = "LD_PRELOAD=" + preload;
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-c"),
                          const_cast<char*>(script.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>(variable.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string printed;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return printed;
}

class WebProcessGuardTest : public ::testing::Test {
 protected:
  WebProcessGuardTest() {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload) saved_ = preload;
    had_ = preload != nullptr;
  }
  ~WebProcessGuardTest() override {
    if (had_) {
      ::setenv("LD_PRELOAD", saved_.c_str(), 1);
    } else {
      ::unsetenv("LD_PRELOAD");
    }
  }

  testing::TempHome home_;
  std::string saved_;
  bool had_ = false;
};

TEST_F(WebProcessGuardTest, TheLibraryIsWrittenPrivatelyAndPutFirstInThePreloadList) {
  const fs::path dir = home_.path() / ".cache" / "guard";
  fs::create_directories(dir);
  std::ofstream(dir / "web-process-guard-0000000000000000.so") << "an earlier version";
  ::setenv("LD_PRELOAD", "libm.so.6", 1);
  auto library = arm_web_process_guard(dir);
  ASSERT_TRUE(library.ok()) << library.message();
  EXPECT_EQ(library->parent_path(), dir);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(*library), 0600u);
  std::ifstream in(*library, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto built_in = web_process_guard_library();
  EXPECT_EQ(bytes, std::string(built_in.begin(), built_in.end()));
  EXPECT_EQ(std::string(std::getenv("LD_PRELOAD")), library->string() + ":libm.so.6") << "what was there stays";
  const std::vector<fs::path> left(fs::directory_iterator(dir), fs::directory_iterator{});
  EXPECT_EQ(left, std::vector<fs::path>{*library}) << "no temporary file or earlier version is left";

  // A second start writes the same file again.
  ::unsetenv("LD_PRELOAD");
  auto again = arm_web_process_guard(dir);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(*again, *library);
  EXPECT_EQ(std::string(std::getenv("LD_PRELOAD")), library->string());

  // A file where the folder should be.
  std::ofstream(home_.path() / "blocked") << "x";
  auto blocked = arm_web_process_guard(home_.path() / "blocked");
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.message().find("its web processes stay readable"), std::string::npos) << blocked.message();
}

TEST_F(WebProcessGuardTest, WebKitHelpersStopBeingDumpableAndEveryProcessDropsTheGuard) {
  auto library = arm_web_process_guard(home_.path() / "guard");
  ASSERT_TRUE(library.ok()) << library.message();
  // Copies of the shell under a WebKit helper's name and under another name.
  const fs::path helper = home_.path() / "WebKitNetworkProcess";
  const fs::path other = home_.path() / "helper";
  fs::copy_file("/bin/sh", helper);
  fs::copy_file("/bin/sh", other);
  const std::string script = R"(stat -c %g /proc/$$/mem; printf '%s' "$LD_PRELOAD")";
  const std::string group = std::to_string(::geteuid() == 0 ? kOtherGroup : ::getegid());
  const std::string preload = library->string() + ":libm.so.6";

  EXPECT_EQ(run_shell(helper, script, preload), "0\nlibm.so.6") << "a WebKit helper is not dumpable";
  EXPECT_EQ(run_shell(other, script, preload), group + "\nlibm.so.6") << "another program is left as it is";
  EXPECT_EQ(run_shell(other, script, library->string()), group + "\n") << "the guard was the whole list";
}

}  // namespace
}  // namespace vondo::shell
