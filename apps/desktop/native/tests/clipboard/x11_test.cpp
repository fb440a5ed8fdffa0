// The X11 clipboard against xclip, the other application, on the session's display.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// clang-format off
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include "clipboard/x11.hpp"  // after every X header: it removes Xlib's Status macro
// clang-format on

#include "base64.hpp"
#include "clipboard.hpp"
#include "desktop_support.hpp"
#include "diagnostics.hpp"

namespace vondo::clipboard {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// A failure is recorded here and gives a null pointer, so each caller asserts on the result to end
// its test before using it.
std::unique_ptr<X11Clipboard> open_clipboard() {
  auto opened = X11Clipboard::open();
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.message());
  return opened.ok() ? std::move(opened.value()) : nullptr;
}

/** Waits until the clipboard offers `target` (xclip takes the selection after it has read its input). */
bool offers(X11Clipboard& clipboard, const std::string& target) {
  // A failed request for the targets counts as "not yet" and is tried again until wait_until gives
  // up.
  return wait_until([&] {
    auto targets = clipboard.targets();
    return targets.ok() && std::find(targets->begin(), targets->end(), target) != targets->end();
  });
}

TEST(X11ClipboardTest, ReadsTextHtmlAndPicturesFromAnotherApplication) {
  VONDO_REQUIRE_DISPLAY();
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);

  testing::xclip_copy_text("grüße from xclip");
  // The text itself is awaited, since an earlier owner may also have offered text and the target
  // alone would not tell them apart.
  ASSERT_TRUE(wait_until([&] {
    clipboard->begin();  // what the clipboard offers is asked again each time
    return clipboard->text() == "grüße from xclip";
  }));
  // xclip offers only text here, and each of the other readers must answer with nothing instead of
  // converting it.
  EXPECT_FALSE(clipboard->html());
  EXPECT_FALSE(clipboard->image());
  EXPECT_FALSE(clipboard->file_list());

  const std::string html = "<p>Hello <b>there</b></p>";
  testing::xclip_copy("text/html", std::vector<std::uint8_t>(html.begin(), html.end()));
  ASSERT_TRUE(offers(*clipboard, "text/html"));
  clipboard->begin();
  EXPECT_EQ(clipboard->html(), html);

  const Picture picture = testing::noise_picture(31, 17, 9);
  testing::xclip_copy("image/png", *encode_png(picture));
  ASSERT_TRUE(offers(*clipboard, "image/png"));
  clipboard->begin();
  auto image = clipboard->image();
  ASSERT_TRUE(image);
  // The hash covers the size as well as the pixels, so one comparison checks both.
  EXPECT_EQ(image_pixel_hash(image->rgba, image->width, image->height), image_pixel_hash(picture.rgba, 31, 17));

  // The reader must skip the comment line, accept CRLF line ends and decode %20 to a space.
  const std::string uris = "# copied\r\nfile:///tmp/a%20b.txt\r\nfile:///tmp/c.png\r\n";
  testing::xclip_copy("text/uri-list", std::vector<std::uint8_t>(uris.begin(), uris.end()));
  ASSERT_TRUE(offers(*clipboard, "text/uri-list"));
  clipboard->begin();
  EXPECT_EQ(clipboard->file_list(), (std::vector<std::string>{"/tmp/a b.txt", "/tmp/c.png"}));

  const std::string malformed = "file:///tmp/ok.txt\nhttp://example.com/x\n";
  testing::xclip_copy("text/uri-list", std::vector<std::uint8_t>(malformed.begin(), malformed.end()));
  // offers() would return at once here, because the previous xclip already offered text/uri-list.
  // Only the body shows that the new owner has taken over.
  ASSERT_TRUE(wait_until([&] {
    auto body = clipboard->read("text/uri-list");
    return body.ok() && std::string(body->begin(), body->end()) == malformed;
  }));
  clipboard->begin();
  // A single entry that is not a file refuses the whole list; "/tmp/ok.txt" is not returned alone.
  EXPECT_FALSE(clipboard->file_list());
}

TEST(X11ClipboardTest, LargePictureArrivesThroughIncrIntact) {
  VONDO_REQUIRE_DISPLAY();
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  const Picture picture = testing::noise_picture(1000, 1000, 11);
  const shell::Bytes png = *encode_png(picture);
  // Guards the premise of the test: a picture that compressed well could arrive in one piece and
  // leave the incremental path untried.
  ASSERT_GT(png.size(), 3'000'000u);
  testing::xclip_copy("image/png", png);
  ASSERT_TRUE(offers(*clipboard, "image/png"));
  auto read = clipboard->read("image/png");
  ASSERT_TRUE(read.ok()) << read.message();
  // The size is compared first, so that a lost or repeated chunk shows as a number.
  EXPECT_EQ(read->size(), png.size());
  EXPECT_TRUE(*read == png);
}

TEST(X11ClipboardTest, OtherApplicationsReadWhatWeWrite) {
  VONDO_REQUIRE_DISPLAY();
  ClipboardState state;
  ASSERT_TRUE(copy_text(state, "plain ✓", std::nullopt).ok());
  EXPECT_EQ(testing::xclip_read_text(), "plain ✓");

  // Both flavors belong to one write, so another application can ask for either of them.
  ASSERT_TRUE(write_clipboard_flavors(state, "Bold words", std::string("<b>Bold</b> words")).ok());
  EXPECT_EQ(testing::xclip_read_text("text/html"), "<b>Bold</b> words");
  EXPECT_EQ(testing::xclip_read_text(), "Bold words");
  {
    auto marks = *state.self_writes.lock_or_recover();
    // One mark comes from copy_text and two from the write with both flavors, HTML before text. A
    // capture that sees only one of the flavors still finds a mark for it.
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[1].signature, signature_for("html", "<b>Bold</b> words"));
    EXPECT_EQ(marks[2].signature, signature_for("text", "Bold words"));
  }

  // A picture large enough that our owner serves it through INCR.
  const Picture picture = testing::noise_picture(400, 300, 4);
  const std::string url = "data:image/png;base64," + base64::encode(*encode_png(picture));
  ASSERT_TRUE(set_clipboard_image(state, url).ok());
  auto png = testing::xclip_read("image/png");
  // Fails here if the picture ever became too small for the transfer this part is about.
  ASSERT_GT(png.size(), 256u * 1024u);
  auto decoded = decode_picture(png);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->stored.rgba, picture.rgba);
  // The newest mark is at the back. It is built from the perceptual hash and the size, the same
  // form a snapshot gives a captured picture.
  EXPECT_EQ(state.self_writes.lock_or_recover()->back().signature,
            signature_for("image", image_perceptual_hash(picture) + ":400x300"));
  // The picture replaced the earlier flavors, so "Bold words" is no longer on offer.
  EXPECT_EQ(read_clipboard_text(), std::nullopt);

  // PRIMARY, for a terminal that pastes it, holds its own text and leaves CLIPBOARD alone.
  ASSERT_TRUE(write_primary_text(state, "for the terminal ✓").ok());
  // The time limit in the command keeps an owner that never answers from hanging the test. If the
  // pipe cannot be opened, the result is empty and the comparison fails.
  auto primary = [] {
    FILE* pipe = ::popen("timeout 10 xclip -selection primary -o -t UTF8_STRING 2>/dev/null", "r");
    std::string out;
    char buffer[256];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pipe) ::pclose(pipe);
    return out;
  };
  EXPECT_EQ(primary(), "for the terminal ✓");
  // The same bytes as before the PRIMARY write: the two selections have separate contents.
  EXPECT_EQ(testing::xclip_read("image/png"), png);
}

TEST(X11ClipboardTest, PictureWriteErrors) {
  ClipboardState state;
  struct Case {
    const char* url;
    const char* error_start;
  };
  // One case for each stage: splitting the URL, decoding the base64 and decoding the picture. All
  // fail before the clipboard is needed, so this test asks for no display.
  const Case cases[] = {
      {"no comma here", "Expected a data URL with base64 image data"},
      {"data:image/png;base64,@@@@", "Unable to decode image data: "},
      {"data:image/png;base64,aGVsbG8=", "Unable to decode image: "},
  };
  for (const auto& c : cases) {
    auto written = set_clipboard_image(state, c.url);
    ASSERT_FALSE(written.ok()) << c.url;
    // `rfind` at position 0 tests for a prefix; whatever detail follows it is left open.
    EXPECT_EQ(written.message().rfind(c.error_start, 0), 0u) << written.message();
  }
  // A refused picture must leave no mark, or a later copy of the same content by another
  // application could be mistaken for our own.
  EXPECT_TRUE(state.self_writes.lock_or_recover()->empty());
}

TEST(X11ClipboardTest, UprightPictureIsWrittenForAnOrientedPhoto) {
  VONDO_REQUIRE_DISPLAY();
  ClipboardState state;
  // A PNG cannot carry the tag here, so the JPEG path is checked by its dimensions only.
  const std::string jpeg = testing::oriented_jpeg(8);
  ASSERT_FALSE(jpeg.empty());
  const std::string url = "data:image/jpeg;base64," + base64::encode(shell::Bytes(jpeg.begin(), jpeg.end()));
  ASSERT_TRUE(set_clipboard_image(state, url).ok());
  auto decoded = decode_picture(testing::xclip_read("image/png"));
  ASSERT_TRUE(decoded.ok());
  // Orientation 8 is a quarter turn, so the picture, wider than high as stored, is written 2 wide
  // and 8 high.
  EXPECT_EQ(decoded->stored.width, 2u);
  EXPECT_EQ(decoded->stored.height, 8u);
}

TEST(X11ClipboardTest, OwnersThatStallOrNeverAnswerAreGivenUpOn) {
  VONDO_REQUIRE_DISPLAY();
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  struct Case {
    const char* mode;
    const char* error;
    std::chrono::milliseconds at_most;
  };
  // The first two limits lie below the 5 s allowed for a whole read, so those owners must be given
  // up on by the shorter waits.
  const Case cases[] = {
      {"--silent", "the clipboard owner did not answer", 3s},
      {"--stall", "the clipboard owner stalled during an incremental transfer", 3s},
      // Each byte comes within the wait for a chunk; only the deadline of the whole read ends it.
      {"--drip", "the clipboard owner took longer than 5 s", 7s},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"own", c.mode};
    // Only the dripping owner takes a number, placed between its mode and the target.
    if (std::string_view(c.mode) == "--drip") args.push_back("300");
    args.insert(args.end(), {"UTF8_STRING", "never arrives"});
    // The owner lives for one round of the loop and is gone before the next one starts. Waiting
    // for ready() keeps its start-up out of the measured time.
    testing::XClient owner(args);
    ASSERT_TRUE(owner.ready()) << c.mode;
    const auto start = x11::Clock::now();
    auto read = clipboard->read("UTF8_STRING");
    ASSERT_FALSE(read.ok()) << c.mode;
    EXPECT_EQ(read.message(), c.error);
    EXPECT_LT(x11::Clock::now() - start, c.at_most) << c.mode;
    EXPECT_TRUE(testing::logged("read of UTF8_STRING abandoned: " + std::string(c.error))) << c.mode;
    // The same owner is asked again through text(), which reports no text where read() reports an
    // error.
    clipboard->begin();
    EXPECT_FALSE(clipboard->text());
  }
  // The handle still works once a well-behaved owner holds the clipboard.
  testing::xclip_copy_text("fine again");
  EXPECT_TRUE(wait_until([&] {
    clipboard->begin();
    return clipboard->text() == "fine again";
  }));
}

TEST(X11ClipboardTest, ANewCopyEndsAStalledReadAtOnce) {
  VONDO_REQUIRE_DISPLAY();
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  testing::XClient owner({"own", "--drip", "300", "UTF8_STRING", "never arrives"});
  ASSERT_TRUE(owner.ready());
  // The copy has to happen while this thread is blocked in read(), hence the second thread and the
  // delay that lets the read begin first.
  std::thread copier([] {
    std::this_thread::sleep_for(500ms);
    testing::xclip_copy_text("copied meanwhile");
  });
  auto read = clipboard->read("UTF8_STRING");
  // Joined before any assertion: an ASSERT that returned early would destroy a running thread and
  // end the process.
  copier.join();
  // The drip never ends: only the new copy can have ended the read, and it says so.
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.message(), "the clipboard changed during the read");
  clipboard->begin();
  // The interrupted read leaves the handle usable, and a fresh begin() finds the new owner.
  EXPECT_EQ(clipboard->text(), "copied meanwhile");
}

TEST(X11ClipboardTest, ThePasswordManagersHintMarksASecret) {
  VONDO_REQUIRE_DISPLAY();
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  struct Case {
    const char* hint;  // none: not offered
    bool secret;
  };
  // A trailing newline does not weaken the hint. Any other value, like no hint at all, means the
  // content is not secret.
  const Case cases[] = {{"secret", true}, {"secret\n", true}, {"public", false}, {nullptr, false}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"own", "UTF8_STRING", "a password"};
    if (c.hint) args.insert(args.end(), {"x-kde-passwordManagerHint", c.hint});
    testing::XClient owner(args);
    ASSERT_TRUE(owner.ready());
    clipboard->begin();
    EXPECT_EQ(clipboard->marked_secret(), c.secret) << (c.hint ? c.hint : "(not offered)");
    // The mark hides nothing: the text can still be read, and acting on the mark is left to the
    // caller.
    EXPECT_EQ(clipboard->text(), "a password");
  }
}

TEST(X11ClipboardTest, TheClassOfAWmClassProperty) {
  using namespace std::string_literals;
  // The property is a run of NUL-terminated strings, instance before class. The `s` suffix keeps
  // the embedded NULs, which a plain `const char*` would cut off at the first.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"keepassxc\0KeePassXC\0"s, "KeePassXC"},  // instance and class: the class
      {"Navigator\0"s, "Navigator"},
      {"term\0 \t\0"s, "term"},     // a blank class leaves the instance
      {" padded \0"s, " padded "},  // as found, never trimmed
      {"\0\0"s, std::nullopt},
      {""s, std::nullopt},
      {"ok\0\xff\xfe\0"s, std::nullopt},  // not UTF-8
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(class_of_wm_class(bytes), expected) << bytes;
}

TEST(X11ClipboardTest, TheFocusedApplicationIsNamedByItsWindow) {
  VONDO_REQUIRE_DISPLAY();
  auto connection = x11::open_display();
  ASSERT_TRUE(connection.ok());
  Display* d = connection->get();
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  // Both ways to name an application are taken away: the active window property here and the input
  // focus on the next line. That leaves nothing to report.
  XDeleteProperty(d, DefaultRootWindow(d), active);
  XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
  // Waits until the server has carried out both requests; foreground_app() might otherwise still
  // see the old state.
  XSync(d, False);
  EXPECT_EQ(foreground_app(), std::nullopt);
  {
    testing::XClient vault({"focus", "keepassxc", "KeePassXC"});
    ASSERT_TRUE(vault.ready());
    EXPECT_EQ(foreground_app(), "KeePassXC");
  }
  // Compared with the old name rather than with nothing, since it is not settled where the focus
  // goes once the client has ended.
  EXPECT_NE(foreground_app(), "KeePassXC");  // the client took its window back from the root
  {
    // Without a class, the process behind the window's _NET_WM_PID, while it runs on this machine.
    testing::XClient nameless({"focus", "", ""});
    ASSERT_TRUE(nameless.ready());
    // The name of the helper's own program, found through its process id because the window has no
    // class.
    EXPECT_EQ(foreground_app(), "vondo_x_client");
    Window window = None;
    {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                         &data);
      // Xlib hands over 32-bit property items as an array of `unsigned long`, even where that type
      // has 64 bits, so the data is read through it and not as a 32-bit integer.
      if (data && items == 1) window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
      if (data) XFree(data);
    }
    ASSERT_NE(window, None);
    const std::string elsewhere = "another-machine";
    // A process id means something only on the machine it belongs to. With a foreign host name the
    // same id must no longer be looked up here, so the window has no name.
    XChangeProperty(d, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(elsewhere.data()), static_cast<int>(elsewhere.size()));
    // The change must have reached the server before foreground_app() reads the property.
    XSync(d, False);
    EXPECT_EQ(foreground_app(), std::nullopt);
  }
}

TEST(X11ClipboardTest, TextThatIsNotUtf8IsSkipped) {
  VONDO_REQUIRE_DISPLAY();
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
  testing::xclip_copy("UTF8_STRING", {'b', 'a', 'd', 0xff, 0xfe});
  // read() hands over raw bytes without checking them, so the five-byte size shows that this owner
  // has taken over.
  ASSERT_TRUE(wait_until([&] {
    auto raw = clipboard->read("UTF8_STRING");
    return raw.ok() && raw->size() == 5;
  }));
  clipboard->begin();
  EXPECT_FALSE(clipboard->text());
  // Looks at the last line only, so nothing else may log between the call to text() and this
  // check.
  EXPECT_NE(diagnostics::diagnostic_log_lines().back().find("text skipped: UTF8_STRING is not UTF-8"),
            std::string::npos);
}

TEST(X11ConnectionTest, ALostConnectionNeverEndsTheProcess) {
  VONDO_REQUIRE_DISPLAY();
  auto victim = x11::open_display();
  ASSERT_TRUE(victim.ok());
  Display* d = victim->get();
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // The window must exist on the server before another connection can name it.
  XSync(d, False);
  Display* killer = XOpenDisplay(nullptr);
  ASSERT_NE(killer, nullptr);
  // XKillClient closes the connection of the client that created the window, not just the window.
  // By default Xlib answers a lost connection by ending the process, which would take the whole
  // test program with it.
  XKillClient(killer, window);
  XSync(killer, False);
  XCloseDisplay(killer);
  // The loss must be noticed within the deadline and reported as Lost, not as a wait that ran out.
  EXPECT_EQ(x11::wait_for_events(d, x11::Clock::now() + 3s), x11::Wait::Lost);
  EXPECT_TRUE(x11::connection_lost(d));
  XSync(d, False);  // talking to it again is harmless
}

/** A mapped window of our own with the keyboard focus, recording its key events. */
struct KeyWindow {
  // Owns the connection; closing it also destroys the window.
  x11::DisplayPtr display;
  // Stays None when the set-up fails, so the tests assert on it before they use the window.
  Window window = None;

  KeyWindow() {
    auto opened = x11::open_display();
    if (!opened.ok()) return;
    display = std::move(opened.value());
    Display* d = display.get();
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    // Selected before the window is mapped, or the MapNotify awaited below could be missed.
    XSelectInput(d, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapRaised(d, window);
    const auto deadline = x11::Clock::now() + 3s;
    bool mapped = false;
    while (!mapped && x11::wait_for_events(d, deadline) == x11::Wait::Ready) {
      XEvent event;
      XNextEvent(d, &event);
      mapped = event.type == MapNotify;
    }
    if (!mapped) {
      ADD_FAILURE() << "the test window was not mapped within 3 s";
      window = None;
      return;
    }
    // The server refuses the focus to a window that is not viewable, which is why the constructor
    // waits for the mapping first.
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
  }

  /** "Control_L+" style names of the key presses seen within `limit`. */
  std::vector<std::string> presses(size_t count, std::chrono::milliseconds limit = 3s) {
    std::vector<std::string> out;
    Display* d = display.get();
    const auto deadline = x11::Clock::now() + limit;
    // Stops at the deadline with whatever has arrived, so missing keys show as a shorter list
    // instead of a hang.
    while (out.size() < count && x11::wait_for_events(d, deadline) == x11::Wait::Ready) {
      XEvent event;
      XNextEvent(d, &event);
      // Releases are selected as well but do not count.
      if (event.type != KeyPress) continue;
      // Level 0 gives the symbol without Shift, so Shift with the V key reads "v" and not "V".
      const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
      const char* name = XKeysymToString(sym);
      // The state of an event holds the modifiers from just before it. The press of Control itself
      // therefore has no "ctrl+", but the key after it does.
      out.push_back(std::string((event.xkey.state & ControlMask) ? "ctrl+" : "") +
                    ((event.xkey.state & ShiftMask) ? "shift+" : "") + (name ? name : "?"));
    }
    return out;
  }
};

TEST(PasteTest, WithoutAnActiveWindowTheInputFocusNamesTheApplication) {
  VONDO_REQUIRE_DISPLAY();
  KeyWindow target;
  ASSERT_NE(target.window, None);
  Display* d = target.display.get();
  // Without this property only the input focus is left, which the constructor gave to this window.
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
  // 14 bytes: "editor" and "Editor" with a NUL after each. The length is given because the text
  // would otherwise end at the first NUL.
  const std::string wm_class = std::string("editor\0Editor\0", 14);
  XChangeProperty(d, target.window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(wm_class.data()), static_cast<int>(wm_class.size()));
  XSync(d, False);
  EXPECT_EQ(foreground_app(), "Editor");
}

TEST(PasteTest, EachPasteKeyReachesTheFocusedWindow) {
  VONDO_REQUIRE_DISPLAY();
  KeyWindow target;
  ASSERT_NE(target.window, None);
  // The order matters: modifiers go down before the key they modify, Control before Shift.
  const std::pair<PasteKey, std::vector<std::string>> cases[] = {
      {PasteKey::ControlV, {"Control_L", "ctrl+v"}},
      {PasteKey::ControlShiftV, {"Control_L", "ctrl+Shift_L", "ctrl+shift+v"}},
      {PasteKey::ShiftInsert, {"Shift_L", "shift+Insert"}},
  };
  for (const auto& [key, presses] : cases) {
    SCOPED_TRACE(paste_key_label(key));
    ASSERT_TRUE(send_paste(key));
    // Takes only as many presses as expected. A surplus one stays queued and makes the next
    // comparison fail.
    EXPECT_EQ(target.presses(presses.size()), presses);
  }
  send_left(2);
  EXPECT_EQ(target.presses(2), (std::vector<std::string>{"Left", "Left"}));
}

TEST(PasteTest, PasteIntoTheApplicationBehind) {
  VONDO_REQUIRE_DISPLAY();
  KeyWindow target;
  ASSERT_NE(target.window, None);
  struct Case {
    std::uint32_t offset;
    std::optional<bool> focus_answer;  // what the caller's focus question says
    std::optional<std::string> focused_app;
    std::vector<std::string> keys;
    bool shares_primary;
  };
  // The answers "not focused" and "unknown" both let the paste go ahead. The offset becomes that
  // many presses of Left after the paste key.
  const Case cases[] = {
      {0, false, std::nullopt, {"Control_L", "ctrl+v"}, false},
      {3, std::nullopt, "Firefox", {"Control_L", "ctrl+v", "Left", "Left", "Left"}, false},
      // A terminal gets its own paste key: Ctrl+V would reach its shell as "insert the next key literally".
      {0, false, "Gnome-terminal", {"Control_L", "ctrl+Shift_L", "ctrl+shift+v"}, false},
      {2, false, "XTerm", {"Shift_L", "shift+Insert", "Left", "Left"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focused_app.value_or("no application"));
    int hidden = 0, questions = 0, shared = 0;
    PasteHooks hooks;
    // Runs the job at once on this thread, so the counters are final when paste_into_app_behind
    // returns.
    hooks.post_to_main = [](std::function<void()> job) {
      job();
      return true;
    };
    hooks.hide_windows = [&hidden] { ++hidden; };
    hooks.caller_focused = [&] {
      ++questions;
      return c.focus_answer;
    };
    // The name is made up, while the keys go to the real test window. This shows which key is
    // chosen for an application that need not be installed.
    hooks.focused_app = [&c] { return c.focused_app; };
    // Counts the call and reports success in one expression.
    hooks.share_with_primary = [&shared] { return ++shared > 0; };
    hooks.send_paste = [](PasteKey key) { return send_paste(key); };
    hooks.send_left = [](std::uint32_t n) { send_left(n); };
    EXPECT_TRUE(paste_into_app_behind(hooks, c.offset));
    EXPECT_EQ(hidden, 1);
    // Neither answer says that the caller still has the focus, so there is nothing to wait for and
    // no second question.
    EXPECT_EQ(questions, 1);
    // Only the XTerm case expects this: its Shift+Insert pastes PRIMARY, which must hold the text
    // as well.
    EXPECT_EQ(shared, c.shares_primary ? 1 : 0);
    EXPECT_EQ(target.presses(c.keys.size()), c.keys);
  }
}

TEST(PasteTest, CallerThatKeepsTheFocusWaitsAboutSixHundredMilliseconds) {
  PasteHooks hooks;
  hooks.post_to_main = [](std::function<void()> job) {
    job();
    return true;
  };
  hooks.hide_windows = [] {};
  int questions = 0;
  hooks.caller_focused = [&]() -> std::optional<bool> {
    ++questions;
    // The caller never lets go of the focus, so only the deadline can end the wait; the paste is
    // then sent all the same.
    return true;
  };
  bool sent = false;
  hooks.send_paste = [&](PasteKey) { return sent = true; };
  hooks.send_left = [](std::uint32_t) {};
  EXPECT_TRUE(paste_into_app_behind(hooks, 0));
  EXPECT_TRUE(sent);
  // About 600 ms at 15 ms each allows some 40 questions. The low bound leaves room for a slow
  // machine while still proving repeated polling.
  EXPECT_GT(questions, 10);  // asked every 15 ms until the deadline

  // The key could not be sent, and the result must say so. Below, the job is not even accepted,
  // which counts as no paste either.
  hooks.send_paste = [](PasteKey) { return false; };
  EXPECT_FALSE(paste_into_app_behind(hooks, 0));
  hooks.post_to_main = [](std::function<void()>) { return false; };
  EXPECT_FALSE(paste_into_app_behind(hooks, 0));
}

TEST(PasteTest, WaylandRunsTheJobOnTheEventLoopAndReportsNoPaste) {
  PasteHooks hooks;
  hooks.wayland = true;
  int hidden = 0;
  std::thread loop;
  // The job gets a thread of its own in place of the event loop, and the hook returns without
  // waiting for it.
  hooks.post_to_main = [&loop](std::function<void()> job) {
    loop = std::thread(std::move(job));
    return true;
  };
  hooks.hide_windows = [&hidden] { ++hidden; };
  hooks.caller_focused = []() -> std::optional<bool> { return false; };
  hooks.send_paste = [](PasteKey) { return false; };  // what send_paste answers under Wayland
  int lefts = 0;
  hooks.send_left = [&lefts](std::uint32_t) { ++lefts; };
  EXPECT_FALSE(paste_into_app_behind(hooks, 3));
  // The counters are written by the other thread, so they are read only after it has ended.
  loop.join();
  EXPECT_EQ(hidden, 1);
  // An offset of 3 was asked for, but without a paste there is no text to move back over.
  EXPECT_EQ(lefts, 0);
}

}  // namespace
}  // namespace vondo::clipboard
