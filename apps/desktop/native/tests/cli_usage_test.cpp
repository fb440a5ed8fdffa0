// `vondo --help` and `vondo --version`, run as a user runs them: the built program, its standard output
// and its exit status, with no display and no session bus (they must answer before anything starts).
#include "cli_usage.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace vondo::cli_usage {
namespace {

struct ProgramRun {
  std::string out;
  int status = -1;
};

ProgramRun run_program(const std::string& arguments) {
  // No display, no bus: a role that started the toolkit would fail or hang here instead of answering.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=disabled: timeout 20 " +
                              std::string(VONDO_EXECUTABLE) + " " + arguments + " 2>/dev/null";
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(CliUsageTest, HelpAndVersionPrintAndExitZero) {
  const std::string version_line = std::string("Vondo ") + version() + "\n";
  EXPECT_EQ(version(), std::string("0.6.0"));
  struct Case {
    const char* arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"--version", version_line},
      {"-V", version_line},
      {"--help", usage_text()},
      {"-h", usage_text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = run_program(c.arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.expected);
  }
  for (const char* line : {"vondo --strip", "vondo --help", "vondo --version", "Quit Vondo"}) {
    EXPECT_NE(usage_text().find(line), std::string::npos) << line;
  }
}

TEST(CliUsageTest, OtherCommandLinesAreNotAnswered) {
  std::string program = "vondo", help = "--help", strip = "--strip", link = "vondo://search?q=--help";
  char* none[] = {program.data(), nullptr};
  char* later[] = {program.data(), strip.data(), help.data(), nullptr};
  char* a_link[] = {program.data(), link.data(), nullptr};
  EXPECT_FALSE(answer(1, none));
  EXPECT_FALSE(answer(3, later));  // only the first argument asks
  EXPECT_FALSE(answer(2, a_link));
}

}  // namespace
}  // namespace vondo::cli_usage
