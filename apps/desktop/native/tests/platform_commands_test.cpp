/*
 * Calls the platform commands by name through a harness and compares their JSON replies and error
 * texts; the polkit helpers are also called directly. Where a command would start a polkit
 * program, an environment variable points it to a shell script that records its arguments in a
 * file and exits with a chosen status. The environment belongs to the whole process, so the tests
 * that set such a variable unset it again at the end. Temporary paths carry the process id to keep
 * parallel runs apart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "paths.hpp"
#include "platform.hpp"
#include "process_guard.hpp"
#include "support/command_harness.hpp"

namespace vondo::platform {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(PlatformCommandsTest, FixedReplies) {
  testing::CommandHarness harness;
  register_commands(harness.table);
  EXPECT_EQ(harness.call("lan_firewall_blocked", json::object())->json(), json::array());
  EXPECT_EQ(harness.call("other_vondo_installed", json::object())->json(), json(nullptr));
  // Compared as text: the JSON library sorts object keys, so the expected string is in
  // alphabetical order. For notch_metrics the text also pins 0.0 as a floating-point number, which
  // a comparison by value would not tell from 0.
  EXPECT_EQ(harness.call("windows_shell_capabilities", json::object())->json().dump(),
            R"({"captionHitTesting":false,"packageIdentity":false,"snapLayouts":false,"systemBackdrop":false})");
  EXPECT_EQ(harness.call("notch_metrics", json::object())->json().dump(), R"({"height":0.0,"width":0.0})");
  EXPECT_EQ(harness.call("apple_intelligence_status", json::object())->json(), "unsupported");
  // A key that is present with null is accepted and answered with false; the next call shows that
  // leaving the key out is an argument error.
  EXPECT_EQ(harness.call("set_windows_caption_regions", {{"regions", nullptr}})->json(), json(false));
  EXPECT_EQ(harness.call("set_windows_caption_regions", json::object())->error(),
            "invalid args `regions` for command `set_windows_caption_regions`: command set_windows_caption_regions "
            "missing required key regions");
  EXPECT_EQ(harness.call("update_spotlight", {{"enabled", true}})->error(),
            "invalid args `clips` for command `update_spotlight`: command update_spotlight missing required key clips");
}

TEST(PlatformCommandsTest, PolkitSubjectSurvivesParenthesesInTheName) {
  const fs::path proc = fs::temp_directory_path() / ("vondo-polkit-" + std::to_string(::getpid()));
  fs::create_directories(proc / "42");
  // The name itself contains ") ", so the fields can be counted only from the last closing
  // parenthesis. Behind it, S is field 3 and 987654 is field 22, the start time.
  std::ofstream(proc / "42" / "stat") << "42 (we) ird) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 0 0";
  std::ofstream(proc / "42" / "status") << "Name:\twe) ird\r\nUid:\t1000\t1000\t1000\t1000\r\n";
  // The subject is process id, start time and user id. The start time tells the process from a
  // later one that was given the same id.
  EXPECT_EQ(polkit_subject(proc.string(), 42), "42,987654,1000");
  // With the Uid line gone there is no subject, although the stat file is still good; process 43
  // has no directory at all.
  std::ofstream(proc / "42" / "status") << "Name:\tx\n";
  EXPECT_EQ(polkit_subject(proc.string(), 42), std::nullopt);
  EXPECT_EQ(polkit_subject(proc.string(), 43), std::nullopt);
  fs::remove_all(proc);
}

TEST(PlatformCommandsTest, RevealAsksPkcheck) {
  const fs::path dir = fs::temp_directory_path() / ("vondo-pkcheck-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path args = dir / "args";
  auto script = [&](const std::string& name, int status) {
    const fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << args.string() << "\nexit " << status << "\n";
    fs::permissions(path, fs::perms(0755));
    return path.string();
  };
  testing::CommandHarness harness;
  register_commands(harness.table);

  ::setenv("VONDO_PKCHECK", script("allow", 0).c_str(), 1);
  EXPECT_EQ(harness.call("authenticate_sensitive", json::object())->json(), json(true));
  std::ifstream in(args);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind from position 0 tests for a prefix. It ends at the comma after the process id, because
  // the start time and user id that follow differ from run to run.
  EXPECT_EQ(
      all.rfind("--action-id\ncom.vondo.desktop.reveal-sensitive\n--process\n" + std::to_string(::getpid()) + ",", 0),
      0u)
      << all;
  EXPECT_NE(all.find("\n--allow-user-interaction\n"), std::string::npos);

  ::setenv("VONDO_PKCHECK", script("deny", 1).c_str(), 1);
  EXPECT_EQ(harness.call("authenticate_sensitive", json::object())->json(), json(false));
  ::setenv("VONDO_PKCHECK", (dir / "missing").c_str(), 1);
  // A program that cannot be started counts as a refusal, with the same reply as an exit status of
  // 1 and no error.
  EXPECT_EQ(harness.call("authenticate_sensitive", json::object())->json(), json(false));
  ::unsetenv("VONDO_PKCHECK");
  fs::remove_all(dir);
}

// A refused reveal is told apart from one polkit cannot ask: pkaction answers whether the reveal action is
// installed; the reason names the missing permission file only when it is not.
TEST(PlatformCommandsTest, TheReasonARevealCannotBeAskedComesFromPkaction) {
  const fs::path dir = fs::temp_directory_path() / ("vondo-pkaction-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path args = dir / "args";
  const json missing =
      "Revealing concealed clips needs Vondo's system permission file. Install Vondo's package, or turn off "
      "'System authentication required'.";
  struct Case {
    const char* name;
    const char* body;  // the stand-in pkaction's script; empty: no such program
    json reason;
  };
  // A null reason means the reveal can be asked. Any other end of pkaction, including death by a
  // signal, which leaves no exit status, gives the message about the permission file.
  const Case cases[] = {
      {"the action is installed", "exit 0", nullptr},
      {"polkit knows no such action", "echo 'No action with action id' >&2; exit 1", missing},
      {"pkaction dies of a signal", "kill -9 $$", missing},
      {"no pkaction at all", "", missing},
  };
  testing::CommandHarness harness;
  register_commands(harness.table);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = dir / "pkaction";
    // Both files are removed before each case: an old script would stand in for the missing
    // program, and old arguments could satisfy the check below without a call.
    fs::remove(program);
    fs::remove(args);
    if (c.body[0] != '\0') {
      std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << args.string() << "\n" << c.body << "\n";
      fs::permissions(program, fs::perms(0755));
    }
    ::setenv("VONDO_PKACTION", program.c_str(), 1);
    EXPECT_EQ(harness.call("sensitive_auth_unavailable", json::object())->json(), c.reason);
    if (c.body[0] != '\0') {
      EXPECT_EQ(paths::read_text_file(args.string()).value_or(""), "--action-id\ncom.vondo.desktop.reveal-sensitive\n");
    }
  }
  ::unsetenv("VONDO_PKACTION");
  fs::remove_all(dir);
}

TEST(PlatformCommandsTest, OnlyATestBuildTakesTheRevealProgramFromTheEnvironment) {
  const fs::path script = fs::temp_directory_path() / ("vondo-pkcheck-allow-" + std::to_string(::getpid()));
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  fs::permissions(script, fs::perms(0755));
  // Stays empty on a machine without pkcheck, and the expectations below then ask for an empty
  // result too. The first candidate that exists wins.
  std::optional<std::string> system;
  for (const char* candidate : {"/usr/bin/pkcheck", "/bin/pkcheck"}) {
    if (!system && fs::is_regular_file(candidate)) system = candidate;
  }
  ::setenv("VONDO_PKCHECK", script.c_str(), 1);
  EXPECT_TRUE(process_guard::is_test_build());  // this executable; the program is not one
  EXPECT_EQ(pkcheck_program(true), script.string());
  EXPECT_EQ(pkcheck_program(false), system);
  ::setenv("VONDO_PKCHECK", "relative/pkcheck", 1);
  // A relative path is not taken even in a test build; the choice falls back to the system's
  // program.
  EXPECT_EQ(pkcheck_program(true), system);
  ::unsetenv("VONDO_PKCHECK");
  fs::remove(script);
}

}  // namespace
}  // namespace vondo::platform
