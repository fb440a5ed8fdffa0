// The paste stack on the session's display: the real clipboard writer and libxdo paste three texts
// into a GTK entry of this process, while the real capture thread watches the clipboard.
#include <gtk/gtk.h>

#include "../clipboard/desktop_support.hpp"
#include "capture.hpp"
#include "clipboard.hpp"
#include "desktop_host.hpp"
#include "paste_stack.hpp"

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

TEST(PasteStackDesktopTest, ThreePressesTypeThreeTextsAndCaptureSavesNoneOfThem) {
  VONDO_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(entry);
  ASSERT_TRUE(pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); }));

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
  ASSERT_TRUE(wait_until([&] { return !recorder.named("clipboard://changed").empty(); }));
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

}  // namespace
}  // namespace vondo::paste_stack
