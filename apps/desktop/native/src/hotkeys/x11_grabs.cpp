// Key grabs on the X server's root window, and the thread that hands their presses and releases on.
//
// One connection of our own serves both: grabs belong to the connection that made them, and their events
// come back on it. Xlib is not told about threads, so every use of the connection is under one mutex;
// the delivery thread waits on the socket without it and is woken when a grab change may have queued
// events meanwhile.
//
// With a hand-on test the grabs are synchronous: the server holds the keyboard after a grabbed press
// until we say what becomes of it, so that a press the test hands on is replayed to the focused window
// as if nothing had grabbed it. Every press is answered at once, before its handler runs.
// XKBlib needs Xlib's `Status`, which our X11 header takes away: it comes first.
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "clipboard/x11.hpp"
#include "hotkeys.hpp"

namespace vondo::hotkeys {
namespace {

namespace x11 = clipboard::x11;

struct KeyName {
  const char* code;
  KeySym keysym;
};

constexpr KeyName kNamedKeys[] = {
    {"Escape", XK_Escape},
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Tab", XK_Tab},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Prior},
    {"PageDown", XK_Next},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"Backslash", XK_backslash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"Backquote", XK_grave},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
};

std::optional<KeySym> keysym_of(const std::string& code) {
  if (code.size() == 4 && code.rfind("Key", 0) == 0 && code[3] >= 'A' && code[3] <= 'Z') {
    return XK_a + static_cast<KeySym>(code[3] - 'A');
  }
  if (code.size() == 6 && code.rfind("Digit", 0) == 0 && code[5] >= '0' && code[5] <= '9') {
    return XK_0 + static_cast<KeySym>(code[5] - '0');
  }
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    const int number = std::atoi(code.c_str() + 1);
    if (number >= 1 && number <= 24) return XK_F1 + static_cast<KeySym>(number - 1);
  }
  for (const KeyName& entry : kNamedKeys) {
    if (code == entry.code) return entry.keysym;
  }
  return std::nullopt;
}

unsigned int x_modifiers(std::uint32_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & ShortcutCombo::kAlt) mask |= Mod1Mask;
  if (modifiers & ShortcutCombo::kControl) mask |= ControlMask;
  if (modifiers & ShortcutCombo::kShift) mask |= ShiftMask;
  if (modifiers & ShortcutCombo::kSuper) mask |= Mod4Mask;
  return mask;
}

constexpr unsigned int kComboMask = Mod1Mask | ControlMask | ShiftMask | Mod4Mask;

/** The modifier bit NumLock sets on this server (Mod2 on most). */
unsigned int num_lock_mask(Display* display) {
  unsigned int mask = Mod2Mask;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return mask;
  for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

struct Grab {
  KeyCode keycode = 0;
  unsigned int modifiers = 0;
};

/** A grabbed key event as read: a new press or release of a combination, or a press to answer only. */
struct KeyEvent {
  std::optional<ShortcutCombo> combo;  // none: a repeat, or a key we no longer know
  KeyEdge edge = KeyEdge::Pressed;
  KeyCode keycode = 0;
  Time time = CurrentTime;
};

}  // namespace

std::optional<unsigned long> key_symbol(const std::string& code) { return keysym_of(code); }

struct X11ShortcutFacility::Impl {
  x11::DisplayPtr display;
  Window root = None;
  unsigned int num_lock = Mod2Mask;
  ShortcutHandler handler;
  HandOn hand_on;  // none: asynchronous grabs, nothing handed on

  mutable std::mutex mutex;  // the connection and `grabs`
  std::map<ShortcutCombo, Grab> grabs;
  // Every combination grabbed so far, by key code and modifiers. The server sends this connection key
  // events only for its grabs, so a press is ours even when its combination was let go and taken again
  // before the event was read (the strip does that when the press takes its window's focus away).
  std::map<std::pair<KeyCode, unsigned int>, ShortcutCombo> known;
  int wake = -1;
  std::jthread thread;

  ~Impl() {
    if (thread.joinable()) {
      thread.request_stop();
      poke();
      thread.join();
    }
    if (wake >= 0) ::close(wake);
  }

  void poke() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
  }

  std::vector<unsigned int> lock_variants(unsigned int modifiers) const {
    return {modifiers, modifiers | LockMask, modifiers | num_lock, modifiers | LockMask | num_lock};
  }

  /** Under `mutex`. */
  bool grab(const Grab& grab) {
    Display* d = display.get();
    x11::take_protocol_error(d);
    for (unsigned int variant : lock_variants(grab.modifiers)) {
      XGrabKey(d, grab.keycode, variant, root, False, GrabModeAsync, hand_on ? GrabModeSync : GrabModeAsync);
    }
    XSync(d, False);
    if (!x11::take_protocol_error(d) && !x11::connection_lost(d)) return true;
    // Another client holds one of the variants: give back the ones we got.
    ungrab(grab);
    return false;
  }

  /** Under `mutex`. */
  void ungrab(const Grab& grab) {
    Display* d = display.get();
    for (unsigned int variant : lock_variants(grab.modifiers)) XUngrabKey(d, grab.keycode, variant, root);
    XSync(d, False);
    x11::take_protocol_error(d);
  }

  /** The key events queued now; under `mutex`. A release ends at the combo its press began. */
  std::vector<KeyEvent> drain(std::map<KeyCode, ShortcutCombo>& down) {
    std::vector<KeyEvent> out;
    Display* d = display.get();
    while (!x11::connection_lost(d) && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const KeyCode keycode = static_cast<KeyCode>(event.xkey.keycode);
      if (event.type == KeyRelease) {
        auto pressed = down.find(keycode);
        if (pressed == down.end()) continue;
        out.push_back({pressed->second, KeyEdge::Released, keycode, event.xkey.time});
        down.erase(pressed);
        continue;
      }
      const unsigned int modifiers = event.xkey.state & kComboMask;
      auto found = known.find({keycode, modifiers});
      KeyEvent press{std::nullopt, KeyEdge::Pressed, keycode, event.xkey.time};
      if (found != known.end() && !down.count(keycode)) {  // else not ours, or a repeat of a key still held
        down[keycode] = found->second;
        press.combo = found->second;
      }
      out.push_back(std::move(press));
    }
    return out;
  }

  /** Whether the hand-on test gives this press to the focused window; a test that fails keeps it. */
  bool hands_on(const ShortcutCombo& combo) const {
    if (!hand_on) return false;
    try {
      return hand_on(combo);
    } catch (const std::exception&) {
      return false;
    }
  }

  void run(std::stop_token stop) {
    std::map<KeyCode, ShortcutCombo> down;
    while (!stop.stop_requested()) {
      std::vector<KeyEvent> events;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (x11::connection_lost(display.get())) return;
        events = drain(down);
      }
      if (hand_on) {
        // The keyboard waits for these answers: the tests run without the connection's lock (they may
        // read the focused window on a connection of their own), then every press is answered.
        std::vector<std::pair<Time, bool>> answers;
        for (KeyEvent& event : events) {
          if (event.edge != KeyEdge::Pressed) continue;
          const bool replay = event.combo && hands_on(*event.combo);
          if (replay) {
            down.erase(event.keycode);  // its release goes to the window it was handed to
            event.combo.reset();
          }
          answers.emplace_back(event.time, replay);
        }
        if (!answers.empty()) {
          std::lock_guard<std::mutex> lock(mutex);
          for (const auto& [time, replay] : answers) {
            XAllowEvents(display.get(), replay ? ReplayKeyboard : AsyncKeyboard, time);
          }
          XFlush(display.get());
        }
      }
      for (const KeyEvent& event : events) {
        if (event.combo) handler(*event.combo, event.edge);
      }
      pollfd fds[2] = {{ConnectionNumber(display.get()), POLLIN, 0}, {wake, POLLIN, 0}};
      // No time limit: a stop and every change made under `mutex` (which may read events off the
      // connection) poke `wake`.
      if (::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(wake, &count, sizeof count);
      }
    }
  }
};

X11ShortcutFacility::X11ShortcutFacility(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11ShortcutFacility::~X11ShortcutFacility() = default;

std::shared_ptr<X11ShortcutFacility> X11ShortcutFacility::open(ShortcutHandler handler, HandOn hand_on) {
  auto opened = x11::open_display();
  if (!opened.ok()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->display = std::move(opened.value());
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake < 0) return nullptr;
  impl->root = DefaultRootWindow(impl->display.get());
  impl->num_lock = num_lock_mask(impl->display.get());
  impl->handler = std::move(handler);
  impl->hand_on = std::move(hand_on);
  // A held key repeats as presses alone, without the releases between them.
  XkbSetDetectableAutoRepeat(impl->display.get(), True, nullptr);
  XSync(impl->display.get(), False);
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "vondo-shortcuts");
    raw->run(stop);
  });
  return std::make_shared<X11ShortcutFacility>(std::move(impl));
}

bool X11ShortcutFacility::register_combo(const ShortcutCombo& combo) {
  const auto keysym = keysym_of(combo.key);
  if (!keysym) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->grabs.count(combo)) return true;
  Display* d = impl_->display.get();
  if (x11::connection_lost(d)) return false;
  Grab grab{XKeysymToKeycode(d, *keysym), x_modifiers(combo.modifiers)};
  if (grab.keycode == 0) return false;
  const bool taken = impl_->grab(grab);
  if (taken) {
    impl_->grabs[combo] = grab;
    impl_->known[{grab.keycode, grab.modifiers}] = combo;
  }
  impl_->poke();
  return taken;
}

bool X11ShortcutFacility::unregister_combo(const ShortcutCombo& combo) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->grabs.find(combo);
  if (found == impl_->grabs.end()) return false;
  if (!x11::connection_lost(impl_->display.get())) impl_->ungrab(found->second);
  impl_->grabs.erase(found);
  impl_->poke();
  return true;
}

bool X11ShortcutFacility::is_combo_registered(const ShortcutCombo& combo) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->grabs.count(combo) > 0;
}

}  // namespace vondo::hotkeys
