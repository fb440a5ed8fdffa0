// Ownership, parked bytes, outcome reports, the capture status and the pause, without a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../clipboard/desktop_support.hpp"
#include "capture.hpp"
#include "diagnostics.hpp"

namespace vondo::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sets only the text and its type; a payload without image bytes gets no ticket when it is parked.
CapturePayload text_payload(const std::string& text) {
  CapturePayload p;
  p.text = text;
  p.mime = "text/plain";
  return p;
}

/** A configuration directory of the test's own (XDG_CONFIG_HOME) and a recording host. */
class CaptureStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = fs::temp_directory_path() / ("vondo-capture-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, so each test starts
    // without a pause file.
    fs::remove_all(config_);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    // The host only points at the fixture's members. It is declared after them and so is destroyed
    // before them.
    host_.capture = &capture_;
    host_.clipboard = &clipboard_;
    host_.emit = recorder_.sink();
    host_.refresh_tray_icon = [this] { ++tray_refreshes_; };
  }
  void TearDown() override { fs::remove_all(config_); }

  // The path follows XDG_CONFIG_HOME, so it is right only after SetUp has set the variable.
  fs::path pause_file() const { return *capture_pause_path(); }
  // A missing file reads as an empty string.
  std::string read_pause_file() const {
    std::ifstream in(pause_file());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // SetUp removed the whole directory, so the parents are created first. The temporary stream
  // closes at the end of its statement, so the text is written out before the method returns.
  void write_pause_file(const std::string& text) {
    fs::create_directories(pause_file().parent_path());
    std::ofstream(pause_file()) << text;
  }

  fs::path config_;
  clipboard::ClipboardState clipboard_;
  CaptureService capture_;
  testing::Recorder recorder_;
  Host host_;
  int tray_refreshes_ = 0;
};

// Compares the dumped text because parsed objects would hide a change of key order. Absent values
// appear as null and are not left out.
TEST_F(CaptureStatusTest, SerialisedKeyOrder) {
  CapturePayload p = text_payload("hi");
  EXPECT_EQ(
      p.to_json().dump(),
      R"({"text":"hi","html":null,"imageDimensions":null,"pixelHash":null,"perceptualHash":null,"bytesTicket":null,)"
      R"("files":null,"mime":"text/plain","sourceApp":null,"sourceAppName":null,"concealed":false,"transient":false})");
  EXPECT_EQ(current_state(capture_).to_json().dump(),
            R"({"paused":false,"pausedForMinutes":null,"clipboardAccess":"granted","monitorStalled":false,)"
            R"("lastCaptureAt":null,"currentSourceApp":null,"ignoredReason":null,"pausedReason":null})");
}

TEST_F(CaptureStatusTest, EachHeldCopyPushedOutIsLoggedWithoutContentAndItsBytesReleased) {
  // Keeps the lines with the dropped tag and cuts off everything up to the first "] ", which
  // removes the varying part of the prefix.
  auto dropped = [] {
    std::vector<std::string> out;
    for (const auto& line : diagnostics::diagnostic_log_lines()) {
      if (line.starts_with("[vondo:capture.native.dropped ")) out.push_back(line.substr(line.find("] ") + 2));
    }
    return out;
  };
  // The log is shared by the whole process, so other tests may have added such lines; counts are
  // taken relative to this one.
  const std::size_t before = dropped().size();
  CapturePayload picture;
  picture.mime = "image/png";
  picture.image_dimensions = "2x1";
  picture.image_bytes = shell::Bytes{1, 2, 3};
  // No window has claimed capture, so the picture is held. It is the oldest entry and therefore
  // the first to be pushed out.
  hand_over(host_, picture);
  // The picture and fifteen texts, "secret 0" to "secret 14", make exactly the sixteen that may be
  // held.
  for (std::size_t i = 0; i < kMaxPendingPayloads - 1; ++i)
    hand_over(host_, text_payload("secret " + std::to_string(i)));
  EXPECT_EQ(dropped().size(), before) << "nothing is dropped up to the bound";

  // The seventeenth copy pushes out the picture and the eighteenth pushes out "secret 0". The
  // lines give the kind, the reason and the count after the drop, but none of the text.
  hand_over(host_, text_payload("secret 15"));
  hand_over(host_, text_payload("secret 16"));
  const auto lines = dropped();
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before], "kind=image reason=no-capture-owner pending=16");
  EXPECT_EQ(lines[before + 1], "kind=text reason=no-capture-owner pending=16");
  // The picture was the first payload with bytes, so its ticket was 1. Dropping it must also free
  // the parked bytes, since no page will ever learn that ticket.
  EXPECT_TRUE(take_capture_bytes(capture_, 1).empty()) << "the dropped picture's bytes are still parked";

  auto main = claim_capture_owner(capture_, "main");
  ASSERT_EQ(main.pending.size(), kMaxPendingPayloads);
  EXPECT_EQ(main.pending.front().text, "secret 1");
  EXPECT_EQ(main.pending.back().text, "secret 16");
}

TEST_F(CaptureStatusTest, OnlyTheMainWindowOwnsCaptureAndTakesTheHeldPayloads) {
  // Eighteen texts and the picture below make nineteen copies. Sixteen are kept, so p0, p1 and p2
  // go and p3 becomes the oldest.
  for (int i = 0; i < 18; ++i) hand_over(host_, text_payload("p" + std::to_string(i)));
  EXPECT_TRUE(recorder_.named("clipboard://changed").empty());
  EXPECT_TRUE(
      diagnostics::diagnostic_log_lines().back().ends_with("] kind=text bytes=None dimensions=None pending=16"));
  CapturePayload picture;
  picture.mime = "image/png";
  picture.image_dimensions = "2x1";
  picture.image_bytes = shell::Bytes{1, 2, 3};
  hand_over(host_, picture);
  EXPECT_TRUE(diagnostics::diagnostic_log_lines().back().ends_with(
      R"(] kind=image bytes=Some(3) dimensions=Some("2x1") pending=16)"));

  // A refused claim must neither hand out the held copies nor record an owner, or the main window
  // would lose them.
  auto strip = claim_capture_owner(capture_, "strip");
  EXPECT_FALSE(strip.is_owner);
  EXPECT_TRUE(strip.pending.empty());
  EXPECT_FALSE(*capture_.owner.lock_or_recover());

  auto main = claim_capture_owner(capture_, "main");
  EXPECT_TRUE(main.is_owner);
  ASSERT_EQ(main.pending.size(), kMaxPendingPayloads);  // the three oldest were pushed out
  EXPECT_EQ(main.pending.front().text, "p3");
  EXPECT_EQ(main.pending.back().mime, "image/png");
  // Texts carry no bytes and use up no ticket, so the picture gets the first one although it came
  // last.
  EXPECT_EQ(main.pending.back().bytes_ticket, 1u);

  // Claiming again is allowed, but the first claim emptied the queue, so nothing is delivered
  // twice.
  auto again = claim_capture_owner(capture_, "main");
  EXPECT_TRUE(again.is_owner);
  EXPECT_TRUE(again.pending.empty());
  EXPECT_FALSE(claim_capture_owner(capture_, "strip").is_owner);

  // With an owner present, the copy is sent as an event to that window and is not queued.
  hand_over(host_, text_payload("live"));
  auto events = recorder_.named("clipboard://changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].payload["text"], "live");
  EXPECT_TRUE(capture_.pending.lock_or_recover()->empty());

  // The strip's page going changes nothing; the main page's going holds copies for its next claim.
  release_capture_owner(capture_, "strip");
  EXPECT_EQ(*capture_.owner.lock_or_recover(), "main");
  release_capture_owner(capture_, "main");
  hand_over(host_, text_payload("while reloading"));
  // The count stays at one: once the owner is released, a copy is held again and no event is sent
  // for it.
  EXPECT_EQ(recorder_.named("clipboard://changed").size(), 1u);
  auto reclaimed = claim_capture_owner(capture_, "main");
  EXPECT_TRUE(reclaimed.is_owner);
  ASSERT_EQ(reclaimed.pending.size(), 1u);
  EXPECT_EQ(reclaimed.pending.front().text, "while reloading");
}

TEST_F(CaptureStatusTest, BytesAreParkedOnceUnderTicketsAndTakenOnce) {
  CapturePayload none = text_payload("no bytes");
  park_capture_bytes(capture_, none);
  EXPECT_FALSE(none.bytes_ticket);

  CapturePayload picture = text_payload("picture");
  picture.image_bytes = shell::Bytes{1, 2, 3};
  picture.thumbnail_512 = shell::Bytes{9};
  park_capture_bytes(capture_, picture);
  ASSERT_EQ(picture.bytes_ticket, 1u);
  // Parking moves the bytes out of the payload, which afterwards carries only the ticket.
  EXPECT_FALSE(picture.image_bytes || picture.thumbnail_512);
  // The parts are the image, thumbnail_128 and thumbnail_512, in that order. Length 3 with 1, 2, 3
  // is followed by a zero length for the missing middle part, then length 1 with 9.
  EXPECT_EQ(take_capture_bytes(capture_, 1), (shell::Bytes{0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 1, 9}));
  EXPECT_TRUE(take_capture_bytes(capture_, 1).empty());
  // An unknown ticket gives the same empty answer as a used one.
  EXPECT_TRUE(take_capture_bytes(capture_, 99).empty());

  // These frames get tickets 2 to 26. Ticket 1 was already taken and no longer counts, so the
  // twenty-fifth frame is one more than the store keeps and ticket 2 is lost.
  for (int i = 0; i < 25; ++i) {
    CapturePayload p = text_payload("x");
    p.thumbnail_128 = shell::Bytes{static_cast<std::uint8_t>(i)};
    park_capture_bytes(capture_, p);
  }
  EXPECT_TRUE(take_capture_bytes(capture_, 2).empty());  // the 25th frame pushed out the oldest
  // Three four-byte lengths and a single thumbnail byte make 13.
  EXPECT_EQ(take_capture_bytes(capture_, 3).size(), 13u);
  EXPECT_EQ(take_capture_bytes(capture_, 26).size(), 13u);
}

TEST_F(CaptureStatusTest, OutcomeReports) {
  auto stored = report_capture_outcome(host_, std::string("org.editor"), std::nullopt);
  ASSERT_TRUE(stored.last_capture_at);
  EXPECT_NEAR(static_cast<double>(*stored.last_capture_at), static_cast<double>(now_ms()), 5000.0);
  EXPECT_EQ(stored.current_source_app, "org.editor");

  // An ignored copy keeps the time of the last stored one but still replaces the source
  // application, here with nothing.
  auto ignored = report_capture_outcome(host_, std::nullopt, std::string("rule"));
  EXPECT_EQ(ignored.last_capture_at, stored.last_capture_at);
  EXPECT_FALSE(ignored.current_source_app);
  EXPECT_EQ(ignored.ignored_reason, "rule");

  auto events = recorder_.named("capture://changed");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[1].window);  // to every window
  EXPECT_EQ(events[1].payload["ignoredReason"], "rule");
}

TEST_F(CaptureStatusTest, StatusMinutesStallAndReasons) {
  // One fixed instant serves both for setting the pause and for reading the state, so the running
  // clock cannot shift the boundary cases.
  const Instant now = std::chrono::steady_clock::now();
  struct Case {
    std::chrono::milliseconds left;
    std::uint32_t minutes;
  };
  // The remaining time is cut to whole seconds and then rounded up to minutes. 60900 ms becomes 60
  // s and shows 1, 61 s shows 2, and 500 ms becomes 0 s and shows 0. A time already past shows 0,
  // not a negative count.
  const Case cases[] = {{59900ms, 1}, {60400ms, 1}, {60900ms, 1}, {500ms, 0}, {-3000ms, 0}, {15min, 15}, {61s, 2}};
  for (const auto& c : cases) {
    *capture_.pause.lock_or_recover() = CapturePause{true, now + c.left};
    auto s = current_state(capture_, now);
    EXPECT_EQ(s.paused_for_minutes, c.minutes) << c.left.count();
    EXPECT_EQ(s.paused_reason, "timer");
    EXPECT_TRUE(s.paused);  // an expired pause shows until is_paused ends it
  }
  *capture_.pause.lock_or_recover() = CapturePause{true, std::nullopt};
  // An hour of waiting would count as a stall if capture were running, so this proves that the
  // pause suppresses it.
  capture_.health.lock_or_recover()->waiting_since = now - 1h;
  auto manual = current_state(capture_, now);
  EXPECT_EQ(manual.paused_reason, "manual");
  EXPECT_FALSE(manual.paused_for_minutes);
  EXPECT_FALSE(manual.monitor_stalled);  // never while paused

  *capture_.pause.lock_or_recover() = CapturePause{};
  // The limit is strict, which is why a single extra millisecond changes the answer.
  capture_.health.lock_or_recover()->waiting_since = now - 2s;
  EXPECT_FALSE(current_state(capture_, now).monitor_stalled);  // exactly 2 s is not more than 2 s
  EXPECT_TRUE(current_state(capture_, now + 1ms).monitor_stalled);
  // Nothing waiting is never a stall, however long the capture thread has slept.
  capture_.health.lock_or_recover()->waiting_since.reset();
  EXPECT_FALSE(current_state(capture_, now + 24h).monitor_stalled);
}

TEST_F(CaptureStatusTest, PauseIsAppliedPersistedAndClamped) {
  // A few milliseconds pass before the state is read, leaving 899 whole seconds, which still round
  // up to 15 minutes.
  apply_capture_pause(host_, true, 15);
  auto timed = current_state(capture_);
  EXPECT_EQ(timed.paused_for_minutes, 15u);
  EXPECT_EQ(timed.paused_reason, "timer");
  auto file = nlohmann::json::parse(read_pause_file());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // with it the key order; the time itself varies.
  EXPECT_EQ(read_pause_file().rfind(R"({"paused":true,"resumeAtMs":)", 0), 0u);
  EXPECT_NEAR(file["resumeAtMs"].get<double>(), static_cast<double>(now_ms() + 15 * 60'000), 5000.0);

  apply_capture_pause(host_, true, std::nullopt);
  EXPECT_EQ(read_pause_file(), R"({"paused":true,"resumeAtMs":null})");
  EXPECT_EQ(current_state(capture_).paused_reason, "manual");

  // Resuming ignores the 30 minutes, deletes the file and clears the resume time, so no old
  // deadline remains.
  apply_capture_pause(host_, false, 30);
  EXPECT_FALSE(fs::exists(pause_file()));
  auto resumed = current_state(capture_);
  EXPECT_FALSE(resumed.paused);
  EXPECT_FALSE(resumed.paused_for_minutes);
  EXPECT_FALSE(capture_.pause.lock_or_recover()->resume_at);

  // The local endpoint may pass any 32-bit count of minutes.
  apply_capture_pause(host_, true, UINT32_MAX);
  EXPECT_EQ(current_state(capture_).paused_for_minutes, kMaxPauseMinutes);
  EXPECT_TRUE(capture_.is_paused());
  file = nlohmann::json::parse(read_pause_file());
  // The file stores the shortened time, not the requested one, so a restart restores the same
  // limit.
  EXPECT_NEAR(static_cast<double>(file["resumeAtMs"].get<std::uint64_t>() - now_ms()), kMaxPauseMinutes * 60'000.0,
              5000.0);

  apply_capture_pause(host_, true, 0);  // already over: shown as paused until the next check
  EXPECT_EQ(current_state(capture_).paused_for_minutes, 0u);
  // Unlike current_state, is_paused acts on the deadline: it ends a pause whose time is over.
  EXPECT_FALSE(capture_.is_paused());
  // Five calls changed the pause, the resume included, and each refreshed the tray icon once.
  EXPECT_EQ(tray_refreshes_, 5);
  EXPECT_TRUE(recorder_.events.empty());  // no event
}

TEST_F(CaptureStatusTest, HandWrittenPauseFilesAreRestored) {
  const std::uint64_t now = now_ms();
  struct Case {
    std::string name;
    std::string file;  // empty: no file
    bool paused;
    std::optional<std::uint32_t> minutes;
    // Restoring deletes a file that does not describe a pause still in force, including one that
    // cannot be parsed.
    bool file_kept;
  };
  // A missing, negative or fractional resume time leaves the pause in force without an end, so
  // capture does not restart by accident. Only a JSON true counts as paused, not the text "true".
  // The far future case is the largest unsigned 64-bit number and is cut to the longest pause.
  const std::vector<Case> cases = {
      {"timed", R"({"paused":true,"resumeAtMs":)" + std::to_string(now + 15 * 60'000) + "}", true, 15u, true},
      {"untimed", R"({"paused":true,"resumeAtMs":null})", true, std::nullopt, true},
      {"no resume time", R"({"paused":true})", true, std::nullopt, true},
      {"negative resume time", R"({"paused":true,"resumeAtMs":-5})", true, std::nullopt, true},
      {"fractional resume time", R"({"paused":true,"resumeAtMs":1.5})", true, std::nullopt, true},
      {"ended while stopped", R"({"paused":true,"resumeAtMs":)" + std::to_string(now - 1000) + "}", false, std::nullopt,
       false},
      {"far future", R"({"paused":true,"resumeAtMs":18446744073709551615})", true, kMaxPauseMinutes, true},
      {"not paused", R"({"paused":false,"resumeAtMs":null})", false, std::nullopt, false},
      {"paused as text", R"({"paused":"true"})", false, std::nullopt, false},
      {"not JSON", "paused!", false, std::nullopt, false},
      {"no file", "", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, and the removal of the previous file, keep one case's pause out
    // of the next.
    CaptureService capture;
    fs::remove(pause_file());
    if (!c.file.empty()) write_pause_file(c.file);
    restore_capture_pause(capture);
    auto s = current_state(capture);
    EXPECT_EQ(s.paused, c.paused);
    EXPECT_EQ(s.paused_for_minutes, c.minutes);
    EXPECT_EQ(fs::exists(pause_file()), c.file_kept);
  }
}

TEST_F(CaptureStatusTest, DebugLinesOfTheFrontEnd) {
  // Plain json objects sort their keys, so the fields come out as "at" and then "level" whatever
  // order they were given in.
  log_capture_debug("capture.stored", nlohmann::json{{"at", 1}, {"level", "debug"}});
  EXPECT_TRUE(
      diagnostics::diagnostic_log_lines().back().ends_with("] capture.stored fields={\"at\":1,\"level\":\"debug\"}"));
  // The event name stands after the bracket here, whereas the native dropped lines carry it inside
  // the tag.
  EXPECT_NE(diagnostics::diagnostic_log_lines().back().find("[vondo:ts "), std::string::npos);
}

}  // namespace
}  // namespace vondo::capture
