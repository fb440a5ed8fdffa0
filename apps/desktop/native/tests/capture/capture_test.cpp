// The capture thread end to end on the session's display, with xclip as the other application.
#include "capture.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "../clipboard/desktop_support.hpp"
#include "../support/picture_files.hpp"
#include "base64.hpp"
#include "diagnostics.hpp"
#include "picture_guard.hpp"

namespace vondo::capture {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// Runs the real monitor against the session's clipboard and records what it emits. A test calls
// start(), takes a mark with changes_now(), lets xclip copy, and then waits for a payload or calls
// settle_after(mark) before it claims that nothing more came.
class CaptureThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running; TearDown is still called, with no
    // monitor started.
    if (!testing::have_display()) GTEST_SKIP() << "needs an X display (run under scripts/desktop-session)";
    host_.capture = &capture_;
    host_.clipboard = &clipboard_;
    host_.emit = recorder_.sink();
    // The owner is claimed before any monitor starts, and "main" is the window the payloads are
    // expected to be addressed to.
    ASSERT_TRUE(claim_capture_owner(capture_, "main").is_owner);
  }

  // Stops the monitor while all members still exist. They are destroyed in reverse order, so
  // recorder_, which receives the events, would otherwise go before capture_.
  void TearDown() override { capture_.stop_monitor(); }

  std::vector<testing::Recorder::Event> payloads() { return recorder_.named("clipboard://changed"); }

  /** The clipboard watcher's change count now. */
  std::uint64_t changes_now() {
    // The count is missing while the watcher isn't live. That is reported as a failure, and 0 is
    // returned so that the caller can go on.
    auto counted = capture_.watcher.changes();
    EXPECT_TRUE(counted.has_value()) << "the clipboard watcher is not live";
    return counted.value_or(0);
  }

  /**
   * Waits until the watcher has counted a change after `mark` and the capture thread has dealt with every
   * change counted by then: whatever that change was going to give has been given.
   */
  void settle_after(std::uint64_t mark) {
    // The comparison is strict, so the mark must be taken before the copy. A mark taken afterwards
    // may already include the change, and this wait would then run out. A failed ASSERT here
    // leaves this helper but not the test that called it.
    ASSERT_TRUE(wait_until([&] { return changes_now() > mark; })) << "the watcher saw no change";
    // Read again because one copy may raise the count more than once; the thread has to reach the
    // newest number.
    const std::uint64_t counted = changes_now();
    ASSERT_TRUE(wait_until([&] { return capture_.handled_changes.load() >= counted; }))
        << "the capture thread did not deal with the change";
  }

  /** Starts the monitor once whatever an earlier test left on the clipboard has been captured. */
  void start() {
    // The process id keeps the marker apart from text left behind by another run.
    const std::string marker = "start marker " + std::to_string(::getpid());
    testing::xclip_copy_text(marker);
    start_monitor(host_);
    ASSERT_TRUE(wait_until([&] {
      auto got = payloads();
      return !got.empty() && got.back().payload["text"] == marker;
    })) << "the content on the clipboard at start was not captured";
    // Drops the marker and anything captured before it, so a test counts its payloads from zero.
    recorder_.clear();
  }

  // A payload whose text is null, such as a picture or a long text, becomes an empty string. It
  // keeps its place in the list, so comparing the list also checks the number of payloads.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& event : payloads())
      out.push_back(event.payload["text"].is_string() ? event.payload["text"].get<std::string>() : "");
    return out;
  }

  clipboard::ClipboardState clipboard_;
  CaptureService capture_;  // after the clipboard state its threads use
  testing::Recorder recorder_;
  Host host_;
};

TEST_F(CaptureThreadTest, OneCopyGivesExactlyOnePayload) {
  start();
  // Taken before the copy, as settle_after needs.
  const auto mark = changes_now();
  testing::xclip_copy_text("just once");
  ASSERT_TRUE(wait_until([&] { return !payloads().empty(); }));
  // The wait above ends at the first payload. Settling gives a second one time to show up, so the
  // count of one means something.
  settle_after(mark);
  auto got = payloads();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, "main");
  EXPECT_EQ(got[0].payload["text"], "just once");
  EXPECT_EQ(got[0].payload["mime"], "text/plain");
  EXPECT_TRUE(got[0].payload["bytesTicket"].is_null());
  // The signature is "text:" and 16 lowercase hex digits. The next check shows that it is the
  // signature of this very text.
  EXPECT_TRUE(std::regex_match(*capture_.last_signature.lock_or_recover(), std::regex("text:[0-9a-f]{16}")));
  EXPECT_EQ(*capture_.last_signature.lock_or_recover(), clipboard::signature_for("text", "just once"));
}

TEST_F(CaptureThreadTest, RepeatsAreCapturedOnceAndReturnsAgain) {
  start();
  testing::xclip_copy_text("A");
  ASSERT_TRUE(wait_until([&] { return payloads().size() == 1; }));
  auto mark = changes_now();
  testing::xclip_copy_text("A");
  // A repeat gives no payload to wait for, so settling is the way to know that it was read and
  // passed over.
  settle_after(mark);
  EXPECT_EQ(texts(), std::vector<std::string>{"A"});

  // B replaces A as the last signature, so the A that follows counts as new: three payloads for
  // four copies.
  testing::xclip_copy_text("B");
  ASSERT_TRUE(wait_until([&] { return payloads().size() == 2; }));
  mark = changes_now();
  testing::xclip_copy_text("A");
  ASSERT_TRUE(wait_until([&] { return payloads().size() == 3; }));
  settle_after(mark);
  EXPECT_EQ(texts(), (std::vector<std::string>{"A", "B", "A"}));
}

TEST_F(CaptureThreadTest, CopiesDuringAPauseAreNeverCaptured) {
  start();
  // A pause without an end time lasts until it is lifted by the call below.
  apply_capture_pause(host_, true, std::nullopt);
  const auto mark = changes_now();
  testing::xclip_copy_text("secret while paused");
  settle_after(mark);  // passed over while paused
  apply_capture_pause(host_, false, std::nullopt);
  // The first read after the pause only records the content.
  ASSERT_TRUE(wait_until([&] {
    return *capture_.last_signature.lock_or_recover() == clipboard::signature_for("text", "secret while paused");
  }));
  // The signature has been recorded by now, so an empty list shows that the text was noted without
  // being handed over.
  EXPECT_TRUE(payloads().empty());

  testing::xclip_copy_text("after the pause");
  ASSERT_TRUE(wait_until([&] { return !payloads().empty(); }));
  // Comparing the whole list also shows that the text copied during the pause did not arrive late.
  EXPECT_EQ(texts(), std::vector<std::string>{"after the pause"});
}

TEST_F(CaptureThreadTest, APauseThatRunsOutRecordsWhatWasCopiedDuringIt) {
  start();
  *capture_.pause.lock_or_recover() = CapturePause{true, std::chrono::steady_clock::now() + 500ms};
  // The pause above runs for 500 ms. Its change is settled first, and after that the wait is for
  // the pause to run out.
  const auto mark = changes_now();
  testing::xclip_copy_text("copied during a timed pause");
  settle_after(mark);
  // The pause ends by itself, with no change to wake the thread: it records the content then.
  ASSERT_TRUE(wait_until([&] {
    return *capture_.last_signature.lock_or_recover() ==
           clipboard::signature_for("text", "copied during a timed pause");
  }));
  EXPECT_TRUE(payloads().empty());
  testing::xclip_copy_text("after the timed pause");
  ASSERT_TRUE(wait_until([&] { return !payloads().empty(); }));
  EXPECT_EQ(texts(), std::vector<std::string>{"after the timed pause"});
}

TEST_F(CaptureThreadTest, StalledOnlyWhileAChangeWaitsTooLong) {
  start();
  // current_state accepts the time to judge by, so the test can look an hour ahead without
  // waiting.
  const auto much_later = [] { return std::chrono::steady_clock::now() + 1h; };
  // An idle monitor sleeps: nothing waits for it, however long nothing happens.
  EXPECT_TRUE(wait_until([&] { return !current_state(capture_, much_later()).monitor_stalled; }));
  // An owner that never answers holds the read of its change: that change waits.
  testing::XClient owner({"own", "--silent", "UTF8_STRING", "never arrives"});
  ASSERT_TRUE(owner.ready());
  // The request for TARGETS proves that the read has begun. Without this wait the state below
  // could be asked for before any change was pending.
  ASSERT_TRUE(owner.wait_request("TARGETS")) << "the capture thread never asked";
  EXPECT_TRUE(current_state(capture_, std::chrono::steady_clock::now() + 3s).monitor_stalled);
  // The next copy ends that read; once it is dealt with, nothing waits again.
  testing::xclip_copy_text("after the silent owner");
  ASSERT_TRUE(wait_until([&] { return texts() == std::vector<std::string>{"after the silent owner"}; }));
  EXPECT_TRUE(wait_until([&] { return !current_state(capture_, much_later()).monitor_stalled; }));
}

TEST_F(CaptureThreadTest, PicturesComeWithTheirBytesOnce) {
  start();
  // Noise hardly compresses, which keeps the PNG large. INCR is the X11 way of sending a selection
  // in pieces, so this also covers chunked reads and needs the longer wait below.
  const clipboard::Picture picture = testing::noise_picture(1000, 1000, 21);  // a 3 MB PNG: INCR
  testing::xclip_copy("image/png", *clipboard::encode_png(picture));
  ASSERT_TRUE(wait_until([&] { return !payloads().empty(); }, 15s));
  const auto payload = payloads()[0].payload;
  EXPECT_EQ(payload["mime"], "image/png");
  EXPECT_TRUE(payload["text"].is_null());
  EXPECT_EQ(payload["imageDimensions"], "1000x1000");
  // The hash is taken over the pixels and not over the PNG bytes, so it doesn't depend on how the
  // picture was encoded.
  EXPECT_EQ(payload["pixelHash"], clipboard::image_pixel_hash(picture.rgba, 1000, 1000));
  EXPECT_EQ(payload["perceptualHash"].get<std::string>().size(), 16u);
  ASSERT_TRUE(payload["bytesTicket"].is_number_unsigned());
  const auto ticket = payload["bytesTicket"].get<std::uint64_t>();

  const shell::Bytes frame = take_capture_bytes(capture_, ticket);
  // Three length fields alone take 3 * 4 = 12 bytes, so a longer frame carries some content.
  ASSERT_GT(frame.size(), 12u);
  size_t at = 0;
  std::vector<shell::Bytes> buffers;
  for (int i = 0; i < 3; ++i) {
    ASSERT_LE(at + 4, frame.size());
    // The length is big-endian: the bytes 0, 0, 1, 2 give 258. Each byte that is shifted by 8 or
    // more is widened to 32 unsigned bits first, because 0x80 or more shifted by 24 would not fit
    // a signed int.
    const std::uint32_t n = (std::uint32_t{frame[at]} << 24) | (std::uint32_t{frame[at + 1]} << 16) |
                            (std::uint32_t{frame[at + 2]} << 8) | frame[at + 3];
    at += 4;
    // Checked before the iterators are formed, since a length running past the frame would put
    // them outside it.
    ASSERT_LE(at + n, frame.size());
    buffers.emplace_back(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + n));
    at += n;
  }
  // Nothing may follow the third buffer; the frame of a picture has three, that of a long text
  // five.
  EXPECT_EQ(at, frame.size());
  auto full = clipboard::decode_picture(buffers[0]);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->stored.rgba, picture.rgba);
  // The second and third buffers are smaller versions of the picture, 128 and 512 pixels wide.
  EXPECT_EQ(clipboard::decode_picture(buffers[1])->stored.width, 128u);
  EXPECT_EQ(clipboard::decode_picture(buffers[2])->stored.width, 512u);
  // The first call used the ticket up, so a second one gets an empty frame.
  EXPECT_TRUE(take_capture_bytes(capture_, ticket).empty());

  // Copying the same picture again while it is still on the clipboard captures nothing.
  const auto mark = changes_now();
  testing::xclip_copy("image/png", *clipboard::encode_png(picture));
  settle_after(mark);
  EXPECT_EQ(payloads().size(), 1u);
}

/** The buffers of a capture-bytes frame, each a 32-bit big-endian length and its bytes; none when malformed. */
std::optional<std::vector<shell::Bytes>> split_frame(const shell::Bytes& frame) {
  std::vector<shell::Bytes> buffers;
  std::size_t at = 0;
  // An empty frame skips the loop and gives an empty list. A frame that breaks off inside a length
  // or inside a buffer gives nullopt, so the caller can tell the two apart.
  while (at < frame.size()) {
    if (at + 4 > frame.size()) return std::nullopt;
    const std::uint32_t n = (std::uint32_t{frame[at]} << 24) | (std::uint32_t{frame[at + 1]} << 16) |
                            (std::uint32_t{frame[at + 2]} << 8) | frame[at + 3];
    at += 4;
    if (at + n > frame.size()) return std::nullopt;
    buffers.emplace_back(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + n));
    at += n;
  }
  return buffers;
}

TEST_F(CaptureThreadTest, LongTextsTravelInTheFrameByteForByte) {
  start();
  // A text at the limit stays in the event; one past it, and a 1 MiB text with multi-byte characters,
  // leave the event and arrive as the frame's fourth buffer, unchanged.
  std::string mib = "first line of a long text " + std::to_string(::getpid()) + "\n";
  while (mib.size() < (1u << 20)) mib += "über café naïve — déjà vu 😀 line " + std::to_string(mib.size()) + "\n";
  // One letter and kInlineTextBytes - 1 more make exactly the limit; the next text has one byte
  // more. The different first letters keep either from being the start of the other.
  const std::string at_limit = "a" + std::string(kInlineTextBytes - 1, 'x');
  const std::string past_limit = "b" + std::string(kInlineTextBytes, 'y');
  // Pointers avoid copying the long text and let the loop recognise the inline case by its
  // address.
  for (const std::string* text : std::initializer_list<const std::string*>{&at_limit, &past_limit, &mib}) {
    SCOPED_TRACE(text->size());
    recorder_.clear();
    testing::xclip_copy_text(*text);
    ASSERT_TRUE(wait_until([&] { return !payloads().empty(); }, 15s));
    const auto payload = payloads()[0].payload;
    if (text == &at_limit) {
      EXPECT_EQ(payload["text"], *text);
      EXPECT_TRUE(payload["bytesTicket"].is_null());
      continue;
    }
    EXPECT_TRUE(payload["text"].is_null());
    ASSERT_TRUE(payload["bytesTicket"].is_number_unsigned());
    const auto buffers = split_frame(take_capture_bytes(capture_, payload["bytesTicket"].get<std::uint64_t>()));
    ASSERT_TRUE(buffers.has_value());
    ASSERT_EQ(buffers->size(), 5u);
    // Text leaves the three picture buffers empty, and the fifth too; index 3 alone holds bytes.
    for (int i : {0, 1, 2, 4}) EXPECT_TRUE((*buffers)[static_cast<std::size_t>(i)].empty()) << i;
    // EXPECT_TRUE around the comparison keeps a failure from printing a megabyte of bytes.
    EXPECT_TRUE((*buffers)[3] == shell::Bytes(text->begin(), text->end()));
  }
}

TEST_F(CaptureThreadTest, OurOwnWritesAreNotCapturedBack) {
  start();
  // One mark covers both writes, the text and the picture.
  const auto mark = changes_now();
  ASSERT_TRUE(clipboard::copy_text(clipboard_, "written by us", std::nullopt).ok());
  ASSERT_TRUE(clipboard::set_clipboard_image(
                  clipboard_,
                  "data:image/png;base64," + base64::encode(*clipboard::encode_png(testing::noise_picture(20, 10, 3))))
                  .ok());
  // The signature starts with "image:" once the thread has read the second write. By then the
  // picture has been looked at, so an empty payload list isn't just a matter of being too early.
  ASSERT_TRUE(wait_until([&] { return capture_.last_signature.lock_or_recover()->rfind("image:", 0) == 0; }));
  settle_after(mark);
  EXPECT_TRUE(payloads().empty());
}

TEST_F(CaptureThreadTest, MonitorRestartEndsTheOlderThread) {
  start();
  auto restarted = restart_clipboard_monitor(host_);
  EXPECT_EQ(restarted.clipboard_access, "granted");
  // The restart announces itself with a single status event.
  EXPECT_EQ(recorder_.named("capture://changed").size(), 1u);
  const auto mark = changes_now();
  testing::xclip_copy_text("after restart");
  ASSERT_TRUE(wait_until([&] { return !payloads().empty(); }));
  settle_after(mark);
  // The older thread was asked to stop at the restart; once it has ended nothing more can come.
  ASSERT_TRUE(wait_until([&] { return capture_.running_monitors() == 1; }));
  EXPECT_EQ(texts(), std::vector<std::string>{"after restart"});  // one thread captured it, not two
}

TEST_F(CaptureThreadTest, OwnersThatStallOrDripDoNotHoldUpCapture) {
  start();
  // A silent owner doesn't even answer the request for its targets. A dripping one does, and then
  // holds up the transfer of the text itself, so the two stall the read at different steps.
  for (const char* mode : {"--silent", "--drip"}) {
    std::vector<std::string> args = {"own", mode};
    if (std::string_view(mode) == "--drip") args.push_back("300");
    args.insert(args.end(), {"UTF8_STRING", "never arrives"});
    testing::XClient owner(args);
    ASSERT_TRUE(owner.ready()) << mode;
    // The capture thread is now reading from it: a silent owner is never past its target list.
    const bool silent = std::string_view(mode) == "--silent";
    ASSERT_TRUE(owner.wait_request(silent ? "TARGETS" : "UTF8_STRING")) << mode << ": the capture thread never asked";
    const std::string text = std::string("copied after ") + mode;
    testing::xclip_copy_text(text);
    // The limit of 3 seconds is the point of the test: a new copy must get through although the
    // earlier owner hasn't finished.
    ASSERT_TRUE(wait_until([&] { return texts() == std::vector<std::string>{text}; }, 3s)) << mode;
    recorder_.clear();
  }
  // This line must come from the dripping owner, since the read of the silent one never gets as
  // far as UTF8_STRING.
  EXPECT_TRUE(testing::logged("read of UTF8_STRING abandoned: the clipboard changed during the read"));
}

TEST_F(CaptureThreadTest, TheFocusedApplicationIsTheSourceApp) {
  // Set before start() passes host_ to the monitor. The other tests of this fixture leave it empty
  // and so have no focused application to report.
  host_.foreground_app = clipboard::foreground_app;
  start();
  {
    testing::XClient vault({"focus", "keepassxc", "KeePassXC"});
    ASSERT_TRUE(vault.ready());
    testing::xclip_copy_text("copied in the vault");
    ASSERT_TRUE(wait_until([&] { return !payloads().empty(); }));
    EXPECT_EQ(payloads()[0].payload["sourceApp"], "KeePassXC");
    EXPECT_TRUE(payloads()[0].payload["sourceAppName"].is_null());
  }
  recorder_.clear();
  testing::xclip_copy_text("copied once the vault is gone");
  ASSERT_TRUE(wait_until([&] { return !payloads().empty(); }));
  // Which window has the focus now depends on the session, so the check just rules out the one
  // that has closed.
  EXPECT_NE(payloads()[0].payload["sourceApp"], "KeePassXC");
}

TEST_F(CaptureThreadTest, ContentMarkedSecretIsRefusedAndNeverHandedOver) {
  start();
  {
    const auto mark = changes_now();
    // One owner offers the text and, beside it, the hint target with the value "secret". The
    // refusal rests on that hint.
    testing::XClient manager({"own", "UTF8_STRING", "correct horse battery", "x-kde-passwordManagerHint", "secret"});
    ASSERT_TRUE(manager.ready());
    // A refusal gives a status event in place of a payload, so that event is what to wait for.
    ASSERT_TRUE(wait_until([&] { return !recorder_.named("capture://changed").empty(); }));
    const auto status = recorder_.named("capture://changed")[0].payload;
    EXPECT_EQ(status["ignoredReason"], "known-secret-app");
    // No application is known, as host_.foreground_app is empty here. The reason
    // "known-secret-app" is therefore reached through the marking alone.
    EXPECT_TRUE(status["currentSourceApp"].is_null());
    EXPECT_EQ(current_state(capture_).ignored_reason, "known-secret-app");
    settle_after(mark);
    EXPECT_TRUE(payloads().empty());
    EXPECT_EQ(recorder_.named("capture://changed").size(), 1u);  // refused once, not at every later read
  }
  // Searches for part of the text, so a log line that quotes just its beginning fails too.
  for (const auto& line : diagnostics::diagnostic_log_lines()) EXPECT_EQ(line.find("correct horse"), std::string::npos);
  testing::xclip_copy_text("an ordinary copy");
  ASSERT_TRUE(wait_until([&] { return !payloads().empty(); }));
  EXPECT_EQ(texts(), std::vector<std::string>{"an ordinary copy"});
}

TEST(CaptureLoopTest, SelfWriteMarksFilterForTenSeconds) {
  VONDO_REQUIRE_DISPLAY();
  clipboard::ClipboardState clipboard_state;
  CaptureService capture;
  testing::Recorder recorder;
  Host host{&capture, &clipboard_state, recorder.sink(), {}, {}, {}, {}};
  ASSERT_TRUE(claim_capture_owner(capture, "main").is_owner);
  auto clipboard = clipboard::X11Clipboard::open();
  ASSERT_TRUE(clipboard.ok());
  // No thread is started: the test calls read_once itself and sees the outcome of each read as a
  // Pass value.
  CaptureLoop loop(host, 1);

  ASSERT_TRUE(clipboard::copy_text(clipboard_state, "mine, just now", std::nullopt).ok());
  EXPECT_EQ(loop.read_once(**clipboard, false), CaptureLoop::Pass::DroppedSelfWrite);

  // The same write read 10 seconds later: its mark has gone, so it is captured.
  ASSERT_TRUE(clipboard::copy_text(clipboard_state, "mine, long ago", std::nullopt).ok());
  // Moves every mark back by the whole window instead of waiting for it to pass, which makes the
  // latest write look old enough to be captured.
  for (auto& mark : *clipboard_state.self_writes.lock_or_recover()) mark.at -= clipboard::kSelfWriteWindow;
  EXPECT_EQ(loop.read_once(**clipboard, false), CaptureLoop::Pass::HandedOver);
  auto got = recorder.named("clipboard://changed");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload["text"], "mine, long ago");

  // The content is the same as in the read before, so its signature matches and nothing is handed
  // over again.
  EXPECT_EQ(loop.read_once(**clipboard, false), CaptureLoop::Pass::Unchanged);
  testing::xclip_copy_text("copied while paused");
  ASSERT_TRUE(wait_until([&] {
    (*clipboard)->begin();
    // begin() comes before each look so that the text is read anew. Without this wait read_once
    // could still meet the previous content, as xclip may not own the clipboard yet.
    return (*clipboard)->text() == "copied while paused";
  }));
  // Passing true makes this the first read after a pause, which drops the content even though it
  // is new.
  EXPECT_EQ(loop.read_once(**clipboard, true), CaptureLoop::Pass::DroppedAfterPause);
}

/** A capture loop over the session's clipboard, as the capture thread runs it, one read at a time. */
struct OneReadAtATime {
  // The order of the members matters: host points to the state, the service and the recorder, and
  // loop is built from host, so each must come after what it uses.
  clipboard::ClipboardState clipboard_state;
  CaptureService capture;
  testing::Recorder recorder;
  Host host{&capture, &clipboard_state, recorder.sink(), {}, {}, {}, {}};
  std::unique_ptr<clipboard::X11Clipboard> clipboard;
  CaptureLoop loop{host, 1};

  // A constructor can't use ASSERT, so a failed open leaves clipboard null. The tests check it
  // before they call read(), which dereferences it.
  OneReadAtATime() {
    EXPECT_TRUE(claim_capture_owner(capture, "main").is_owner);
    auto opened = clipboard::X11Clipboard::open();
    EXPECT_TRUE(opened.ok());
    if (opened.ok()) clipboard = std::move(opened.value());
  }

  /** Lets another program offer the bytes, then reads the clipboard once. */
  CaptureLoop::Pass read(const std::string& target, const testing::Bytes& bytes) {
    testing::xclip_copy(target, bytes);
    // Waits until the target is on offer, because reading too early would meet the previous
    // owner's content.
    EXPECT_TRUE(wait_until([&] {
      auto targets = clipboard->targets();
      return targets.ok() && std::find(targets->begin(), targets->end(), target) != targets->end();
    })) << target;
    return loop.read_once(*clipboard, false);
  }
};

TEST(CaptureLoopTest, CraftedPicturesAreRefusedWithTheirReason) {
  VONDO_REQUIRE_DISPLAY();
  OneReadAtATime capture;
  ASSERT_TRUE(capture.clipboard);
  const testing::Bytes png = testing::png_of(testing::noise_picture(32, 32, 5));
  struct Case {
    const char* name;
    std::string target;
    testing::Bytes bytes;
    std::string reason;
  };
  // Each size is judged from what the file announces. 50000x50000 would need 2.5 billion pixels,
  // or 10 GB at 4 bytes each. The GIF has a small screen but a huge frame, so the frame's size
  // must be checked as well.
  const Case cases[] = {
      {"PNG announcing 50000x50000", "image/png", testing::png_declaring(50000, 50000),
       "the picture is too large (50000x50000)"},
      {"GIF frame 23000x23000 on a 100x100 screen", "image/gif", testing::gif_with_huge_frame(23000, 23000),
       "the picture is too large (23000x23000)"},
      {"PNG cut in half", "image/png", testing::prefix(png, png.size() / 2), "not a picture"},
      {"XPM", "image/x-xpixmap", testing::xpm(), "not a picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken before the read and must be the same after it, which shows that the
    // refusal came before any decoding.
    const std::uint64_t decodes = picture_guard::decodes_started();
    EXPECT_EQ(capture.read(c.target, c.bytes), CaptureLoop::Pass::Unchanged);
    EXPECT_EQ(picture_guard::decodes_started(), decodes) << "refused only after the decoder started";
    const auto lines = diagnostics::diagnostic_log_lines();
    // Compared with the end of a log line, so whatever stands before the message doesn't matter.
    const std::string skipped = "image skipped: " + c.target + ": " + c.reason;
    EXPECT_TRUE(
        std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(skipped); }))
        << "no line ends with: " << skipped;
  }
  EXPECT_TRUE(capture.recorder.named("clipboard://changed").empty());
}

TEST(CaptureLoopTest, PicturesOfEachFormatBecomePictureClips) {
  VONDO_REQUIRE_DISPLAY();
  OneReadAtATime capture;
  ASSERT_TRUE(capture.clipboard);
  // Width and height differ, so a picture turned on its side shows up in the dimensions: the JPEG
  // written with orientation 6 goes from 7x5 to 5x7.
  const clipboard::Picture p = testing::noise_picture(7, 5, 6);
  struct Case {
    std::string target;
    testing::Bytes bytes;
    std::string dimensions;
  };
  // The second GIF frame covers just 2x2 pixels, yet the clip keeps the 9x6 of the whole screen.
  const Case cases[] = {
      {"image/png", testing::png_of(p), "7x5"},
      {"image/jpeg", testing::jpeg_of(p, 6), "5x7"},  // turned upright
      {"image/gif", testing::gif(9, 6, {testing::gif_frame(0, 0, 9, 6), testing::gif_frame(3, 2, 2, 2)}), "9x6"},
      {"image/webp", testing::webp_of(testing::noise_picture(11, 3, 7), testing::WebpKind::Lossless), "11x3"},
      {"image/bmp", testing::bmp_of(testing::noise_picture(4, 6, 8)), "4x6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    capture.recorder.clear();
    ASSERT_EQ(capture.read(c.target, c.bytes), CaptureLoop::Pass::HandedOver);
    const auto got = capture.recorder.named("clipboard://changed");
    ASSERT_EQ(got.size(), 1u);
    // Whatever format was offered, the clip is handed on as PNG.
    EXPECT_EQ(got[0].payload["mime"], "image/png");
    EXPECT_EQ(got[0].payload["imageDimensions"], c.dimensions);
  }
}

TEST(CaptureLoopTest, NoClipboardMeansRevokedAccess) {
  clipboard::ClipboardState clipboard_state;
  CaptureService capture;
  // The last member opens the clipboard. Here it returns a failure, so the test needs no display;
  // the other callbacks stay empty.
  Host host{&capture, &clipboard_state, {}, {}, {}, {}, [] {
              return Result<std::unique_ptr<clipboard::SnapshotSource>>(fail("no display"));
            }};
  CaptureLoop loop(host, 1);
  loop.run();  // returns at once
  auto s = current_state(capture);
  EXPECT_EQ(s.clipboard_access, "revoked");
  // No thread deals with changes: the status says so once the wait is long enough.
  EXPECT_TRUE(current_state(capture, std::chrono::steady_clock::now() + 3s).monitor_stalled);
}

}  // namespace
}  // namespace vondo::capture
