// The support log's name, size and mode rules, the host name, and the intent inbox.
#include "os_integration/support_files.hpp"

#include <gtest/gtest.h>

#include "helpers_fixture.hpp"

namespace vondo::os_integration {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Runs the small file helpers on files and folders made in a scratch directory, so the user's own
// Downloads folder, host name files and inbox play no part. Saving a log and acknowledging an
// intent both vet the name they are given, and the tests look at the disk afterwards as well as at
// the answer. Failures come back as a message, nullopt or false.
constexpr const char* kGoodName = "vondo-support-logs-2024-05-01T10-00-00-000Z.log";

TEST(DiagnosticLogTest, NamesAreCheckedStrictly) {
  const std::string prefix = "vondo-support-logs-";
  // A name may have 96 bytes in all: the prefix takes 19 and ".log" 4, so 73 letters between them
  // pass and 74 do not. Nothing at all between them is accepted.
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {kGoodName, true},
      {prefix + ".log", true},
      {prefix + std::string(96 - prefix.size() - 4, 'x') + ".log", true},
      {prefix + std::string(97 - prefix.size() - 4, 'x') + ".log", false},
      {"vondo-support-logs-2024 05.log", false},
      {"vondo-support-logs-../x.log", false},
      {"vondo-support-logs-2024-05-01.txt", false},
      {"vondo-support-logs-caf\xC3\xA9.log", false},
      {"other-2024.log", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_diagnostic_log_name(c.name), c.accepted);
  }
}

TEST(DiagnosticLogTest, SavesUpToTheLimitReplacingPrivately) {
  ScratchDir downloads;
  // Exactly at the limit, which is still allowed; one more byte is refused below.
  const std::string full(kMaxDiagnosticLogBytes, 'x');
  auto saved = save_diagnostic_log(downloads.path(), kGoodName, full);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(*saved, fs::canonical(downloads / kGoodName).string());
  EXPECT_EQ(fs::file_size(*saved), kMaxDiagnosticLogBytes);

  const std::string other = "vondo-support-logs-other.log";
  EXPECT_EQ(save_diagnostic_log(downloads.path(), other, full + "x").message(),
            "The diagnostic log is too large to export.");
  EXPECT_EQ(save_diagnostic_log(downloads.path(), "vondo-support-logs-a b.log", "x").message(),
            "The diagnostic log filename is invalid.");
  EXPECT_EQ(save_diagnostic_log(std::nullopt, other, "x").message(), "The Downloads folder is unavailable.");
  // The refused saves under this name left no file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(downloads / other));

  // Widening the mode first shows that saving again sets 0600 and does not keep what it finds. The
  // shorter text would also reveal any bytes left over from the full log.
  fs::permissions(*saved, fs::perms(0644));
  ASSERT_TRUE(save_diagnostic_log(downloads.path(), kGoodName, "short").ok());
  EXPECT_EQ(testing::read_file(*saved), "short");
  EXPECT_EQ(testing::mode_of(*saved), 0600u);

  // A missing folder is an error; it is not created on demand.
  EXPECT_EQ(save_diagnostic_log(downloads / "missing-folder", other, "x").message(),
            "Vondo could not save the diagnostic log.");
}

TEST(ComputerNameTest, TheFirstReadableFileCountsTrimmed) {
  ScratchDir dir;
  const fs::path kernel = dir / "kernel";
  const fs::path etc = dir.write("etc", "from-etc\n");
  struct Case {
    std::optional<std::string> kernel_contents;
    std::optional<std::string> name;
  } cases[] = {
      {"workstation\n", "workstation"},
      {"  \n", std::nullopt},  // blank: null, and the second file is not read
      {std::nullopt, "from-etc"},
      {"bad \xFF utf-8", "from-etc"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, so that a case without contents really means a missing
    // file.
    fs::remove(kernel);
    if (c.kernel_contents) dir.write("kernel", *c.kernel_contents);
    EXPECT_EQ(computer_name(kernel, etc), c.name);
  }
  EXPECT_EQ(computer_name(dir / "none", dir / "none-either"), std::nullopt);
}

TEST(IntentInboxTest, OnlyBareJsonNamesInTheInboxAreDeleted) {
  ScratchDir data;
  const fs::path inbox = data / "intent-inbox";
  // One valid request and two decoys that exist, so a refusal of either comes from its name and
  // not from its absence.
  data.write("intent-inbox/request.json", "{}");
  data.write("outside.json", "{}");
  data.write("intent-inbox/notes.txt", "x");
  EXPECT_FALSE(acknowledge_intent_request(inbox, "../outside.json"));
  EXPECT_FALSE(acknowledge_intent_request(inbox, "notes.txt"));
  EXPECT_FALSE(acknowledge_intent_request(inbox, "absent.json"));
  // An inbox whose location is unknown gives a plain false, even for a valid name.
  EXPECT_FALSE(acknowledge_intent_request(fail("unknown path"), "request.json"));
  EXPECT_TRUE(fs::exists(data / "outside.json"));
  EXPECT_TRUE(acknowledge_intent_request(inbox, "request.json"));
  EXPECT_FALSE(fs::exists(inbox / "request.json"));
}

}  // namespace
}  // namespace vondo::os_integration
