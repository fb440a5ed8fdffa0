// Pasting into the application behind: the program's windows step aside, the focus goes back, and a
// synthetic Ctrl+V (a terminal's own paste key in a terminal; and Left presses for a caret inside a
// snippet) is typed through XTEST by libxdo.
#include <X11/keysym.h>
#include <glib.h>

#include <array>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "clipboard.hpp"
#include "clipboard/x11.hpp"
#include "diagnostics.hpp"
#include "linux_portal.hpp"
#include "shell/application.hpp"
#include "shell/main_loop.hpp"
#include "strip.hpp"
#include "windows.hpp"

namespace vondo::clipboard {
namespace {

using namespace std::chrono_literals;

// The deadline is looked at only after a focus query returns, so a query begun just before 600 ms
// can add up to kFocusQueryWait, 250 ms, to the wait.
constexpr auto kFocusWait = 600ms;
constexpr auto kFocusPoll = 15ms;
constexpr auto kBeforeKeystroke = 40ms;
constexpr auto kBeforeLeft = 40ms;
constexpr auto kWaylandSettle = 90ms;
constexpr auto kFocusQueryWait = 250ms;
constexpr useconds_t kKeyDelay = 8000;  // between press and release, microseconds
constexpr const char* kTag = "strip";

/** The keystroke connection: opened on first use, kept for the process. */
struct Keyboard {
  // Held for as long as the handle from `get` is in use, not just during the call: a later `get`
  // may free that handle, and two threads' key steps must not mix.
  std::mutex mutex;
  x11::DisplayPtr display;
  xdo_t* xdo = nullptr;

  // The caller holds `mutex`. Null when no display opens; nothing is remembered of the failure, so
  // the next call tries again.
  xdo_t* get() {
    if (xdo && !x11::connection_lost(display.get())) return xdo;
    if (xdo) {
      // Freed before the display is let go, because the handle only borrows it.
      xdo_free(xdo);
      xdo = nullptr;
      (void)display.release();  // lost connections are not closed
    }
    auto opened = x11::open_display();
    if (!opened.ok()) return nullptr;
    display = std::move(opened.value());
    // The final 0 tells libxdo not to close the display when the handle is freed; `display` keeps
    // the ownership.
    xdo = xdo_new_with_opened_display(display.get(), nullptr, 0);
    return xdo;
  }
};

Keyboard& keyboard() {
  // Never deleted, so no destructor at exit can pull the connection from under a thread that is
  // still typing.
  static Keyboard* instance = new Keyboard();
  return *instance;
}

}  // namespace

bool send_paste(PasteKey paste_key) {
  if (linux_portal::is_wayland()) return false;
  const char* modifiers = "Control_L";
  const char* key = "v";
  if (paste_key == PasteKey::ControlShiftV) {
    modifiers = "Control_L+Shift_L";
  } else if (paste_key == PasteKey::ShiftInsert) {
    modifiers = "Shift_L";
    key = "Insert";
  }
  auto& kb = keyboard();
  std::lock_guard<std::mutex> lock(kb.mutex);
  xdo_t* xdo = kb.get();
  if (!xdo) return false;
  // Each step is sent even when the one before failed, and the results are joined only at the end:
  // stopping early would skip the release and leave the modifier held down.
  const int down = xdo_send_keysequence_window_down(xdo, CURRENTWINDOW, modifiers, kKeyDelay);
  const int typed = xdo_send_keysequence_window(xdo, CURRENTWINDOW, key, kKeyDelay);
  const int up = xdo_send_keysequence_window_up(xdo, CURRENTWINDOW, modifiers, kKeyDelay);
  XFlush(kb.display.get());
  // The connection is checked after the flush, since a step can report success although the server
  // has gone.
  return down == XDO_SUCCESS && typed == XDO_SUCCESS && up == XDO_SUCCESS && !x11::connection_lost(kb.display.get());
}

bool modifiers_held() {
  if (linux_portal::is_wayland()) return false;
  auto& kb = keyboard();
  std::lock_guard<std::mutex> lock(kb.mutex);
  if (!kb.get()) return false;
  Display* display = kb.display.get();
  // 32 bytes hold 256 bits, one for each possible keycode.
  std::array<char, 32> keys{};
  XQueryKeymap(display, keys.data());
  if (x11::connection_lost(display)) return false;
  for (const KeySym modifier : {XK_Control_L, XK_Control_R, XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_R, XK_Meta_L,
                                XK_Meta_R, XK_Super_L, XK_Super_R}) {
    // A keycode picks its byte by division and its bit by remainder: 37 is byte 4, bit 5. Code 0
    // means the keyboard has no key for that symbol.
    const KeyCode code = XKeysymToKeycode(display, modifier);
    if (code != 0 && ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1U) != 0) return true;
  }
  return false;
}

void send_left(std::uint32_t count) {
  // Nothing to type, so no connection is opened either.
  if (count == 0) return;
  auto& kb = keyboard();
  std::lock_guard<std::mutex> lock(kb.mutex);
  xdo_t* xdo = kb.get();
  if (!xdo) return;
  for (std::uint32_t i = 0; i < count; ++i) xdo_send_keysequence_window(xdo, CURRENTWINDOW, "Left", kKeyDelay);
  XFlush(kb.display.get());
}

// Call it off the event-loop thread: both paths post work there and wait for its answer.
bool paste_into_app_behind(const PasteHooks& hooks, std::uint32_t offset) {
  auto keystrokes = [&hooks, offset] {
    // Asked once the program's windows stepped aside: the application that now has the focus takes the keys.
    // (Under Wayland nothing is typed: the question is not asked on the event loop.)
    const std::optional<std::string> app = hooks.focused_app && !hooks.wayland ? hooks.focused_app() : std::nullopt;
    const PasteKey key = paste_key_for(app);
    // Any key but Ctrl+V comes from a terminal match, which needs a name, so `app` is set inside
    // this branch. "XTerm", for one, becomes "xterm" and gives Shift+Insert.
    if (key != PasteKey::ControlV) {
      diagnostics::debug_line(kTag, std::string("paste key for the terminal ") + *app + ": " + paste_key_label(key));
    }
    if (key == PasteKey::ShiftInsert && hooks.share_with_primary && !hooks.share_with_primary()) {
      diagnostics::debug_line(kTag, "paste could not put the text on PRIMARY; the terminal pastes what it holds");
    }
    const bool delivered = hooks.send_paste(key);
    diagnostics::debug_line(kTag, std::string("paste Ctrl+V injection result: ") + (delivered ? "true" : "false"));
    // The arrows count back from the end of the pasted text, so without a delivered paste they
    // would only move the caret in the user's own text.
    if (delivered && offset != 0) {
      std::this_thread::sleep_for(kBeforeLeft);
      hooks.send_left(offset);
    }
    return delivered;
  };

  if (hooks.wayland) {
    // The whole job runs on the event loop; an abandoned job counts as not delivered.
    auto answer = std::make_shared<std::promise<bool>>();
    auto result = answer->get_future();
    const bool posted = hooks.post_to_main([answer, &hooks, keystrokes] {
      hooks.hide_windows();
      std::this_thread::sleep_for(kWaylandSettle);
      answer->set_value(keystrokes());
    });
    if (!posted) return false;
    try {
      return result.get();
    } catch (const std::future_error&) {
      return false;
    }
  }

  // Returns once the job is queued, not once the windows are hidden, hence the polling below.
  if (!hooks.post_to_main(hooks.hide_windows)) return false;
  const auto deadline = std::chrono::steady_clock::now() + kFocusWait;
  for (;;) {
    const std::optional<bool> focused = hooks.caller_focused();
    // Focus gone, no answer, or time up: the keys are typed in all three cases.
    if (!focused || !*focused || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kFocusPoll);
  }
  std::this_thread::sleep_for(kBeforeKeystroke);
  return keystrokes();
}

PasteHooks app_paste_hooks(shell::Application& app, windows::Presentation& presentation, strip::StripState& strip,
                           const std::string& window_label) {
  PasteHooks hooks;
  hooks.wayland = linux_portal::is_wayland();
  hooks.post_to_main = [](std::function<void()> job) {
    shell::post_to_main(std::move(job));
    return true;
  };
  // Posted jobs refer to `app`, `presentation` and `strip`, which must therefore outlive them; the
  // label is copied.
  hooks.hide_windows = [&app, &presentation, &strip, window_label] {
    strip::hide_strip(app, presentation, strip);
    if (window_label == "main") windows::hide_main_window(app, presentation);
  };
  hooks.caller_focused = [&app, window_label]() -> std::optional<bool> {
    // Shared with the job, which may still run and set its value after the wait below has given
    // up.
    auto answer = std::make_shared<std::promise<std::optional<bool>>>();
    auto result = answer->get_future();
    shell::post_to_main([&app, window_label, answer] {
      shell::Window* window = app.window(window_label);
      answer->set_value(window ? std::optional<bool>(window->is_focused()) : std::nullopt);
    });
    if (result.wait_for(kFocusQueryWait) != std::future_status::ready) return std::nullopt;
    try {
      return result.get();
    } catch (const std::future_error&) {
      return std::nullopt;
    }
  };
  // `share_with_primary` stays empty here, as the text is not known; a caller that has it sets the
  // hook, else Shift+Insert is typed without it.
  hooks.focused_app = [] { return foreground_app(); };
  hooks.send_paste = [](PasteKey key) { return send_paste(key); };
  hooks.send_left = [](std::uint32_t count) { send_left(count); };
  return hooks;
}

}  // namespace vondo::clipboard
