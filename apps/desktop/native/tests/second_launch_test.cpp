// What a later launch's arguments do to the running instance (no windows: the effects on AppState).
#include <gtest/gtest.h>

#include "lib.hpp"
#include "shell/panic.hpp"
#include "support/command_harness.hpp"

namespace vondo::lib {
namespace {

// Runs handle_second_launch on one argument list per row and compares the queue of pending
// activations afterwards, then checks the two panic helpers. Where a row holds both a marker and a
// link, an empty queue shows that the marker won and the link was dropped. The helpers differ in
// what outlives a throw: run_or_exit ends the process with code 101, while contain_panic turns the
// throw into false and lets the caller go on.
TEST(SecondLaunchTest, ArgumentsDecideWhatHappens) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> queued;
  };
  const std::vector<Case> cases = {
      {"no arguments", {"vondo"}, {}},
      {"strip toggles", {"vondo", "--strip"}, {}},
      {"strip wins over links", {"vondo", "--strip", "vondo://v1/view/latest"}, {}},
      {"agent marker wins over strip", {"vondo", "--strip", "--started-by-agent"}, {}},
      {"agent marker anywhere, even as the program path", {"--started-by-agent", "vondo://v1/view/latest"}, {}},
      {"only the exact strip marker", {"vondo", "--strip-all"}, {}},
      {"links queued in order, others dropped",
       {"vondo", "vondo://v1/clip/a", "--other", "vondo://v1/clip/b"},
       {"vondo://v1/clip/a", "vondo://v1/clip/b"}},
      {"scheme is case-sensitive", {"vondo", "VONDO://v1/view/latest"}, {}},
      {"the bare prefix counts", {"vondo", "vondo://"}, {"vondo://"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so links queued by one row cannot show up in the next.
    testing::CommandHarness harness;
    // No windows exist here: only the queue can show what happened (the desktop checks cover the windows).
    handle_second_launch(harness.app, harness.state, c.args);
    EXPECT_EQ(*harness.state.os_integration.pending_activations.lock().value(), c.queued);
  }
}

TEST(PanicTest, ContextCreationPanicExitsWith101) {
  // The statement runs in a child process, so its exit does not end the test run. The last
  // argument is a regular expression matched against the child's stderr, hence the escaped
  // parentheses.
  EXPECT_EXIT(shell::run_or_exit("the generated application context (during creation)",
                                 [] { throw std::runtime_error("bad manifest"); }),
              ::testing::ExitedWithCode(101),
              "generated application context \\(during creation\\) panicked: bad manifest");
}

TEST(PanicTest, ContainedPanicReportsAndReturnsFalse) {
  EXPECT_TRUE(shell::contain_panic("task", [] {}));
  // An int is not a std::exception, so containment has to work without a what() text.
  EXPECT_FALSE(shell::contain_panic("task", [] { throw 42; }));
}

}  // namespace
}  // namespace vondo::lib
