#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard.hpp"
#include "desktop_support.hpp"

namespace vondo::clipboard {
namespace {

using namespace std::chrono_literals;

TEST(SignatureTest, SharedVectors) {
  const auto vectors = testing::read_json("content-signatures.json");
  ASSERT_FALSE(vectors["signatures"].empty());
  for (const auto& v : vectors["signatures"]) {
    EXPECT_EQ(signature_for(v["kind"].get<std::string>(), v["content"].get<std::string>()),
              v["signature"].get<std::string>())
        << v["content"];
  }
  const std::string text = signature_for("text", "anything");
  EXPECT_EQ(text.size(), 5u + 16u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 5), std::string::npos);
}

TEST(Latin1TextTest, KeepsLatin1AndMarksTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string latin1;
  };
  for (const auto& c : std::vector<Case>{
           {"ASCII", "plain text\n", "plain text\n"},
           {"Latin-1 letters", "caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF"},
           {"beyond Latin-1", "\xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD", "? ? ?"},
           {"bytes that are not UTF-8", "a\xFF\xC3", "a??"},
           {"a NUL inside", std::string("a\0b", 3), std::string("a\0b", 3)},
           {"empty", "", ""},
       }) {
    EXPECT_EQ(latin1_text(c.text), c.latin1) << c.name;
  }
}

TEST(SelfWriteTest, MarksLiveUnderTenWholeSeconds) {
  ClipboardState state;
  const Instant t0 = std::chrono::steady_clock::now();
  mark_self_write(state, "text:a", t0);
  // 9.9 s is 9 whole seconds: still live; 10 s is not.
  EXPECT_TRUE(take_self_write(state, "text:a", t0 + 9900ms));
  mark_self_write(state, "text:a", t0);
  EXPECT_FALSE(take_self_write(state, "text:a", t0 + 10s));
  EXPECT_TRUE(state.self_writes.lock_or_recover()->empty());
}

TEST(SelfWriteTest, TakingAMarkDropsOlderOnesAndKeepsNewer) {
  ClipboardState state;
  const Instant t0 = std::chrono::steady_clock::now();
  for (const char* sig : {"text:1", "text:2", "text:3", "text:2"}) mark_self_write(state, sig, t0);
  EXPECT_TRUE(take_self_write(state, "text:2", t0));  // the oldest "text:2" and "text:1" go
  auto left = *state.self_writes.lock_or_recover();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].signature, "text:3");
  EXPECT_EQ(left[1].signature, "text:2");
  EXPECT_FALSE(take_self_write(state, "text:1", t0));
}

TEST(SelfWriteTest, AWriteThatFailsLeavesNoMarkOfItsOwn) {
  // The mark is made before the selection is taken (the capture thread may read the new owner at once);
  // a write that then fails takes back its own mark and no other.
  ClipboardState state;
  const Instant t0 = std::chrono::steady_clock::now();
  mark_self_write(state, signature_for("text", "same"), t0);
  state.owner.stop();  // no owner starts again: every write fails
  EXPECT_FALSE(copy_text(state, "same", std::string("<b>same</b>")).ok());
  auto marks = *state.self_writes.lock_or_recover();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].signature, signature_for("text", "same"));
  EXPECT_EQ(marks[0].at, t0);

  // Taking back removes the newest equal mark only: an older write of the same content still counts.
  mark_self_write(state, "text:b", t0);
  mark_self_write(state, signature_for("text", "same"), t0 + 1s);
  forget_self_write(state, signature_for("text", "same"));
  marks = *state.self_writes.lock_or_recover();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].at, t0);
  EXPECT_EQ(marks[1].signature, "text:b");
}

TEST(SelfWriteTest, AtMostThirtyTwoMarks) {
  ClipboardState state;
  const Instant t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) mark_self_write(state, "text:" + std::to_string(i), t0);
  auto marks = *state.self_writes.lock_or_recover();
  ASSERT_EQ(marks.size(), kMaxSelfWrites);
  EXPECT_EQ(marks.front().signature, "text:8");
  EXPECT_FALSE(take_self_write(state, "text:7", t0));
}

}  // namespace
}  // namespace vondo::clipboard
