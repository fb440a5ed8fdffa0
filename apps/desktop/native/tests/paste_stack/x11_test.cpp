// The paste stack on the session's display: the real clipboard writer and libxdo paste texts into a
// GTK entry of this process, while the real capture thread watches the clipboard or the real grab
// starts the step.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "../clipboard/desktop_support.hpp"
#include "capture.hpp"
#include "clipboard.hpp"
#include "desktop_host.hpp"
#include "hotkeys.hpp"
#include "paste_stack.hpp"
// clang-format off
#include "clipboard/x11.hpp"  // libxdo and Xlib last: Xlib's macros would shadow names in the headers above
// clang-format on

namespace vondo::paste_stack {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

/** Runs this thread's GTK main loop until `done` holds or five seconds pass. */
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

/** Shows a window of this process with a GTK entry and gives it the keyboard focus; the entry, or null. */
GtkWidget* focused_entry(GtkWidget*& window) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  if (!pump_until([&] { return gtk_widget_get_mapped(window); })) return nullptr;
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(entry);
  if (!pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); })) return nullptr;
  return entry;
}

TEST(PasteStackDesktopTest, ThreePressesTypeThreeTextsAndCaptureSavesNoneOfThem) {
  VONDO_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = nullptr;
  GtkWidget* entry = focused_entry(window);
  ASSERT_NE(entry, nullptr);

  // The real capture thread, after whatever was on the clipboard before has been captured.
  clipboard::ClipboardState clipboard;
  capture::CaptureService capture;
  testing::Recorder recorder;
  capture::Host capture_host;
  capture_host.capture = &capture;
  capture_host.clipboard = &clipboard;
  capture_host.emit = recorder.sink();
  ASSERT_TRUE(capture::claim_capture_owner(capture, "main").is_owner);
  const std::string marker = "before the stack " + std::to_string(::getpid());
  testing::xclip_copy_text(marker);
  capture::start_monitor(capture_host);
  // xclip takes the clipboard after it has returned: wait for the marker itself, not for any capture.
  ASSERT_TRUE(wait_until([&] {
    const auto got = recorder.named("clipboard://changed");
    return !got.empty() && got.back().payload["text"] == marker;
  })) << "the marker on the clipboard was not captured";
  recorder.clear();
  const auto changes_before = capture.watcher.changes().value_or(0);

  PasteStackState state;
  strip::FakeShortcutRegistrar grab;
  PasteStack stack{state, std::make_shared<testing::DesktopPasteHost>(clipboard, grab)};
  ASSERT_TRUE(start_paste_stack(stack, {"a", "b", "c"}, std::nullopt).value());
  for (const char* typed : {"a", "ab", "abc"}) {
    std::thread step([stack] { advance_paste_stack(stack); });
    const bool arrived = pump_until([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == typed; });
    // The step waits for its keystroke on this loop: keep pumping until it has ended.
    pump_until([&] { return !state.busy.load(); });
    step.join();
    ASSERT_TRUE(arrived) << "entry reads \"" << gtk_entry_get_text(GTK_ENTRY(entry)) << "\", expected " << typed;
  }
  EXPECT_EQ(get_paste_stack_progress(stack), Progress{});  // the third paste ended the run

  const auto read = testing::xclip_read("UTF8_STRING");
  EXPECT_EQ(std::string(read.begin(), read.end()), "c");
  // Every write was seen and dealt with by the capture thread, and none of them became a clip.
  ASSERT_TRUE(wait_until([&] { return capture.watcher.changes().value_or(0) >= changes_before + 3; }));
  const auto counted = capture.watcher.changes().value_or(0);
  ASSERT_TRUE(wait_until([&] { return capture.handled_changes.load() >= counted; }));
  EXPECT_TRUE(recorder.named("clipboard://changed").empty());
  capture.stop_monitor();
  gtk_widget_destroy(window);
}

/** The person's keyboard, on a connection of its own: XTEST presses as a real keyboard's would arrive. */
class PersonsKeyboard {
 public:
  PersonsKeyboard() : xdo_(xdo_new(nullptr)) {}
  ~PersonsKeyboard() {
    let_go_of_control();
    if (xdo_) xdo_free(xdo_);
  }
  PersonsKeyboard(const PersonsKeyboard&) = delete;
  PersonsKeyboard& operator=(const PersonsKeyboard&) = delete;

  bool ok() const { return xdo_ != nullptr; }
  void hold_control() {
    std::lock_guard<std::mutex> lock(mutex_);
    xdo_send_keysequence_window_down(xdo_, CURRENTWINDOW, "Control_L", 0);
    XFlush(xdo_->xdpy);
    control_down_ = true;
  }
  /** v down and up at once. */
  void tap_v() {
    std::lock_guard<std::mutex> lock(mutex_);
    xdo_send_keysequence_window(xdo_, CURRENTWINDOW, "v", 0);
    XFlush(xdo_->xdpy);
  }
  /** Lets go of Control unless it is up already. */
  void let_go_of_control() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!control_down_ || !xdo_) return;
    xdo_send_keysequence_window_up(xdo_, CURRENTWINDOW, "Control_L", 0);
    XFlush(xdo_->xdpy);
    control_down_ = false;
  }

 private:
  std::mutex mutex_;
  xdo_t* xdo_;
  bool control_down_ = false;
};

/** The desktop host, with a hook run on the main thread just before the step types its own Ctrl+V. */
class WatchedKeystrokeHost : public testing::DesktopPasteHost {
 public:
  using DesktopPasteHost::DesktopPasteHost;
  bool keystroke() override {
    if (before_keystroke) before_keystroke();
    return DesktopPasteHost::keystroke();
  }
  std::function<void()> before_keystroke;
};

TEST(PasteStackDesktopTest, AControlLetGoJustAfterThePressStillPastesTheText) {
  VONDO_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = nullptr;
  GtkWidget* entry = focused_entry(window);
  ASSERT_NE(entry, nullptr);
  PersonsKeyboard keyboard;
  ASSERT_TRUE(keyboard.ok());

  // The real grab: its press starts a step on a thread of its own, as the running program does.
  PasteStackState state;
  std::optional<PasteStack> stack;
  std::mutex steps_mutex;
  std::vector<std::thread> steps;
  auto facility = hotkeys::X11ShortcutFacility::open([&](const hotkeys::ShortcutCombo& combo, hotkeys::KeyEdge edge) {
    if (edge != hotkeys::KeyEdge::Pressed || combo != hotkeys::ShortcutCombo{hotkeys::ShortcutCombo::kControl, "KeyV"})
      return;
    std::lock_guard<std::mutex> lock(steps_mutex);
    steps.emplace_back([&] { advance_paste_stack(*stack); });
  });
  ASSERT_NE(facility, nullptr);
  clipboard::ClipboardState clipboard;
  auto host = std::make_shared<WatchedKeystrokeHost>(clipboard, *facility);
  // A Control still down when the step types is let go halfway through the step's Ctrl+V: the worst moment.
  std::thread late_let_go;
  host->before_keystroke = [&] {
    late_let_go = std::thread([&] {
      std::this_thread::sleep_for(4ms);
      keyboard.let_go_of_control();
    });
  };
  stack.emplace(PasteStack{state, host});
  const std::string text = "the stacked text " + std::to_string(::getpid());
  ASSERT_TRUE(start_paste_stack(*stack, {text}, std::nullopt).value());

  // Ctrl+V as a person types it: Control first, then v, and Control let go some 30 ms after.
  keyboard.hold_control();
  keyboard.tap_v();
  std::thread let_go([&] {
    std::this_thread::sleep_for(30ms);
    keyboard.let_go_of_control();
  });
  const bool arrived = pump_until([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == text; });
  // The step waits for its keystroke on this loop: keep pumping until the run is over.
  pump_until([&] { return !get_paste_stack_progress(*stack).active && !state.busy.load(); });
  let_go.join();
  if (late_let_go.joinable()) late_let_go.join();
  {
    std::lock_guard<std::mutex> lock(steps_mutex);
    for (auto& step : steps) step.join();
  }
  EXPECT_TRUE(arrived) << "entry reads \"" << gtk_entry_get_text(GTK_ENTRY(entry)) << "\"";
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace vondo::paste_stack
