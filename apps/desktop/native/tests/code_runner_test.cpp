// The code runner with the machine's real interpreters: languages, exit status, the time limit, the
// output cap, stdin at its end, a background process holding the pipes, and the main-window rule.
#include "code_runner.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/command_harness.hpp"

namespace vondo::code_runner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The language is matched without regard to case, as the three spellings of shell show. The last
// row prints byte 0xFF, which is not valid UTF-8, so the reply carries U+FFFD (EF BF BD) in its
// place.
TEST(CodeRunnerTest, RunsEachLanguageAndReportsWhatItPrinted) {
  struct Case {
    const char* language;
    const char* code;
    // Empty when a signal ended the process: in the `kill -TERM $$` row the shell signals itself
    // and so has no exit status.
    std::optional<int> exit_code;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"Shell", "echo hi; echo oops >&2", 0, "hi\n", "oops\n"},
      {"shell", "exit 3", 3, "", ""},
      {"SHELL", "kill -TERM $$", std::nullopt, "", ""},
      {"python", "print(2 + 3)", 0, "5\n", ""},
      {"shell", "cat; echo end", 0, "end\n", ""},  // stdin is at its end at once
      {"shell", "printf '\\377ok'", 0, "\xEF\xBF\xBDok", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.code);
    auto run = run_code(c.code, c.language);
    ASSERT_TRUE(run.ok()) << run.message();
    const auto reply = run->to_json();
    EXPECT_EQ(run->exit_code, c.exit_code);
    EXPECT_EQ(reply["stdout"], c.out);
    EXPECT_EQ(reply["stderr"], c.err);
    EXPECT_EQ(reply["timedOut"], false);
  }
}

TEST(CodeRunnerTest, KeepsTheFirst32KiBOfEachStream) {
  // Both amounts, 50000 and 40000 bytes, pass the cap of 32768, and each stream is cut on its own.
  // Exit code 0 shows that output past the cap is dropped without failing the command.
  auto run = run_code("head -c 50000 /dev/zero | tr '\\0' a; head -c 40000 /dev/zero | tr '\\0' b >&2", "shell");
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_EQ(run->stdout_text, std::string(32768, 'a'));
  EXPECT_EQ(run->stderr_text, std::string(32768, 'b'));
  EXPECT_EQ(run->exit_code, 0);
}

TEST(CodeRunnerTest, TheTimeLimitKillsTheWholeGroup) {
  const auto start = Clock::now();
  auto run = run_code("echo started; sleep 20", "shell", Limits{1s, 32768});
  const auto took = Clock::now() - start;
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_code, std::nullopt);
  // Comparing the dumped text also fixes the key order: stdout stands before stderr, which a plain
  // nlohmann::json, sorting its keys, would not give. What was printed before the limit is kept.
  EXPECT_EQ(run->to_json().dump(), R"({"exitCode":null,"stdout":"started\n","stderr":"","timedOut":true})");
  EXPECT_GE(took, 1s) << "ended before its limit";
}

/** Whether `pid` names a process that has not ended (a zombie has ended). */
bool running(pid_t pid) {
  // For a pid that is gone there is no such file, so getline fails and the process counts as
  // ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the command name, which may itself hold spaces or parentheses, so the
  // last ')' is the one to search for. In "812 (sleep) S 1" it is at index 10 and the state at 12.
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

TEST(CodeRunnerTest, ABackgroundProcessHoldingThePipesDoesNotHoldUpTheAnswer) {
  // Waiting for the pipes to close would run into the time limit and say so.
  auto run = run_code("sleep 30 & echo $!", "shell", Limits{10s, 32768});
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 0);
  const pid_t background = std::stoi(run->stdout_text);
  // Waits up to 40 × 50 ms = 2 s for the kill to take effect. The sleep lasts 30 s, so it cannot
  // pass by ending on its own.
  for (int i = 0; i < 40 && running(background); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(running(background)) << "the background sleep was killed with the group";
}

TEST(CodeRunnerTest, UnsupportedLanguagesAndMissingInterpretersFail) {
  auto ruby = run_code("puts 1", "ruby");
  ASSERT_FALSE(ruby.ok());
  EXPECT_EQ(ruby.message(), "Running ruby is not supported. Copy it into the appropriate tool instead.");
  const char* path = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  auto missing = run_code("1", "Python");
  // Restored ahead of the assertions, because a failing ASSERT leaves the test at once and later
  // tests would run with the broken PATH.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "Unable to start the Python runtime: No such file or directory");
}

TEST(CodeRunnerTest, OnlyTheMainWindowMayRunCode) {
  testing::CommandHarness harness;
  register_commands(harness.table);
  const nlohmann::json args = {{"code", "echo hi"}, {"language", "Shell"}};
  auto refused = harness.call("run_code_confirmed", args, "strip");
  ASSERT_TRUE(refused && refused->is_error());
  EXPECT_EQ(refused->error(), "Running code is only available from the main window.");
  // Same arguments as the refused call; only the window label differs, so the label alone decides.
  auto ran = harness.call("run_code_confirmed", args, "main");
  ASSERT_TRUE(ran && !ran->is_error()) << (ran ? ran->error() : "");
  EXPECT_EQ(ran->text(), R"({"exitCode":0,"stdout":"hi\n","stderr":"","timedOut":false})");
}

}  // namespace
}  // namespace vondo::code_runner
