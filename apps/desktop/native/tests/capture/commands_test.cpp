// The capture and clipboard commands through the command table: modes, arguments and replies.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "../clipboard/desktop_support.hpp"
#include "base64.hpp"
#include "capture.hpp"
#include "strip.hpp"
#include "windows.hpp"

namespace vondo::capture {
namespace {

using json = nlohmann::json;
using Answer = shell::Responder::Answer;

// Drives commands by name through the table, as a page would, against real services and an empty
// application context. GoogleTest builds a new fixture for each test, so no owner, ticket or pause
// held in these members carries over from one test to the next.
class CaptureCommandsTest : public ::testing::Test {
 protected:
  CaptureCommandsTest() : app_(shell::ApplicationContext{}, shell::Application::Handlers{}) {
    register_commands(table_, capture_, clipboard_, presentation_, strip_);
  }

  // Dispatches one command and waits up to ten seconds for its reply, so a command that answers
  // later from another thread is tested in the same way as one that answers at once. The window
  // label defaults to the main window, because ownership of capture depends on it.
  Answer call(const std::string& name, std::variant<json, shell::Bytes> payload, const std::string& window = "main") {
    // A promise can only be moved. Sharing it lets the responder's callback be copied and keeps
    // the promise alive for as long as a callback can still fulfil it.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto result = answer->get_future();
    shell::Call call{name, window, std::move(payload), {}};
    shell::Responder responder([answer](Answer a) { answer->set_value(std::move(a)); });
    EXPECT_TRUE(table_.dispatch(app_, call, responder)) << name;
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    return result.get();
  }

  // A string in the answer means rejection and is recorded as a test failure. An ordered object is
  // dumped and parsed again as plain json, so comparisons with it ignore key order. Bytes come
  // back as null here, so tests that expect bytes read the variant directly.
  static json value(const Answer& a) {
    if (auto* error = std::get_if<std::string>(&a)) ADD_FAILURE() << "rejected: " << *error;
    if (auto* ordered = std::get_if<nlohmann::ordered_json>(&a)) return json::parse(ordered->dump());
    auto* v = std::get_if<json>(&a);
    return v ? *v : json();
  }
  // Returns a visible placeholder when the command succeeded, so that a failed comparison shows
  // that no rejection came.
  static std::string error(const Answer& a) {
    auto* e = std::get_if<std::string>(&a);
    return e ? *e : "(no error)";
  }

  // Members are destroyed in reverse order, so the table, declared last, goes before the services
  // its commands were registered with.
  shell::Application app_;
  clipboard::ClipboardState clipboard_;
  CaptureService capture_;
  windows::Presentation presentation_;
  strip::StripState strip_;
  commands::CommandTable table_;
};

TEST_F(CaptureCommandsTest, EveryCommandIsRegistered) {
  for (const char* name :
       {"claim_capture_owner", "take_capture_bytes", "report_capture_outcome", "get_capture_state",
        "set_capture_paused", "restart_clipboard_monitor", "log_capture_debug", "copy_text", "read_clipboard",
        "copy_image_data_url", "paste_text", "paste_image_data_url", "image_pixel_hash_of", "image_fingerprint_of"}) {
    EXPECT_TRUE(table_.contains(name)) << name;
  }
}

TEST_F(CaptureCommandsTest, ClaimTakeAndReport) {
  // The window label alone decides the claim: the strip is refused, and the same call from the
  // main window succeeds. The extra parentheses keep the commas inside the braces from splitting
  // the macro's arguments.
  EXPECT_EQ(value(call("claim_capture_owner", json::object(), "strip")),
            (json{{"isOwner", false}, {"pending", json::array()}}));
  EXPECT_EQ(value(call("claim_capture_owner", json::object())), (json{{"isOwner", true}, {"pending", json::array()}}));

  CapturePayload p;
  p.mime = "image/png";
  p.image_bytes = shell::Bytes{7};
  // Parking directly in the service stands in for a real copy and fills in the ticket that the
  // command then redeems.
  park_capture_bytes(capture_, p);
  auto bytes = call("take_capture_bytes", json{{"ticket", *p.bytes_ticket}});
  // The frame is three parts, each a four-byte big-endian length followed by its bytes. Here that
  // is length 1 and the byte 7, then two zero lengths for the absent thumbnails: 4 + 1 + 4 + 4 =
  // 13 bytes.
  EXPECT_EQ(std::get<shell::Bytes>(bytes), (shell::Bytes{0, 0, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A ticket works once; a second take answers empty bytes, not an error.
  EXPECT_TRUE(std::get<shell::Bytes>(call("take_capture_bytes", json{{"ticket", *p.bytes_ticket}})).empty());

  // A report with a reason leaves the time of the last capture unset, while the empty report
  // further down counts as a stored copy and sets it. An explicit null is accepted like a missing
  // key.
  auto state = value(call("report_capture_outcome", json{{"sourceApp", nullptr}, {"ignoredReason", "rule"}}));
  EXPECT_EQ(state["ignoredReason"], "rule");
  EXPECT_TRUE(state["lastCaptureAt"].is_null());
  EXPECT_TRUE(value(call("report_capture_outcome", json::object()))["lastCaptureAt"].is_number_unsigned());
  EXPECT_EQ(value(call("get_capture_state", json::object())).size(), 8u);
}

// Compares whole messages, so a change in wording fails as surely as a change in the check.
TEST_F(CaptureCommandsTest, ArgumentErrors) {
  struct Case {
    const char* command;
    std::variant<json, shell::Bytes> payload;
    const char* error;
  };
  // A negative ticket is an integer out of range, hence "invalid value", while a fraction is an
  // "invalid type". 4294967296 is 2^32, one above the largest u32. The last case has no "invalid
  // args" prefix because its argument is a proper string and only the content is refused.
  const std::vector<Case> cases = {
      {"take_capture_bytes", json{{"ticket", -1}},
       "invalid args `ticket` for command `take_capture_bytes`: invalid value: integer `-1`, expected u64"},
      {"take_capture_bytes", json{{"ticket", 1.5}},
       "invalid args `ticket` for command `take_capture_bytes`: invalid type: floating point `1.5`, expected u64"},
      {"set_capture_paused", json{{"paused", true}, {"minutes", 4294967296ull}},
       "invalid args `minutes` for command `set_capture_paused`: invalid value: integer `4294967296`, expected u32"},
      {"set_capture_paused", json{{"paused", "yes"}},
       "invalid args `paused` for command `set_capture_paused`: invalid type: string \"yes\", expected a boolean"},
      {"report_capture_outcome", json{{"sourceApp", 3}},
       "invalid args `sourceApp` for command `report_capture_outcome`: invalid type: integer `3`, expected a string"},
      {"copy_text", json::object(),
       "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
      {"copy_text", shell::Bytes{1, 2},
       "invalid args `text` for command `copy_text`: command copy_text expected a value for key text but the IPC call "
       "used a bytes payload"},
      {"log_capture_debug", json{{"event", "e"}},
       "invalid args `fields` for command `log_capture_debug`: command log_capture_debug missing required key fields"},
      {"copy_image_data_url", json{{"dataUrl", "nothing"}}, "Expected a data URL with base64 image data"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(call(c.command, c.payload)), c.error) << c.command;
}

TEST_F(CaptureCommandsTest, PausePersistsThroughTheCommand) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vondo-commands-" + std::to_string(::getpid()));
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // 4294967295 is the largest u32, so it passes the argument check and is then cut to the longest
  // allowed pause instead of being refused.
  auto paused = value(call("set_capture_paused", json{{"paused", true}, {"minutes", 4294967295u}}));
  EXPECT_EQ(paused["pausedReason"], "timer");
  EXPECT_EQ(paused["pausedForMinutes"], kMaxPauseMinutes);
  EXPECT_TRUE(std::filesystem::exists(dir / "com.vondo.desktop" / "capture-pause.json"));
  // The minutes are ignored when resuming: the state shows no remaining time and the pause file is
  // removed.
  auto resumed = value(call("set_capture_paused", json{{"paused", false}, {"minutes", 30}}));
  EXPECT_EQ(resumed["paused"], false);
  EXPECT_TRUE(resumed["pausedForMinutes"].is_null());
  EXPECT_FALSE(std::filesystem::exists(dir / "com.vondo.desktop" / "capture-pause.json"));
  std::filesystem::remove_all(dir);
}

TEST_F(CaptureCommandsTest, PictureHashCommands) {
  const auto png = testing::read_file(testing::testdata("pictures/gradient-40x30.png"));
  const auto vectors = testing::read_json("picture-hashes.json")["pictures"][0];
  EXPECT_EQ(value(call("image_pixel_hash_of", shell::Bytes(png.begin(), png.end()))), vectors["pixelHash"]);
  const auto print = value(call("image_fingerprint_of", shell::Bytes(png.begin(), png.end())));
  ASSERT_TRUE(print.is_string());
  // Only the length of the fingerprint is checked here; the pixel hash above is compared with a
  // stored value.
  EXPECT_EQ(print.get<std::string>().size(), 36864u);
  for (const char* name : {"image_pixel_hash_of", "image_fingerprint_of"}) {
    // Both commands answer null, not a rejection, for a payload of the wrong kind and for bytes
    // that are not a picture.
    EXPECT_TRUE(value(call(name, json::object())).is_null()) << name;  // JSON instead of bytes
    EXPECT_TRUE(value(call(name, shell::Bytes{1, 2, 3})).is_null()) << name;
  }
}

TEST_F(CaptureCommandsTest, ClipboardCommandsOnTheDisplay) {
  VONDO_REQUIRE_DISPLAY();
  EXPECT_TRUE(value(call("copy_text", json{{"text", "via the command"}, {"html", nullptr}})).is_null());
  EXPECT_EQ(value(call("read_clipboard", json::object())), "via the command");
  // xclip runs as a separate program, so this shows that the text can be read from outside this
  // process too.
  EXPECT_EQ(testing::xclip_read_text(), "via the command");
  const std::string url =
      "data:image/png;base64," + base64::encode(*clipboard::encode_png(testing::noise_picture(3, 2, 1)));
  EXPECT_TRUE(value(call("copy_image_data_url", json{{"dataUrl", url}})).is_null());
  // Copying the picture replaced the earlier text, so a text read now finds nothing and answers
  // null.
  EXPECT_TRUE(value(call("read_clipboard", json::object())).is_null());
  EXPECT_FALSE(testing::xclip_read("image/png").empty());
}

// Another program's picture reaches the composer byte for byte; a text owner answers null.
TEST_F(CaptureCommandsTest, ReadClipboardImageHandsOverTheOwnersPicture) {
  VONDO_REQUIRE_DISPLAY();
  const auto png = testing::read_file(testing::testdata("pictures/gradient-40x30.png"));
  testing::xclip_copy("image/png", png);
  const auto answer = call("read_clipboard_image", json::object());
  // The variant is read directly because value() would turn the bytes into null and hide them.
  const auto* bytes = std::get_if<shell::Bytes>(&answer);
  ASSERT_NE(bytes, nullptr) << error(answer);
  EXPECT_EQ(*bytes, png);

  testing::xclip_copy_text("no picture here");
  EXPECT_TRUE(value(call("read_clipboard_image", json::object())).is_null());
}

TEST_F(CaptureCommandsTest, ReadingTheClipboardNeverHoldsTheEventLoop) {
  VONDO_REQUIRE_DISPLAY();
  // This client owns the selection but stays silent when asked for its content, which makes a read
  // wait until it gives up.
  testing::XClient owner({"own", "--silent", "UTF8_STRING", "never arrives"});
  ASSERT_TRUE(owner.ready());
  auto answer = std::make_shared<std::promise<Answer>>();
  auto result = answer->get_future();
  // The call is built by hand because call() waits for the reply and could not show whether it
  // came before or after dispatch returned.
  shell::Call read{"read_clipboard", "main", json::object(), {}};
  shell::Responder responder([answer](Answer a) { answer->set_value(std::move(a)); });
  ASSERT_TRUE(table_.dispatch(app_, read, responder));
  // The owner never answers, so a read done inside the dispatch would have answered before it returned.
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the read held the event loop";
  // The read must end by itself within five seconds, and a silent owner gives null, not a
  // rejection.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(value(result.get()).is_null());
}

}  // namespace
}  // namespace vondo::capture
