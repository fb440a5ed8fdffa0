/*
 * Checks the text of a log line, the two bounded line stores and the key order of a diagnostic
 * payload. The stores outlive a single test, so the tests count what is already there or look at
 * the newest entries instead of assuming an empty start.
 */
#include "diagnostics.hpp"

#include <gtest/gtest.h>

namespace vondo::diagnostics {
namespace {

TEST(DiagnosticsTest, LineFormat) {
  EXPECT_EQ(format_line("setup", 1700000000123, "phase=tray failed"), "[vondo:setup 1700000000123] phase=tray failed");
  EXPECT_EQ(format_line("ts", 0, ""), "[vondo:ts 0] ");
}

TEST(DiagnosticsTest, RingKeepsNewest750) {
  const size_t before = diagnostic_log_lines().size();
  for (size_t i = 0; i < kMaxLines + 1 - before; ++i) debug_line("test", "line " + std::to_string(i));
  auto lines = diagnostic_log_lines();
  ASSERT_EQ(lines.size(), kMaxLines);
  // The 751st line evicted the first one written.
  EXPECT_NE(lines.front().find(before == 0 ? "] line 1" : "] line "), std::string::npos);
  EXPECT_NE(lines.back().find("] line " + std::to_string(kMaxLines - before)), std::string::npos);
  // An empty message still gets the whole prefix, trailing blank included.
  debug_line("test", "");
  EXPECT_TRUE(diagnostic_log_lines().back().ends_with("] "));
}

TEST(DiagnosticsTest, SupportLinesAreKeptVerbatim) {
  record_support_line("first\nsecond");
  EXPECT_EQ(support_log_lines().back(), "first\nsecond");
  // Of x0 to x799 the newest 750 stay, so x50 is the oldest left.
  for (int i = 0; i < 800; ++i) record_support_line("x" + std::to_string(i));
  auto lines = support_log_lines();
  EXPECT_EQ(lines.size(), kMaxLines);
  EXPECT_EQ(lines.back(), "x799");
  EXPECT_EQ(lines.front(), "x50");
}

TEST(DiagnosticsTest, P2pPayloadSortsKeys) {
  auto payload = p2p_diagnostic_payload("conn_tag_mismatch", nlohmann::json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(payload.dump(), R"({"a":2,"b":1,"event":"conn_tag_mismatch"})");
  EXPECT_EQ(p2p_diagnostic_payload("x", nullptr).dump(), R"({"event":"x"})");
  // An "event" key in the details wins over the name passed in.
  EXPECT_EQ(p2p_diagnostic_payload("x", {{"event", "y"}}).dump(), R"({"event":"y"})");
}

}  // namespace
}  // namespace vondo::diagnostics
