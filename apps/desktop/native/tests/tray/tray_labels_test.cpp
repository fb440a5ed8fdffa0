/*
 * Pins the texts the tray shows and the reading of the data behind them, with plain values and no
 * tray. Clip rows given as JSON become short labels or the content to write, and an update state
 * becomes the text of its row. The last test covers the step before that, turning JSON into an
 * update state, where malformed input must be refused, while the label functions answer odd input
 * with a fallback.
 */
#include <gtest/gtest.h>

#include "tray.hpp"

namespace vondo::tray {
namespace {

using nlohmann::json;

TEST(TrayLabels, RecentLabelChoosesAndSqueezesText) {
  const std::string forty_four(44, 'a');
  struct Case {
    const char* name;
    json row;
    std::string label;
  };
  // The title is used if it is text and not blank, then the preview if it is text, even blank, and
  // otherwise "Clip". Runs of white space shrink to one space and the ends are trimmed before the
  // length is measured, so 44 spaces and two letters come out as the two letters, uncut.
  const Case cases[] = {
      {"title wins", {{"title", "  Meeting notes "}, {"preview", "ignored"}}, "Meeting notes"},
      {"blank title falls to preview", {{"title", "   "}, {"preview", "two\n   words"}}, "two words"},
      {"blank preview is still taken", {{"title", nullptr}, {"preview", " \t "}}, ""},
      {"nothing usable", {{"title", 5}, {"preview", json::array()}}, "Clip"},
      {"not an object", json("text"), "Clip"},
      {"44 characters whole", {{"title", forty_four}}, forty_four},
      {"45 characters cut", {{"title", forty_four + "b"}}, forty_four + "\u2026"},
      {"cut counts characters, not bytes", {{"title", std::string(44, ' ') + "\u00e9\u00e9"}}, "\u00e9\u00e9"},
      {"unicode spaces", {{"title", "a\u00a0\u2003b\u3000"}}, "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(tray_recent_label(c.row), c.label) << c.name;

  // 45 of these letters take 90 bytes in UTF-8; the cut must keep 44 letters, which is 88 bytes,
  // and not stop at byte 44.
  std::string accents;
  for (int i = 0; i < 45; ++i) accents += "\u00e9";
  std::string kept;
  for (int i = 0; i < 44; ++i) kept += "\u00e9";
  EXPECT_EQ(tray_recent_label({{"preview", accents}}), kept + "\u2026");
  // A space that would be the 45th character is cut too, never left trailing.
  EXPECT_EQ(tray_recent_label({{"title", forty_four + " tail"}}), forty_four + "\u2026");
}

TEST(TrayLabels, RecentClipAndRowText) {
  EXPECT_EQ(tray_recent_clip({{"content", "x"}, {"html", "<b>x</b>"}}), (TrayRecentClip{"x", "<b>x</b>"}));
  // Content of the wrong type becomes an empty text, while null HTML becomes no value at all.
  EXPECT_EQ(tray_recent_clip({{"content", 1}, {"html", nullptr}}), (TrayRecentClip{"", std::nullopt}));
  const std::string label = "Hello";
  EXPECT_EQ(recent_row_text(1, &label), "1. Hello");
  EXPECT_EQ(recent_row_text(9, nullptr), "9. No recent clip");
}

TEST(TrayLabels, UpdateRowLabels) {
  auto state = [](std::string status, std::optional<double> progress = std::nullopt,
                  std::optional<std::string> version = std::nullopt) {
    TrayUpdateState s;
    s.status = std::move(status);
    s.current_version = "0.6.0";
    s.progress = progress;
    s.version = std::move(version);
    return s;
  };
  struct Case {
    TrayUpdateState state;
    std::string label;
  };
  // Percentages round to the nearest whole number, with halves going up: 0.005 is 0.5 % and shows
  // 1 %. Negative progress shows 0 %, but there is no cap at 100: 1e12 stops at 4294967295, the
  // largest 32-bit unsigned number. Status names are matched by exact case, so "Checking" gets the
  // same label as "idle".
  const Case cases[] = {
      {state("checking"), "Checking for Updates..."},
      {state("available", std::nullopt, "0.7.0"), "Update 0.7.0 Available - Download Now"},
      {state("available"), "Update  Available - Download Now"},
      {state("downloading", 0.426), "Downloading Update - 43%"},
      {state("downloading", 0.456), "Downloading Update - 46%"},
      {state("downloading", 0.005), "Downloading Update - 1%"},
      {state("downloading", 1.0), "Downloading Update - 100%"},
      {state("downloading", -0.2), "Downloading Update - 0%"},
      {state("downloading", 1e12), "Downloading Update - 4294967295%"},
      {state("downloading"), "Downloading Update..."},
      {state("ready"), "Update Ready - Restart Now"},
      {state("installing"), "Installing Update..."},
      {state("failed"), "Update Check Failed - Try Again"},
      {state("upToDate"), "Vondo 0.6.0 is Up to Date"},
      {state("idle"), "Check for Updates..."},
      {state("Checking"), "Check for Updates..."},
  };
  for (const Case& c : cases) EXPECT_EQ(update_row_label(c.state), c.label) << c.state.to_json().dump();
}

TEST(TrayLabels, UpdateStateReading) {
  auto object = parse_update_state(
      json::parse(R"({"progress":0.5,"currentVersion":"1.0","extra":true,"status":"downloading","error":null})"));
  ASSERT_TRUE(object.ok()) << object.message();
  // Comparing the dump fixes the key order too: status comes first although it was fourth in the
  // input, the unknown key is gone and the absent version is written as null.
  EXPECT_EQ(object->to_json().dump(),
            R"({"status":"downloading","currentVersion":"1.0","version":null,"progress":0.5,"error":null})");

  auto array = parse_update_state(json::parse(R"(["available","1.0","2.0",null,"boom"])"));
  ASSERT_TRUE(array.ok()) << array.message();
  EXPECT_EQ(array->version, "2.0");
  EXPECT_EQ(array->error, "boom");

  // Status and current version are required. The other fields may be null, and in an object also
  // absent, but not of another type. The array form goes by position, so four or six elements are
  // refused as well.
  for (const char* bad : {
           R"({"currentVersion":"1.0"})",
           R"({"status":"idle"})",
           R"({"status":1,"currentVersion":"1.0"})",
           R"({"status":"idle","currentVersion":"1.0","progress":"half"})",
           R"({"status":"idle","currentVersion":"1.0","version":2})",
           R"({"status":"idle","currentVersion":"1.0","error":false})",
           R"(["idle","1.0",null,null])",
           R"(["idle","1.0",null,null,null,null])",
           R"("idle")",
           R"(null)",
       }) {
    EXPECT_FALSE(parse_update_state(json::parse(bad)).ok()) << bad;
  }
}

}  // namespace
}  // namespace vondo::tray
