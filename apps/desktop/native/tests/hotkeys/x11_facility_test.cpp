// The X11 key grabs against the test session's X server, with xdotool typing as the user would.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

// clang-format off
#include <X11/XKBlib.h>
#include "clipboard/x11.hpp"  // after every X header: it removes Xlib's Status macro
// clang-format on
#include "hotkeys.hpp"

namespace vondo::hotkeys {
namespace {

using namespace std::chrono_literals;

constexpr auto kAlt = ShortcutCombo::kAlt;
constexpr auto kCtrl = ShortcutCombo::kControl;

// The defaulted equality lets a test compare whole event lists, so combination, edge and order all
// have to match.
struct Delivered {
  ShortcutCombo combo;
  KeyEdge edge;
  bool operator==(const Delivered&) const = default;
};

// Lets the test thread wait for what a facility's handler is called with. The handler captures
// `this`, so a Recorder must outlive the facility that holds its handler; mutex_ guards events_
// between the two sides.
class Recorder {
 public:
  ShortcutHandler handler() {
    return [this](const ShortcutCombo& combo, KeyEdge edge) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({combo, edge});
      changed_.notify_all();
    };
  }
  /** Waits until `count` events arrived (or 3 s), then a little longer for any extra; takes them. */
  std::vector<Delivered> take(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A time-out isn't reported here: the caller gets fewer events than it asked for and its
    // comparison fails. With a count of 0 the condition holds at once, leaving only the short wait
    // below.
    changed_.wait_for(lock, 3s, [&] { return events_.size() >= count; });
    // The handler needs this lock to add an event; sleeping with it held would keep out the extras
    // the wait is for.
    lock.unlock();
    std::this_thread::sleep_for(150ms);
    lock.lock();
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivered> events_;
};

// ASSERT_EQ returns from this helper only, so after a failed xdotool run the calling test goes on,
// marked as failed.
void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

class X11FacilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "run under scripts/desktop-session";
    facility = X11ShortcutFacility::open(recorder.handler());
    ASSERT_NE(facility, nullptr);
  }
  // Declared before facility: members are destroyed in reverse order, so the fixture drops its
  // facility before the recorder the handler writes to.
  Recorder recorder;
  std::shared_ptr<X11ShortcutFacility> facility;
};

TEST_F(X11FacilityTest, PressAndReleaseArriveWithAndWithoutTheLocks) {
  const ShortcutCombo summon{kCtrl | kAlt, "KeyV"};
  ASSERT_TRUE(facility->register_combo(summon));
  const std::vector<Delivered> both = {{summon, KeyEdge::Pressed}, {summon, KeyEdge::Released}};
  xdotool("key ctrl+alt+v");
  EXPECT_EQ(recorder.take(2), both);
  // X counts both locks among an event's modifiers and matches a grab's modifiers exactly, so a
  // grab for ctrl+alt alone would miss these presses. The second press of the lock key toggles it
  // back before the next round.
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    SCOPED_TRACE(lock);
    xdotool(std::string("key ") + lock);
    xdotool("key ctrl+alt+v");
    EXPECT_EQ(recorder.take(2), both);
    xdotool(std::string("key ") + lock);
  }
  xdotool("key ctrl+alt+b");
  EXPECT_TRUE(recorder.take(1).empty()) << "a combination nobody registered";
  ASSERT_TRUE(facility->unregister_combo(summon));
  xdotool("key ctrl+alt+v");
  EXPECT_TRUE(recorder.take(1).empty());
}

TEST_F(X11FacilityTest, AReleaseEndsThePressedCombinationWhateverIsLetGoFirst) {
  const ShortcutCombo alt3{kAlt, "Digit3"};
  ASSERT_TRUE(facility->register_shortcut(strip::Shortcut{strip::Shortcut::kAlt, "Digit3", "paste-3"}));
  EXPECT_TRUE(facility->is_registered(strip::Shortcut{strip::Shortcut::kAlt, "Digit3", ""}));
  // Alt goes up first, so when 3 goes up the modifier state no longer contains Alt. The one
  // Released must still name the combination that was pressed.
  xdotool("keydown alt keydown 3 keyup alt keyup 3");
  EXPECT_EQ(recorder.take(2), (std::vector<Delivered>{{alt3, KeyEdge::Pressed}, {alt3, KeyEdge::Released}}));
}

TEST_F(X11FacilityTest, ACombinationAnotherClientHoldsIsRefusedAndTheHoldersGrabStillWorks) {
  const ShortcutCombo combo{kCtrl | kAlt, "KeyS"};
  ASSERT_TRUE(facility->register_combo(combo));
  Recorder other_recorder;
  auto other = X11ShortcutFacility::open(other_recorder.handler());
  ASSERT_NE(other, nullptr);
  // The X server refuses a second client's grab of the same key and modifiers with BadAccess;
  // `other` has to report that and keep no record of the combination.
  EXPECT_FALSE(other->register_combo(combo));
  EXPECT_FALSE(other->is_combo_registered(combo));
  xdotool("key ctrl+alt+s");
  EXPECT_EQ(recorder.take(2).size(), 2u);
  EXPECT_TRUE(other_recorder.take(0).empty());
}

/** The voluntary context switches of this process's thread named `name` (-1 when there is none). */
long wakeups_of_thread(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    std::getline(comm, found);
    // The kernel keeps at most 15 characters of a thread name, which "vondo-shortcuts" just fills;
    // a longer one would be cut and never match.
    if (found != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
    }
  }
  return -1;
}

/** Whether this process's thread named `name` waits in poll() with no time limit. */
bool waits_without_limit(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    std::getline(comm, found);
    if (found != name) continue;
    // "7 fds nfds timeout ...": poll, and its timeout argument -1 as the register holds it.
    std::ifstream syscall(task.path() / "syscall");
    std::string number, fds, count, timeout;
    syscall >> number >> fds >> count >> timeout;
    // 7 is poll's number on x86-64. A thread that is running shows the word "running" instead,
    // which leaves the other fields empty and gives false.
    return number == "7" && (timeout == "0xffffffffffffffff" || timeout == "0xffffffff");
  }
  return false;
}

TEST_F(X11FacilityTest, TheThreadSleepsUntilAKeyOrAChangeComes) {
  ASSERT_TRUE(facility->register_combo({kCtrl | kAlt, "KeyV"}));
  bool waiting = false;
  // Up to 100 tries 50 ms apart give the thread about 5 s to settle.
  for (int i = 0; i < 100 && !(waiting = waits_without_limit("vondo-shortcuts")); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(waiting) << "the thread never settled into a wait without a time limit";
  // Settled, it stays asleep: a loop that went round the wait again would count a wake-up.
  const long before = wakeups_of_thread("vondo-shortcuts");
  // Without this check a missing thread would give -1 both times, and the comparison below would
  // pass.
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(wakeups_of_thread("vondo-shortcuts"), before) << "woke with nothing to do";
  EXPECT_TRUE(waits_without_limit("vondo-shortcuts"));
  xdotool("key ctrl+alt+v");
  EXPECT_EQ(recorder.take(2).size(), 2u);
}

/** A mapped window of our own with the keyboard focus: the keys pressed in it, as "ctrl+shift+v". */
class FocusedWindow {
 public:
  // Every failure returns early and leaves ready_ false, so a test has to check ready() before it
  // calls presses().
  FocusedWindow() {
    auto opened = clipboard::x11::open_display();
    if (!opened.ok()) return;
    display_ = std::move(opened.value());
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    // Selected before the window is mapped, or the MapNotify awaited below could be missed.
    XSelectInput(d, window_, KeyPressMask | StructureNotifyMask);
    XMapRaised(d, window_);
    const auto deadline = clipboard::x11::Clock::now() + 3s;
    bool mapped = false;
    while (!mapped && clipboard::x11::wait_for_events(d, deadline) == clipboard::x11::Wait::Ready) {
      XEvent event;
      XNextEvent(d, &event);
      mapped = event.type == MapNotify;
    }
    // X answers XSetInputFocus on a window that isn't viewable with an error, so the focus is set
    // only after MapNotify.
    if (!mapped) return;
    XSetInputFocus(d, window_, RevertToParent, CurrentTime);
    // xdotool types over its own connection; the round trip makes sure the server has handled the
    // focus change before any key is sent.
    XSync(d, False);
    ready_ = true;
  }
  bool ready() const { return ready_; }

  /** The presses that arrive within `limit`. */
  std::vector<std::string> presses(std::chrono::milliseconds limit) {
    std::vector<std::string> out;
    Display* d = display_.get();
    const auto deadline = clipboard::x11::Clock::now() + limit;
    while (clipboard::x11::wait_for_events(d, deadline) == clipboard::x11::Wait::Ready) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != KeyPress) continue;
      // Group 0, level 0 gives the unshifted symbol: ctrl+shift+v reads "v", not "V", and Shift
      // shows only in the prefix taken from the event's state.
      const char* name = XKeysymToString(XkbKeycodeToKeysym(d, static_cast<KeyCode>(event.xkey.keycode), 0, 0));
      const std::string key = name ? name : "?";
      if (key.starts_with("Control") || key.starts_with("Shift") || key.starts_with("Alt")) continue;  // modifiers
      out.push_back(std::string((event.xkey.state & ControlMask) ? "ctrl+" : "") +
                    ((event.xkey.state & ShiftMask) ? "shift+" : "") + key);
    }
    return out;
  }

 private:
  clipboard::x11::DisplayPtr display_;
  Window window_ = None;
  bool ready_ = false;
};

TEST(X11FacilityHandOnTest, AHandedOnPressReachesTheFocusedWindowAndNoHandler) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "run under scripts/desktop-session";
  const ShortcutCombo paste_plain{kCtrl | ShortcutCombo::kShift, "KeyV"};
  const ShortcutCombo summon{kCtrl | kAlt, "KeyV"};
  std::atomic<bool> hand_on{true};
  std::atomic<int> asked{0};
  Recorder recorder;
  auto facility = X11ShortcutFacility::open(recorder.handler(), [&](const ShortcutCombo& combo) {
    ++asked;
    return combo == paste_plain && hand_on.load();
  });
  ASSERT_NE(facility, nullptr);
  ASSERT_TRUE(facility->register_combo(paste_plain));
  ASSERT_TRUE(facility->register_combo(summon));
  FocusedWindow window;
  ASSERT_TRUE(window.ready());

  // Handed on: the window gets the press as if nothing had grabbed it, and the handler hears nothing.
  xdotool("key ctrl+shift+v");
  EXPECT_EQ(window.presses(1s), (std::vector<std::string>{"ctrl+shift+v"}));
  EXPECT_TRUE(recorder.take(0).empty());
  // Kept: the handler gets press and release, and the keyboard goes on working for the window.
  hand_on = false;
  xdotool("key ctrl+shift+v");
  EXPECT_EQ(recorder.take(2),
            (std::vector<Delivered>{{paste_plain, KeyEdge::Pressed}, {paste_plain, KeyEdge::Released}}));
  xdotool("key ctrl+alt+v");
  EXPECT_EQ(recorder.take(2), (std::vector<Delivered>{{summon, KeyEdge::Pressed}, {summon, KeyEdge::Released}}));
  xdotool("key x");
  // Nothing has read the window's queue since the handed-on press, so a kept press that leaked
  // through would be listed before "x".
  EXPECT_EQ(window.presses(1s), (std::vector<std::string>{"x"}));
  // One question for each press of a registered combination: ctrl+shift+v twice and ctrl+alt+v
  // once. Releases and the plain x ask nothing.
  EXPECT_EQ(asked.load(), 3);
}

}  // namespace
}  // namespace vondo::hotkeys
