// Core dumps of the shipped program, seen from outside: each process runs under ptrace until it is about
// to exit, and is read there. A process that is not dumpable has its /proc entries owned by root, so the
// child runs with a group other than root's to tell the two apart; /bin/true, which does nothing about
// dumps, shows that the reading works.
#include "process_guard.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vondo::process_guard {
namespace {

constexpr gid_t kOtherGroup = 65534;

struct AtExit {
  bool read = false;
  bool dumpable = false;
  std::string core_limit;  // the "Max core file size" line's soft and hard values
  std::string error;
};

AtExit failure(std::string why) {
  AtExit seen;
  seen.error = std::move(why);
  return seen;
}

/** The second field of the status line that starts with `key` ("Uid:", "Gid:"): the effective id. */
long effective_id(const std::string& status, const std::string& key) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream ids(line.substr(key.size()));
    long real = -1, effective = -1;
    ids >> real >> effective;
    return effective;
  }
  return -1;
}

/** Runs `argv` with its core limit raised to the hard limit and reads it just before it exits. */
AtExit observe_at_exit(const std::vector<std::string>& argv) {
  AtExit seen;
  const pid_t child = ::fork();
  if (child < 0) return failure("fork failed");
  if (child == 0) {
    if (::geteuid() == 0) {
      ::setgroups(0, nullptr);
      if (::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0) ::_exit(126);
    }
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // Stopped at the exec; from there on until it is about to exit.
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return failure("no stop at exec");
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
  for (;;) {
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return failure("ended without an exit stop");
    if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) break;
    ::ptrace(PTRACE_CONT, child, nullptr, WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status));
  }

  const std::string proc = "/proc/" + std::to_string(child);
  struct stat owner {};
  std::ifstream status_file(proc + "/status");
  std::stringstream text;
  text << status_file.rdbuf();
  if (::stat((proc + "/status").c_str(), &owner) == 0) {
    const long uid = effective_id(text.str(), "Uid:");
    const long gid = effective_id(text.str(), "Gid:");
    if (uid == 0 && gid == 0) {
      seen.error = "the process runs as root:root, whose /proc entries look the same either way";
    } else {
      seen.read = true;
      seen.dumpable = static_cast<long>(owner.st_uid) == uid && static_cast<long>(owner.st_gid) == gid;
    }
  }
  std::ifstream limits(proc + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream fields(line.substr(18));
    std::string soft, hard;
    fields >> soft >> hard;
    seen.core_limit = soft + " " + hard;
  }
  ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
  ::waitpid(child, &status, 0);
  return seen;
}

TEST(ProcessGuardTest, TheProgramRunsWithoutCoreDumps) {
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  if (core.rlim_max == 0) GTEST_SKIP() << "core dumps are off for this session already";

  const AtExit control = observe_at_exit({"/bin/true"});
  ASSERT_TRUE(control.read) << control.error;
  EXPECT_TRUE(control.dumpable);
  EXPECT_NE(control.core_limit, "0 0");

  // The program in a role that ends at once: core dumps go off before any role runs.
  const AtExit program = observe_at_exit({VONDO_EXECUTABLE, "mcp"});
  ASSERT_TRUE(program.read) << program.error;
  EXPECT_FALSE(program.dumpable);
  EXPECT_EQ(program.core_limit, "0 0");
}

}  // namespace
}  // namespace vondo::process_guard
