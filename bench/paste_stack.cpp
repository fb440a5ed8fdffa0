// The paste stack at the X server, driven by bench/paste-stack.py: a window with a text entry, a run of
// 100 texts, and a passive grab of Ctrl+V on the root window standing in for the application's own
// registrar. Every press of Ctrl+V runs one real step (clipboard writer, libxdo keystroke, 90 ms wait).
// Prints "ready", then "typed <length>" when the entry changes and "step <json>" after each step.
#include "paste_stack.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Xlib's Status macro would rename ours in the header below.
#undef Status

#include "clipboard.hpp"
#include "paste_stack/desktop_host.hpp"

using namespace vondo;

namespace {

/** Grabs Ctrl+V on the root window of a connection of its own, with and without CapsLock and NumLock. */
class RootGrab : public strip::ShortcutRegistrar {
 public:
  RootGrab() : display_(XOpenDisplay(nullptr)) {
    if (display_) keycode_ = XKeysymToKeycode(display_, XK_v);
  }
  bool ok() const { return display_ != nullptr; }
  bool register_shortcut(const strip::Shortcut&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XGrabKey(display_, keycode_, ControlMask | extra, DefaultRootWindow(display_), True, GrabModeAsync,
               GrabModeAsync);
    }
    XSync(display_, False);
    held_ = true;
    return true;
  }
  void unregister_shortcut(const strip::Shortcut&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XUngrabKey(display_, keycode_, ControlMask | extra, DefaultRootWindow(display_));
    }
    XSync(display_, False);
    held_ = false;
  }
  bool is_registered(const strip::Shortcut&) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  /** Waits for the next press of the grabbed key; false when `stop` was set. */
  bool next_press(const std::atomic<bool>& stop) {
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        while (XPending(display_)) {
          XEvent event;
          XNextEvent(display_, &event);
          if (event.type == KeyPress) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  Display* display_;
  KeyCode keycode_ = 0;
  bool held_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::atoi(argv[1]) : 100;
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  RootGrab grab;
  if (!grab.ok()) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "paste stack bench");
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer) {
                     std::printf("typed %zu\n", std::strlen(gtk_entry_get_text(GTK_ENTRY(editable))));
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  while (!gtk_widget_get_mapped(window)) g_main_context_iteration(nullptr, TRUE);
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(entry);
  // The typed keystrokes go to the focused window: wait (bounded) until that is ours.
  for (int i = 0; i < 5000 && !gtk_window_has_toplevel_focus(GTK_WINDOW(window)); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  clipboard::ClipboardState clipboard;
  paste_stack::PasteStackState state;
  paste_stack::PasteStack stack{
      state, std::make_shared<testing::DesktopPasteHost>(clipboard, grab,
                                                         [](const std::string&, const nlohmann::ordered_json& payload) {
                                                           std::printf("step %s\n", payload.dump().c_str());
                                                           std::fflush(stdout);
                                                         })};
  std::vector<std::string> texts;
  for (int i = 0; i < steps; ++i) texts.push_back("x");
  if (!paste_stack::start_paste_stack(stack, texts, std::nullopt).value()) return 3;

  std::atomic<bool> stop{false};
  std::thread listener([&] {
    // As the application's shortcut handler does: each press steps on a thread of its own.
    while (grab.next_press(stop)) std::thread([stack] { paste_stack::advance_paste_stack(stack); }).detach();
  });
  std::printf("ready\n");
  std::fflush(stdout);
  while (paste_stack::get_paste_stack_progress(stack).active || state.busy.load()) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The last paste may still be on its way into the entry.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::strlen(gtk_entry_get_text(GTK_ENTRY(entry))) < texts.size() &&
         std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("done %zu\n", std::strlen(gtk_entry_get_text(GTK_ENTRY(entry))));
  std::fflush(stdout);
  stop = true;
  listener.join();
  return 0;
}
