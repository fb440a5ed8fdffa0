// Opening, revealing and inspecting files, with a stand-in opener that records the argument it got.
#include "os_integration/file_actions.hpp"

#include <gtest/gtest.h>

#include "helpers_fixture.hpp"

namespace vondo::os_integration {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ScratchDir;

/** The pids of this process's children, over all its threads: an opener left unreaped would be one. */
std::string children_of_this_process() {
  std::string all;
  // Linux lists a child under the thread that started it, and commands are called from a second
  // thread, so the main thread's list alone could miss one.
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    all += testing::read_file(task.path() / "children");
  return all;
}

struct FileActionsTest : ::testing::Test {
  void SetUp() override {
    file = scratch.write("docs/report.pdf", "pdf");
    fs::create_directories(scratch / "links");
    fs::create_symlink(file, scratch / "links/report-link.pdf");
    record = scratch / "opened";
    // The script writes its arguments to the record without a newline, so the text can be compared
    // directly with the expected path.
    fake_opener = scratch.write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > '" + record.string() + "'\n");
    // A file written through a stream is not executable, and the opener has to be run as a
    // program.
    fs::permissions(fake_opener, fs::perms(0755));
  }

  /** The command's answer and, when it answered true, what the opener was given. */
  std::pair<json, std::string> open(const std::string& command, const fs::path& path, const std::string& program) {
    testing::CommandHarness harness;
    register_file_action_commands(harness.table, Opener{program});
    // The record of an earlier case would otherwise satisfy wait_for_file at once and pass for
    // this one's.
    fs::remove(record);
    // The command is called on another thread while this one runs the main loop; a plain call
    // would block the loop that the command may be waiting on.
    auto answer = testing::call_pumping(harness, command, {{"path", path.string()}});
    if (!answer || answer->is_error()) return {json("no answer"), ""};
    // The opener runs on its own, so its record can appear after the answer; the wait is bounded
    // at about five seconds. An answer of false skips the wait and gives an empty text.
    return {answer->json(), answer->json() == json(true) ? testing::wait_for_file(record) : ""};
  }

  ScratchDir scratch;
  fs::path file;
  fs::path record;
  fs::path fake_opener;
};

TEST_F(FileActionsTest, OpensRegularFilesAndRevealsTheirFolderThroughLinks) {
  const fs::path link = scratch / "links/report-link.pdf";
  // Expected paths are canonical because the commands hand the opener resolved paths, and the
  // temporary folder may itself be reached through a link.
  const std::string folder = fs::canonical(scratch / "docs").string();
  const std::string target = fs::canonical(file).string();
  // True is expected only for regular files, directly or through a link. A folder, a missing path
  // and the device /dev/null exist in different ways or not at all, yet all give false and open
  // nothing.
  struct Case {
    std::string command;
    fs::path path;
    json answer;
    std::string opened;
  } cases[] = {
      {"preview_file", file, true, target},
      {"quick_look_file", link, true, target},
      {"reveal_file", link, true, folder},  // the target's folder, not the link's
      {"preview_file", scratch / "docs", false, ""},
      {"reveal_file", scratch / "docs", false, ""},
      {"quick_look_file", scratch / "gone.txt", false, ""},
      {"reveal_file", scratch / "gone.txt", false, ""},
      {"preview_file", fs::path("/dev/null"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.path.string());
    auto [answer, opened] = open(c.command, c.path, fake_opener.string());
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(opened, c.opened);
  }
  // Openers are started through an intermediate child that is waited for: none stays ours.
  EXPECT_EQ(children_of_this_process(), "");
}

TEST_F(FileActionsTest, WithoutAnOpenerTheAnswerIsFalse) {
  // First a full path to a program that does not exist, then a bare name that has to be searched
  // for on PATH: both failures must reach the caller as false.
  EXPECT_EQ(open("preview_file", file, (scratch / "bin/no-such-opener").string()).first, json(false));
  EXPECT_EQ(open("reveal_file", file, "vondo-no-such-opener-on-the-path").first, json(false));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(FileActionsTest, InspectReportsTheFileAndTheExtensionOfTheTextReceived) {
  testing::CommandHarness harness;
  register_file_action_commands(harness.table);
  // The extension comes from the text of the path, so it is reported for missing files too. A
  // leading dot alone starts no extension, and only the part after the last dot counts:
  // archive.tar.gz gives gz.
  struct Case {
    std::string path;
    std::string reply;
  } cases[] = {
      {file.string(), R"({"exists":true,"bytes":3,"isFile":true,"extension":"pdf"})"},
      {(scratch / "links/report-link.pdf").string(), R"({"exists":true,"bytes":3,"isFile":true,"extension":"pdf"})"},
      {(scratch / "gone.txt").string(), R"({"exists":false,"bytes":null,"isFile":false,"extension":"txt"})"},
      {(scratch / ".bashrc").string(), R"({"exists":false,"bytes":null,"isFile":false,"extension":null})"},
      {(scratch / "archive.tar.gz").string(), R"({"exists":false,"bytes":null,"isFile":false,"extension":"gz"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = harness.call("inspect_file", {{"path", c.path}});
    ASSERT_TRUE(answer && !answer->is_error());
    // Comparing the raw text fixes the order of the keys and the explicit nulls, which a
    // comparison of parsed values would not do for the order.
    EXPECT_EQ(answer->text(), c.reply);
  }
  auto folder = harness.call("inspect_file", {{"path", "/"}})->json();
  EXPECT_EQ(folder["exists"], true);
  EXPECT_EQ(folder["isFile"], false);
  EXPECT_EQ(folder["extension"], nullptr);
  // A final dot gives an empty extension, which is different from having none. In a.b/c the dot
  // belongs to the folder, so there is none; a trailing slash is ignored and the case of the
  // letters is kept.
  EXPECT_EQ(path_extension("folder/name."), "");
  EXPECT_EQ(path_extension("a.b/c"), std::nullopt);
  EXPECT_EQ(path_extension("dir/photo.JPG/"), "JPG");
}

}  // namespace
}  // namespace vondo::os_integration
